// The bridge's records and the functions its files share: the bridge device, its ports,
// the forwarding database, the frame path, the spanning tree and the configuration paths.
//
// Locks: RTNL for every configuration change; below it the bridge lock (STP fields, port
// states, timers) and the FDB hash lock inside it or alone. On one processor both are taken
// with bottom halves off. The frame path takes neither: it reads the port list and the FDB
// under RCU, and ports and entries are freed after a grace period.
#pragma once

#include <kernel/device/kobject.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <uapi/net/if_bridge.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct netlink_attr;
struct nlmsghdr;

constexpr unsigned BR_HASH_SIZE = 256;
constexpr unsigned BR_MAX_PORTS = 1024;
constexpr int BR_PORT_BITS = 10;

// Private flags of the device layer the bridge owns.
constexpr unsigned IFF_EBRIDGE = 0x2;
constexpr unsigned IFF_DONT_BRIDGE = 0x800;
constexpr unsigned IFF_BRIDGE_PORT = 0x4000;

// Port flags.
constexpr u32 BR_HAIRPIN_MODE = 0x1;
constexpr u32 BR_BPDU_GUARD = 0x2;
constexpr u32 BR_ROOT_BLOCK = 0x4;
constexpr u32 BR_MULTICAST_FAST_LEAVE = 0x8;
constexpr u32 BR_ADMIN_COST = 0x10;
constexpr u32 BR_LEARNING = 0x20;
constexpr u32 BR_FLOOD = 0x40;
constexpr u32 BR_PROMISC = 0x80;
constexpr u32 BR_ISOLATED = 0x100;
constexpr u32 BR_MULTICAST_TO_UNICAST = 0x200;
constexpr u32 BR_AUTO_MASK = BR_LEARNING | BR_FLOOD;

// STP modes.
enum : u32 { BR_NO_STP = 0, BR_KERNEL_STP = 1, BR_USER_STP = 2 };

// An STP identifier: priority, most significant byte first, then the address.
struct bridge_id {
	u8 prio[2];
	u8 addr[6];
};
static_assert(sizeof(bridge_id) == 8);

struct bridge_port;

// One family's own queries of the bridge or of a port: the timer and the start-up
// queries sent so far.
struct br_own_query {
	wheel_timer timer;
	u32 startup_sent;
};

// The private area of a bridge's net_device.
struct bridge_device {
	list_link port_list;		// newest first; RCU in the frame path
	net_device *dev;
	u64 rx_packets, rx_bytes, tx_packets, tx_bytes;	// read with interrupts off
	spinlock lock;			// STP state, port states, timers
	spinlock hash_lock;		// FDB writers
	hlist_head hash[BR_HASH_SIZE];
	u16 group_fwd_mask;

	bridge_id designated_root GUARDED_BY(lock);
	bridge_id bridge_id GUARDED_BY(lock);
	u32 root_path_cost GUARDED_BY(lock);
	unsigned long max_age GUARDED_BY(lock);
	unsigned long hello_time GUARDED_BY(lock);
	unsigned long forward_delay GUARDED_BY(lock);
	unsigned long bridge_max_age GUARDED_BY(lock);
	unsigned long ageing_time;
	unsigned long bridge_hello_time GUARDED_BY(lock);
	unsigned long bridge_forward_delay GUARDED_BY(lock);
	u8 group_addr[6];
	u16 root_port GUARDED_BY(lock);
	u32 stp_enabled;
	u8 topology_change GUARDED_BY(lock);
	u8 topology_change_detected GUARDED_BY(lock);

	wheel_timer hello_timer;
	wheel_timer tcn_timer;
	wheel_timer topology_change_timer;
	wheel_timer gc_timer;
	u32 auto_cnt;

	// Snooping settings (shown and set under /sys).
	u8 multicast_router;
	bool multicast_disabled;
	bool multicast_querier;
	bool multicast_query_use_ifaddr;
	u32 hash_elasticity;
	u32 hash_max;
	u32 multicast_last_member_count;
	u32 multicast_startup_query_count;
	unsigned long multicast_last_member_interval;
	unsigned long multicast_membership_interval;
	unsigned long multicast_querier_interval;
	unsigned long multicast_query_interval;
	unsigned long multicast_query_response_interval;
	unsigned long multicast_startup_query_interval;
	u8 nf_call_iptables;
	u8 nf_call_ip6tables;
	u8 nf_call_arptables;

	kobject *ifobj;			// the "brif" directory, or null

	// Snooping state (br_multicast_*.cpp), under multicast_lock with softirqs off.
	spinlock multicast_lock;
	struct br_mdb_table *mdb GUARDED_BY(multicast_lock);	// RCU; null until the first join
	list_link router_list;		// router ports, in port order
	wheel_timer router_timer;	// the bridge device as router
	wheel_timer other_querier4;
	wheel_timer other_querier6;
	unsigned long other_delay4 GUARDED_BY(multicast_lock);
	unsigned long other_delay6 GUARDED_BY(multicast_lock);
	u8 querier4[4] GUARDED_BY(multicast_lock);
	u8 querier6[16] GUARDED_BY(multicast_lock);
	const struct bridge_port *querier4_port GUARDED_BY(multicast_lock);	// compared only; null: the bridge
	const struct bridge_port *querier6_port GUARDED_BY(multicast_lock);
	br_own_query own_query4;
	br_own_query own_query6;
};

struct bridge_port {
	bridge_device *br;
	net_device *dev;
	list_link list;
	u8 priority GUARDED_BY(br->lock);
	u8 state;
	u16 port_no;
	u8 topology_change_ack GUARDED_BY(br->lock);
	u8 config_pending GUARDED_BY(br->lock);
	u16 port_id GUARDED_BY(br->lock);
	u16 designated_port GUARDED_BY(br->lock);
	bridge_id designated_root GUARDED_BY(br->lock);
	bridge_id designated_bridge GUARDED_BY(br->lock);
	u32 path_cost GUARDED_BY(br->lock);
	u32 designated_cost GUARDED_BY(br->lock);
	unsigned long designated_age GUARDED_BY(br->lock);
	wheel_timer forward_delay_timer;
	wheel_timer hold_timer;
	wheel_timer message_age_timer;
	rcu_head rcu;
	u32 flags;
	u8 multicast_router;
	list_link mdb_list;		// the port's group entries, newest first
	list_link rlist;		// in the bridge's router list, or empty
	wheel_timer router_timer;
	br_own_query own_query4;
	br_own_query own_query6;
	kobject kobj;			// "brport" under the port device
	char sysfs_name[16];		// the name of its link in "brif"
	// Learning's bound: the table holds at most learning_limit entries learned from the
	// port's frames (0: no bound); past it sources are not learned, only counted. Changed
	// by the frame path and under the hash lock.
	u32 learning_limit;
	u32 learned;
	unsigned long learning_skipped;
};

// The stations a port learns by default: some 64 KiB of entries a port, where a flood of
// new sources would otherwise fill a 16 MiB board, and more than a home's link holds.
constexpr u32 BR_DEFAULT_LEARNING_LIMIT = 1024;

struct bridge_fdb {
	hlist_node hlist;
	bridge_port *dst;		// none for the bridge device's own addresses
	rcu_head rcu;
	unsigned long updated;
	unsigned long used;
	alignas(4) u8 addr[6];		// word-aligned for the frame path's compares
	u8 is_local;
	u8 is_static;
	u8 added_by_user;
	u8 is_learned;			// learned from a frame: counts in its port's learned
	u16 vlan_id;
};

// What the bridge keeps in a frame's control area while it handles it.
struct bridge_input_record {
	net_device *brdev;
	u32 snoop_control;
	u32 routers_only;
};
static_assert(sizeof(bridge_input_record) <= sizeof(sk_buff::control_block));

inline bridge_input_record *
BR_INPUT_SKB_CB(sk_buff *skb)
{
	return reinterpret_cast<bridge_input_record *>(skb->control_block);
}

inline bridge_device *
netdev_bridge(const net_device *dev)
{
	return static_cast<bridge_device *>(netdev_priv(dev));
}

inline bool
br_port_exists(const net_device *dev)
{
	return dev->priv_flags & IFF_BRIDGE_PORT;
}

// For a port of br found while br's lock is held (on its port list, by its number): the
// bridge lock is then the port's p->br->lock.
[[gnu::always_inline]] inline void
bridge_port_of(const bridge_device *br, const bridge_port *p) REQUIRES(br->lock)
	ASSERT_CAPABILITY(p->br->lock)
{
}

// p's bridge under the name br, for a function that holds the bridge lock as p->br.
[[gnu::always_inline]] inline void
bridge_of_port_locked(const bridge_device *br, const bridge_port *p) REQUIRES(p->br->lock)
	ASSERT_CAPABILITY(br->lock)
{
}

// The port of a bridge port device, or null. RTNL or RCU.
inline bridge_port *
br_port_get(const net_device *dev)
{
	return br_port_exists(dev) ? static_cast<bridge_port *>(dev->rx_handler_data) : nullptr;
}

inline bool
br_is_root_bridge(const bridge_device *br)
{
	for (unsigned i = 0; i < 8; i++)
		if (reinterpret_cast<const u8 *>(&br->designated_root)[i] !=
		    reinterpret_cast<const u8 *>(&br->bridge_id)[i])
			return false;
	return true;
}

// Ports operationally up: running with operational state up (6) or unknown (0).
inline bool
br_port_dev_up(const net_device *dev)
{
	return netif_running(dev) && (dev->operstate == 6 || dev->operstate == 0);
}

// ---- The device (br_device.cpp) ----
void bridge_device_setup(net_device *dev);
[[nodiscard]] int bridge_create(net_namespace *net, const char *name);
[[nodiscard]] int bridge_delete_by_name(net_namespace *net, const char *name);
void bridge_device_destroy(net_device *dev, list_link *head) REQUIRES(rtnl_mutex);
[[nodiscard]] bool bridge_stp_pick_address(bridge_device *br) REQUIRES(br->lock);
[[nodiscard]] int bridge_min_port_mtu(const bridge_device *br);
[[nodiscard]] bool netif_is_bridge_master(const net_device *dev);
extern const netdev_operations bridge_netdev_ops;

// ---- Ports (br_port.cpp) ----
[[nodiscard]] int bridge_port_attach(bridge_device *br, net_device *dev) REQUIRES(rtnl_mutex);
[[nodiscard]] int bridge_port_detach(bridge_device *br, net_device *dev) REQUIRES(rtnl_mutex);
void bridge_port_remove(bridge_port *p) REQUIRES(rtnl_mutex);
[[nodiscard]] u32 bridge_port_default_cost(net_device *dev);
void bridge_port_carrier_update(bridge_port *p) EXCLUDES(p->br->lock);
void bridge_ports_enter_promisc(bridge_device *br) REQUIRES(rtnl_mutex);
void bridge_update_auto_port_count(bridge_device *br) REQUIRES(rtnl_mutex);
void bridge_port_flags_changed(bridge_port *p, u32 mask) REQUIRES(rtnl_mutex);
[[nodiscard]] int bridge_port_flag_set(bridge_port *p, bool on, u32 mask) REQUIRES(rtnl_mutex);
[[nodiscard]] bridge_port *bridge_port_by_number(bridge_device *br, u16 port_no);
[[nodiscard]] int bridge_netdev_notifier_register();

// ---- Forwarding database (br_fdb.cpp, br_fdb_netlink.cpp) ----
void bridge_fdb_init();
// The frame path's lookup and learning are inline in br_fdb.h.
[[nodiscard]] int bridge_fdb_insert_local_locked(bridge_device *br, bridge_port *p,
						 const u8 *addr, u16 vid) EXCLUDES(br->hash_lock);
void bridge_fdb_port_address_changed(bridge_port *p, const u8 *addr) EXCLUDES(p->br->hash_lock);
void bridge_fdb_bridge_address_changed(bridge_device *br, const u8 *addr) EXCLUDES(br->hash_lock);
void bridge_fdb_delete_port_entries(bridge_device *br, bridge_port *p, bool all)
	EXCLUDES(br->hash_lock);
void bridge_fdb_flush_dynamic(bridge_device *br) EXCLUDES(br->hash_lock);
void bridge_fdb_unsync_static_addrs(bridge_device *br, bridge_port *p);
[[nodiscard]] int bridge_fdb_fill_legacy(bridge_device *br, void *buf, unsigned long max,
					 unsigned long skip);
void bridge_fdb_ageing_timer(unsigned long data);
void bridge_fdb_notify(bridge_device *br, const bridge_fdb *f, int type);
void bridge_fdb_delete_entry(bridge_device *br, bridge_fdb *f);
[[nodiscard]] bridge_fdb *bridge_fdb_find_locked(bridge_device *br, const u8 *addr, u16 vid);
[[nodiscard]] bridge_fdb *bridge_fdb_create(bridge_device *br, bridge_port *p, const u8 *addr,
					    u16 vid);
void bridge_fdb_static_sync(bridge_device *br, const u8 *addr, bool add);
// The entry stops counting against its port's learning bound (the user took it over).
void bridge_fdb_unlearn(bridge_fdb *f);
// A new ageing time, in force at once: the ageing timer runs now when it is running.
void bridge_fdb_set_ageing_time(bridge_device *br, unsigned long ticks);
int bridge_ndo_fdb_add(void *ndm, void *tb[], net_device *dev, const u8 *addr, u16 flags);
int bridge_ndo_fdb_del(void *ndm, void *tb[], net_device *dev, const u8 *addr);
int bridge_ndo_fdb_dump(sk_buff *skb, void *cb, net_device *dev, int *idx);

// ---- Frame path (br_input.cpp, br_forward.cpp; the forward path in line in br_forward.h) ----
// A bridge hook point, with the traversal (and the registers it needs) out of line: 1 when
// no hook is registered or every hook let the frame pass, so that the caller goes on with
// it, else what nf_hook_slow returns.
inline bool
br_nf_hooks_present(unsigned hook)
{
	const list_link *head = &nf_hooks[NFPROTO_BRIDGE][hook];
	return head->next != head;
}

inline int
br_nf_hook_slow(unsigned hook, sk_buff *skb, net_device *in, net_device *out, nf_okfn okfn)
{
	return nf_hook_slow(NFPROTO_BRIDGE, hook, skb, in, out, okfn, NF_IP_PRI_FIRST);
}

[[gnu::always_inline]] inline int
br_nf_hook_thresh(unsigned hook, sk_buff *skb, net_device *in, net_device *out, nf_okfn okfn)
{
	if (!br_nf_hooks_present(hook))
		return 1;
	return br_nf_hook_slow(hook, skb, in, out, okfn);
}

// The same with the continuation called: its result, or the hooks'.
[[gnu::always_inline]] inline int
br_nf_hook(unsigned hook, sk_buff *skb, net_device *in, net_device *out, nf_okfn okfn)
{
	const int ret = br_nf_hook_thresh(hook, skb, in, out, okfn);
	return ret == 1 ? okfn(skb) : ret;
}
rx_handler_result bridge_port_rx_handler(sk_buff **pskb);
int br_handle_frame_finish(sk_buff *skb);
void br_deliver(const bridge_port *to, sk_buff *skb);
void bridge_flood_from_host(bridge_device *br, sk_buff *skb, bool unicast);
void bridge_flood_from_port(bridge_device *br, sk_buff *skb, sk_buff *local, bool unicast);

// ---- Spanning tree (br_stp.cpp, br_stp_if.cpp, br_stp_bpdu.cpp, br_stp_timer.cpp) ----
void bridge_stp_timers_init(bridge_device *br);
void bridge_stp_port_timers_init(bridge_port *p);
void bridge_stp_port_init(bridge_port *p) REQUIRES(p->br->lock);
void bridge_stp_enable_bridge(bridge_device *br);
void bridge_stp_disable_bridge(bridge_device *br);
void bridge_stp_enable_port(bridge_port *p) REQUIRES(p->br->lock);
void bridge_stp_disable_port(bridge_port *p) REQUIRES(p->br->lock);
void bridge_stp_set_address(bridge_device *br, const u8 *addr) REQUIRES(br->lock);
void bridge_stp_set_mode(bridge_device *br, u32 val);
[[nodiscard]] int bridge_stp_set_hello_time(bridge_device *br, unsigned long t);
[[nodiscard]] int bridge_stp_set_max_age(bridge_device *br, unsigned long t);
[[nodiscard]] int bridge_stp_set_forward_delay(bridge_device *br, unsigned long t);
void bridge_stp_set_priority(bridge_device *br, u16 prio);
[[nodiscard]] int bridge_stp_set_port_priority(bridge_port *p, unsigned long prio)
	REQUIRES(p->br->lock);
[[nodiscard]] int bridge_stp_set_path_cost(bridge_port *p, unsigned long cost)
	REQUIRES(p->br->lock);
[[nodiscard]] u16 bridge_stp_make_port_id(u8 priority, u16 port_no);
void bridge_stp_become_designated_port(bridge_port *p) REQUIRES(p->br->lock);
void bridge_stp_configuration_update(bridge_device *br) REQUIRES(br->lock);
void bridge_stp_port_state_selection(bridge_device *br) REQUIRES(br->lock);
void bridge_stp_become_root(bridge_device *br) REQUIRES(br->lock);
void bridge_stp_config_bpdu_generation(bridge_device *br) REQUIRES(br->lock);
void bridge_stp_transmit_config(bridge_port *p) REQUIRES(p->br->lock);
void bridge_stp_transmit_tcn(bridge_device *br) REQUIRES(br->lock);
void bridge_stp_topology_change_detection(bridge_device *br) REQUIRES(br->lock);
void bridge_stp_received_config(bridge_port *p, const struct bridge_config_bpdu *bpdu)
	REQUIRES(p->br->lock);
void bridge_stp_received_tcn(bridge_port *p) REQUIRES(p->br->lock);
void bridge_stp_log_state(const bridge_port *p);
void bridge_stp_set_state(bridge_port *p, u8 state);
[[nodiscard]] unsigned long bridge_stp_timer_remaining(const wheel_timer *t);
[[nodiscard]] int bridge_stp_sap_register();
[[nodiscard]] int bridge_port_set_state(bridge_port *p, unsigned long state) REQUIRES(p->br->lock);

// The fields of a configuration BPDU, times in jiffies.
struct bridge_config_bpdu {
	bool topology_change;
	bool topology_change_ack;
	bridge_id root;
	u32 root_path_cost;
	bridge_id bridge_id;
	u16 port_id;
	unsigned long message_age;
	unsigned long max_age;
	unsigned long hello_time;
	unsigned long forward_delay;
};

void bridge_stp_send_config(bridge_port *p, const bridge_config_bpdu *bpdu);
void bridge_stp_send_tcn(bridge_port *p);

// ---- Snooping settings (br_multicast_settings.cpp) ----
void br_snoop_bridge_init(bridge_device *br);
void br_snoop_port_init(bridge_port *p);
[[nodiscard]] int br_snoop_set_router(bridge_device *br, unsigned long val)
	EXCLUDES(br->multicast_lock);
[[nodiscard]] int br_snoop_set_port_router(bridge_port *p, unsigned long val)
	EXCLUDES(p->br->multicast_lock);
[[nodiscard]] int br_snoop_set_enabled(bridge_device *br, unsigned long val)
	EXCLUDES(br->multicast_lock);
[[nodiscard]] int br_snoop_set_querier(bridge_device *br, unsigned long val)
	EXCLUDES(br->multicast_lock);
[[nodiscard]] int br_snoop_set_hash_max(bridge_device *br, unsigned long val)
	EXCLUDES(br->multicast_lock);

// ---- Snooping (br_multicast_table.cpp, br_multicast_input.cpp, br_multicast_querier.cpp) ----
// 0, or an error for which the caller drops the frame; sets the frame's snooping flags.
[[nodiscard]] int br_snoop_receive(bridge_device *br, bridge_port *p, sk_buff *skb);
// Forwards a group frame received on a port by the database, or returns false when it
// must be flooded; local is set to whether the host takes a copy.
[[nodiscard]] bool br_snoop_forward(bridge_device *br, sk_buff *skb, bool *local);
// The same for a group frame the bridge device sends (data behind its Ethernet header): the
// host's own reports teach the database; false when it must be flooded.
[[nodiscard]] bool br_snoop_host_xmit(bridge_device *br, sk_buff *skb);
void br_snoop_port_disable(bridge_port *p) EXCLUDES(p->br->multicast_lock);
// The bridge device opened, and a port leaving the blocking state: queries start again.
void br_snoop_bridge_open(bridge_device *br) EXCLUDES(br->multicast_lock);
void br_snoop_port_enable(bridge_port *p) EXCLUDES(p->br->multicast_lock);
void br_snoop_bridge_stop(bridge_device *br) EXCLUDES(br->multicast_lock);
void br_snoop_lower_timer(wheel_timer *t, unsigned long when);

// ---- sysfs (br_sysfs_bridge.cpp, br_sysfs_port.cpp) ----
// The largest ageing time in ticks the wrapping tick comparisons can hold.
constexpr unsigned long BR_MAX_AGEING = 0x7FFFFFFFul;
void bridge_sysfs_add_bridge(net_device *dev);
void bridge_sysfs_del_bridge(net_device *dev);
[[nodiscard]] int bridge_sysfs_add_port(bridge_port *p);
void bridge_sysfs_del_port(bridge_port *p);
[[nodiscard]] int bridge_sysfs_rename_port(bridge_port *p);
[[nodiscard]] long bridge_sysfs_restart();

// ---- Configuration (br_ioctl.cpp, br_netlink.cpp) ----
int bridge_socket_ioctl(net_namespace *net, unsigned cmd, user_ptr<void> arg);
int bridge_ndo_ioctl(net_device *dev, ifreq *rq, int cmd) REQUIRES(rtnl_mutex);
void bridge_port_notify(int type, bridge_port *p);
int bridge_ndo_setlink(net_device *dev, void *nlh) REQUIRES(rtnl_mutex);
int bridge_ndo_dellink(net_device *dev, void *nlh);
int bridge_ndo_getlink(sk_buff *skb, u32 pid, u32 seq, net_device *dev, u32 filter_mask);
[[nodiscard]] int bridge_netlink_init();
// The snooping database's messages of the bridge family (br_mdb_netlink.cpp): their
// handlers in the routing-netlink table (0 or -ENOBUFS), and out of it again.
[[nodiscard]] int br_mdb_netlink_register();
void br_mdb_netlink_unregister();
extern rtnl_link_kind bridge_link_kind;

} // namespace kernel
