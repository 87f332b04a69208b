// The network device: the record every interface is (loopback, Ethernet ports, stacked
// devices), the driver operation table the core drives it through, its transmit and
// receive queue records and counters, and the device registry: allocation and release,
// names and indexes, lookups, registration and batched unregistration with the release
// that waits for the last reference, and the two notifier chains.
//
// Locks: every registry change holds the configuration mutex (rtnl_lock, <kernel/net/
// rtnl_lock.h>); the device list and hashes also change with bottom halves off, so that
// packet paths read them in an RCU read section. A device reference (dev_ref_get /
// dev_ref_put) keeps the memory of an unregistered device; its release waits for them.
#pragma once

#include <kernel/container_of.h>
#include <kernel/device/device.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/net/dev/ethtool.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/list.h>
#include <lib/stats/dynamic_queue_limits.h>
#include <uapi/net/if.h>
#include <uapi/net/if_arp.h>
#include <uapi/netlink/if_link.h>

namespace kernel {

struct net_namespace;
extern net_namespace init_net;
struct net_device;
struct notifier_block;
struct sk_buff;
struct napi;
struct dst;
struct neighbour;
struct neigh_parms;
struct pcpu_sw_netstats;
struct qdisc;
struct rtnl_link_kind;
struct link_header_ops;
struct kobject;
struct kset;
struct ifreq;
struct ifmap;
struct class_file;
struct sockaddr;

constexpr unsigned MAX_ADDR_LEN = 32;
constexpr unsigned MAX_PHYS_ITEM_ID_LEN = 32;

// Private flags, seen only inside the kernel.
constexpr unsigned IFF_802_1Q_VLAN = 0x1;
constexpr unsigned IFF_ISATAP = 0x80;		// an IPv6-in-IPv4 tunnel in ISATAP mode
constexpr unsigned IFF_XMIT_DST_RELEASE = 0x400;
constexpr unsigned IFF_UNICAST_FLT = 0x20000;
constexpr unsigned IFF_TEAM_PORT = 0x40000;
constexpr unsigned IFF_SUPP_NOFCS = 0x80000;
constexpr unsigned IFF_LIVE_ADDR_CHANGE = 0x100000;
constexpr unsigned IFF_MACVLAN = 0x200000;
constexpr unsigned IFF_XMIT_DST_RELEASE_PERM = 0x400000;

// Offload features: bit n of the 64-bit word is feature n.
using netdev_features_t = u64;
constexpr netdev_features_t
netdev_feature(unsigned bit)
{
	return netdev_features_t{1} << bit;
}
constexpr netdev_features_t NETIF_F_SG = netdev_feature(0);
constexpr netdev_features_t NETIF_F_IP_CSUM = netdev_feature(1);
constexpr netdev_features_t NETIF_F_HW_CSUM = netdev_feature(3);
constexpr netdev_features_t NETIF_F_IPV6_CSUM = netdev_feature(4);
constexpr netdev_features_t NETIF_F_HIGHDMA = netdev_feature(5);
constexpr netdev_features_t NETIF_F_FRAGLIST = netdev_feature(6);
constexpr netdev_features_t NETIF_F_HW_VLAN_CTAG_TX = netdev_feature(7);
constexpr netdev_features_t NETIF_F_HW_VLAN_CTAG_RX = netdev_feature(8);
constexpr netdev_features_t NETIF_F_HW_VLAN_CTAG_FILTER = netdev_feature(9);
constexpr netdev_features_t NETIF_F_VLAN_CHALLENGED = netdev_feature(10);
constexpr netdev_features_t NETIF_F_GSO = netdev_feature(11);
constexpr netdev_features_t NETIF_F_LLTX = netdev_feature(12);
constexpr netdev_features_t NETIF_F_NETNS_LOCAL = netdev_feature(13);
constexpr netdev_features_t NETIF_F_GRO = netdev_feature(14);
constexpr netdev_features_t NETIF_F_LRO = netdev_feature(15);
constexpr netdev_features_t NETIF_F_TSO = netdev_feature(16);
constexpr netdev_features_t NETIF_F_UFO = netdev_feature(17);
constexpr netdev_features_t NETIF_F_GSO_ROBUST = netdev_feature(18);
constexpr netdev_features_t NETIF_F_TSO_ECN = netdev_feature(19);
constexpr netdev_features_t NETIF_F_TSO6 = netdev_feature(20);
constexpr netdev_features_t NETIF_F_FSO = netdev_feature(21);
constexpr netdev_features_t NETIF_F_FCOE_CRC = netdev_feature(29);
constexpr netdev_features_t NETIF_F_SCTP_CSUM = netdev_feature(30);
constexpr netdev_features_t NETIF_F_RXCSUM = netdev_feature(34);
constexpr netdev_features_t NETIF_F_NOCACHE_COPY = netdev_feature(35);
constexpr netdev_features_t NETIF_F_LOOPBACK = netdev_feature(36);
constexpr netdev_features_t NETIF_F_HW_VLAN_STAG_TX = netdev_feature(39);
constexpr netdev_features_t NETIF_F_BUSY_POLL = netdev_feature(43);
constexpr netdev_features_t NETIF_F_ALL_CSUM = NETIF_F_IP_CSUM | NETIF_F_HW_CSUM |
					       NETIF_F_IPV6_CSUM;
constexpr netdev_features_t NETIF_F_ALL_TSO = NETIF_F_TSO | NETIF_F_TSO_ECN | NETIF_F_TSO6;
constexpr netdev_features_t NETIF_F_SOFT_FEATURES = NETIF_F_GSO | NETIF_F_GRO;
// Upper devices get these when any lower device has them, and keep these only when all do.
constexpr netdev_features_t NETIF_F_ONE_FOR_ALL = 0x1F047B;
constexpr netdev_features_t NETIF_F_ALL_FOR_ALL = NETIF_F_NOCACHE_COPY | NETIF_F_FSO;
static_assert(NETIF_F_ALL_CSUM == 0x1A && NETIF_F_ALL_TSO == 0x190000 &&
	      NETIF_F_SOFT_FEATURES == 0x4800);

// The driver's legacy counters: those of link_stats64 as 32-bit words.
struct net_device_stats {
	unsigned long rx_packets, tx_packets, rx_bytes, tx_bytes;
	unsigned long rx_errors, tx_errors, rx_dropped, tx_dropped;
	unsigned long multicast, collisions;
	unsigned long rx_length_errors, rx_over_errors, rx_crc_errors, rx_frame_errors;
	unsigned long rx_fifo_errors, rx_missed_errors;
	unsigned long tx_aborted_errors, tx_carrier_errors, tx_fifo_errors, tx_heartbeat_errors;
	unsigned long tx_window_errors;
	unsigned long rx_compressed, tx_compressed;
};
static_assert(sizeof(net_device_stats) == 23 * sizeof(unsigned long));

// A hardware address list (unicast, multicast, the device's own addresses); the list
// operations are in <kernel/net/dev/dev_addr_lists.h>. An entry lives while refcount is
// positive; each copy to a lower device's list holds one more (sync_count counts them),
// and on a lower list synced counts the upper entries that copied it. Freed after RCU.
struct netdev_hw_addr {
	list_link list;
	u8 addr[MAX_ADDR_LEN];
	u8 type;
	bool global_use;
	int sync_cnt;
	int refcount;
	int synced;
	rcu_head rcu;
};

struct netdev_hw_addr_list {
	list_link list;
	int count;
};

constexpr unsigned __QUEUE_STATE_DRV_XOFF = 0x1;
constexpr unsigned __QUEUE_STATE_STACK_XOFF = 0x2;
constexpr unsigned __QUEUE_STATE_FROZEN = 0x4;

// One transmit queue; the array comes with the device.
struct netdev_tx_queue {
	net_device *dev;
	struct qdisc *qdisc;		// current discipline, read under RCU
	struct qdisc *qdisc_sleeping;		// the configured one, kept while deactivated
	kobject *kobj;			// sysfs "tx-%u", or null
	int xmit_lock_owner;		// processor number, -1 when free
	unsigned long trans_start;	// ticks
	unsigned long trans_timeout;
	unsigned long state;		// __QUEUE_STATE_* bits
	struct dql dql;			// byte-queue limits
};

struct netdev_rx_queue {
	kobject *kobj;			// sysfs "rx-%u", or null
	net_device *dev;
};

// A driver's operations. Null entries are allowed unless said otherwise; the core then
// does without (or, for change_mtu, stores the MTU itself).
struct netdev_operations {
	int (*init)(net_device *dev);		// non-zero fails registration (> 0: -EIO)
	void (*uninit)(net_device *dev);
	int (*open)(net_device *dev);
	int (*stop)(net_device *dev);
	int (*start_xmit)(sk_buff *skb, net_device *dev);	// 0 taken, 16 busy
	u16 (*select_queue)(net_device *dev, sk_buff *skb, void *accel_priv,
			    u16 (*fallback)(net_device *dev, sk_buff *skb));
	void (*change_rx_flags)(net_device *dev, int flags);
	void (*set_rx_mode)(net_device *dev);
	int (*set_mac_address)(net_device *dev, void *addr);
	int (*validate_addr)(net_device *dev);
	int (*do_ioctl)(net_device *dev, ifreq *ifr, int cmd);
	int (*set_config)(net_device *dev, ifmap *map);
	int (*change_mtu)(net_device *dev, int new_mtu);
	int (*neigh_setup)(net_device *dev, neigh_parms *parms);
	void (*tx_timeout)(net_device *dev);
	link_stats64 *(*get_stats64)(net_device *dev, link_stats64 *storage);
	net_device_stats *(*get_stats)(net_device *dev);
	int (*vlan_rx_add_vid)(net_device *dev, u16 proto, u16 vid);
	int (*vlan_rx_kill_vid)(net_device *dev, u16 proto, u16 vid);
	int (*busy_poll)(napi *context);
	// Virtual-function settings of link messages; their meaning is the driver's.
	int (*set_vf_mac)(net_device *dev, int vf, u8 *mac);
	int (*set_vf_vlan)(net_device *dev, int vf, u16 vlan, u8 qos);
	int (*set_vf_rate)(net_device *dev, int vf, int min_rate, int max_rate);
	int (*set_vf_spoofchk)(net_device *dev, int vf, bool setting);
	int (*get_vf_config)(net_device *dev, int vf, void *ivf);
	int (*set_vf_link_state)(net_device *dev, int vf, int link_state);
	int (*set_vf_port)(net_device *dev, int vf, void *port);
	int (*get_vf_port)(net_device *dev, int vf, sk_buff *skb);
	int (*set_vf_flag)(net_device *dev, int vf, u32 flag);
	void *reserved_29;			// placeholder, never called
	int (*add_slave)(net_device *dev, net_device *slave);
	int (*del_slave)(net_device *dev, net_device *slave);
	netdev_features_t (*fix_features)(net_device *dev, netdev_features_t features);
	int (*set_features)(net_device *dev, netdev_features_t features);
	int (*neigh_construct)(neighbour *n);
	void (*neigh_destroy)(neighbour *n);
	int (*fdb_add)(void *ndm, void *tb[], net_device *dev, const u8 *addr, u16 flags);
	int (*fdb_del)(void *ndm, void *tb[], net_device *dev, const u8 *addr);
	// Counts its entries on from *idx, writing those from the dump's saved position: 0, or
	// -EMSGSIZE when one did not fit (*idx is then that entry's, and the pass ends there).
	int (*fdb_dump)(sk_buff *skb, void *cb, net_device *dev, int *idx);
	int (*bridge_setlink)(net_device *dev, void *nlh);
	int (*bridge_getlink)(sk_buff *skb, u32 pid, u32 seq, net_device *dev, u32 filter_mask);
	int (*bridge_dellink)(net_device *dev, void *nlh);
	int (*change_carrier)(net_device *dev, bool new_carrier);
	int (*get_phys_port_id)(net_device *dev, void *ppid);
	void *reserved_44;			// placeholders, never called
	void *reserved_45;
	void *reserved_46;
	void *reserved_47;
	void *reserved_48;
	int (*get_lock_subclass)(net_device *dev);
	netdev_features_t (*features_check)(sk_buff *skb, net_device *dev,
					    netdev_features_t features);
};
static_assert(sizeof(netdev_operations) == 51 * sizeof(void *));

// Device state bits.
constexpr unsigned __LINK_STATE_START = 0;
constexpr unsigned __LINK_STATE_PRESENT = 1;
constexpr unsigned __LINK_STATE_NOCARRIER = 2;
constexpr unsigned __LINK_STATE_LINKWATCH_PENDING = 3;
constexpr unsigned __LINK_STATE_DORMANT = 4;

// Registration states.
enum : u8 {
	NETREG_UNINITIALIZED = 0,
	NETREG_REGISTERED = 1,
	NETREG_UNREGISTERING = 2,
	NETREG_UNREGISTERED = 3,
	NETREG_RELEASED = 4,
	NETREG_DUMMY = 5,
};

struct netdev_tc_txq {
	u16 count;
	u16 offset;
};

constexpr unsigned TC_MAX_QUEUE = 16;
constexpr unsigned TC_BITMASK = 15;

// The record. Allocated by alloc_netdev_mqs with the driver's private area behind it (at
// the next 32-byte boundary); registration publishes it. Who holds it: the registry while
// registered (one reference), every dev_ref_get holder, and the embedded device-model
// object, whose last put frees the memory once free_netdev released the device.
struct net_device {
	char name[IFNAMSIZ];		// may hold a "%d" template until registration
	hlist_node name_hlist;
	char *ifalias;
	unsigned long mem_end, mem_start, base_addr;
	int irq;
	unsigned long state;		// __LINK_STATE_* bits

	list_link dev_list;		// the namespace's device list, registration order
	list_link napi_list;
	list_link unreg_list GUARDED_BY(rtnl_mutex);
	list_link close_list GUARDED_BY(rtnl_mutex);
	struct {
		list_link upper, lower;
	} adj_list GUARDED_BY(rtnl_mutex), all_adj_list GUARDED_BY(rtnl_mutex);

	netdev_features_t features;
	netdev_features_t hw_features;
	netdev_features_t wanted_features GUARDED_BY(rtnl_mutex);
	netdev_features_t vlan_features;
	netdev_features_t hw_enc_features;

	int ifindex;
	int iflink;
	net_device_stats stats;		// the driver's legacy counters
	unsigned long rx_dropped;	// frames the core dropped (atomic)
	unsigned long tx_dropped;
	pcpu_sw_netstats *tstats;	// per-processor software counters of tunnels, or null
	int carrier_changes;
	const void *wireless_handlers;
	void *wireless_data;

	const netdev_operations *netdev_ops;
	const ethtool_ops *ethtool_ops;	// never null: default_ethtool_ops
	const link_header_ops *header_ops;

	unsigned flags;
	unsigned priv_flags;
	u16 gflags GUARDED_BY(rtnl_mutex);
	u16 padded;			// bytes before the record, for the release
	u8 operstate;
	u8 link_mode GUARDED_BY(rtnl_mutex);
	u8 if_port;
	u8 dma;
	unsigned mtu;
	u16 type;
	u16 hard_header_len;
	u16 needed_headroom;
	u16 needed_tailroom;
	u8 perm_addr[MAX_ADDR_LEN];
	u8 addr_assign_type;
	u8 addr_len;
	u16 neigh_priv_len;
	u16 dev_id;
	u16 dev_port;
	netdev_hw_addr_list uc;
	netdev_hw_addr_list mc;
	netdev_hw_addr_list dev_addrs;
	u8 upper_addr_mask[MAX_ADDR_LEN];
	kset *queues_kset;
	u8 name_assign_type;
	bool uc_promisc;
	unsigned promiscuity GUARDED_BY(rtnl_mutex);
	unsigned allmulti GUARDED_BY(rtnl_mutex);

	void *vlan_info;
	void *ip_ptr;
	void *ip6_ptr;
	u8 *dev_addr;			// the primary address, inside dev_addrs

	netdev_rx_queue *_rx;
	unsigned num_rx_queues;
	unsigned real_num_rx_queues;
	void *rx_handler;
	void *rx_handler_data;
	netdev_tx_queue *ingress_queue;
	u8 broadcast[MAX_ADDR_LEN];

	netdev_tx_queue *_tx;
	unsigned num_tx_queues;
	unsigned real_num_tx_queues;
	struct qdisc *qdisc;
	unsigned long tx_queue_len;
	unsigned long trans_start;	// ticks
	int watchdog_timeo;		// ticks; 0 or less: 5 s
	wheel_timer watchdog_timer;

	int refcnt;			// changed with interrupts off: dev_ref_get and dev_ref_put
	list_link todo_list GUARDED_BY(rtnl_mutex);
	hlist_node index_hlist;
	list_link link_watch_list;	// points to itself when not queued

	u8 reg_state;			// NETREG_*
	bool dismantle GUARDED_BY(rtnl_mutex);
	u16 rtnl_link_state GUARDED_BY(rtnl_mutex);	// 0 initialised, 1 initialising
	void (*destructor)(net_device *dev);
	void *ml_priv;			// the driver layer's own
	device dev;			// class "net"; /sys/class/net/<name>
	// The driver's own attribute group (or null) in the first slot; registration adds
	// "statistics" and, for wireless devices, "wireless".
	const sysfs_attribute_set *sysfs_groups[4];
	const rtnl_link_kind *rtnl_link_ops;

	unsigned gso_max_size;
	u16 gso_max_segs;
	u16 gso_min_segs;
	u8 num_tc;
	netdev_tc_txq tc_to_txq[TC_MAX_QUEUE];
	u8 prio_tc_map[TC_BITMASK + 1];
	int group;
};

constexpr size_t NETDEV_ALIGN = 32;

// The driver's private area.
inline void *
netdev_priv(const net_device *dev)
{
	constexpr size_t aligned = (sizeof(net_device) + NETDEV_ALIGN - 1) & ~(NETDEV_ALIGN - 1);
	return reinterpret_cast<char *>(const_cast<net_device *>(dev)) + aligned;
}

inline net_device *
to_net_dev(device *d)
{
	return container_of(d, net_device, dev);
}

inline netdev_tx_queue *
netdev_get_tx_queue(const net_device *dev, unsigned index)
{
	return &dev->_tx[index];
}

// Headroom for the link header: (hard header + needed headroom) rounded down to 16, plus 16.
inline unsigned
dev_link_reserve(const net_device *dev)
{
	return ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
}

inline bool
netif_running(const net_device *dev)
{
	return dev->state & (1ul << __LINK_STATE_START);
}

// One more holder of the device's memory, and the release of one.
inline void
dev_ref_get(net_device *dev)
{
	irq_guard guard;
	dev->refcnt++;
}

inline void
dev_ref_put(net_device *dev)
{
	irq_guard guard;
	dev->refcnt--;
}

[[nodiscard]] inline int
netdev_refcnt_read(const net_device *dev)
{
	return dev->refcnt;
}

// The namespace a device belongs to: there is only one.
inline net_namespace *
dev_net(const net_device *)
{
	return &init_net;
}

// ---- Allocation and release (netdevice_alloc.cpp) ----

// A new device with priv bytes of private area, named name (a "%d" template or a name
// under 16 characters: longer is fatal), set up by setup. Null when memory is short or a
// queue count is 0 (with a message). May sleep.
[[nodiscard]] net_device *alloc_netdev_mqs(size_t priv, const char *name, u8 name_assign_type,
					   void (*setup)(net_device *dev), unsigned txqs,
					   unsigned rxqs);
[[nodiscard]] inline net_device *
alloc_netdev(size_t priv, const char *name, u8 name_assign_type, void (*setup)(net_device *dev))
{
	return alloc_netdev_mqs(priv, name, name_assign_type, setup, 1, 1);
}
// Releases a device that is uninitialised (freed at once) or unregistered (freed with the
// device-model object's last reference); any other state is fatal. May sleep.
void free_netdev(net_device *dev);
// Zeroes a caller's record for NAPI without registration: dummy state, present, running.
void init_dummy_netdev(net_device *dev);
// 0, or -EINVAL for 0 or more queues than allocated. RTNL for registered devices.
[[nodiscard]] int netif_set_real_num_tx_queues(net_device *dev, unsigned count);
[[nodiscard]] int netif_set_real_num_rx_queues(net_device *dev, unsigned count);
[[nodiscard]] int netif_get_num_default_rss_queues();
// Installs ops unless the driver's set-up already chose a table.
void netdev_set_default_ethtool_ops(net_device *dev, const ethtool_ops *ops);
extern const ethtool_ops default_ethtool_ops;

// ---- Names (dev_name.cpp) ----

[[nodiscard]] bool dev_valid_name(const char *name);
// Allocates the lowest free unit for the template and writes the name into dev: the unit,
// -EINVAL for a bad template, -ENFILE when no unit fits, -ENOMEM. RTNL.
[[nodiscard]] int dev_alloc_name(net_device *dev, const char *name);
// What dev_alloc_name would answer for the template, with nothing changed. RTNL.
[[nodiscard]] int dev_alloc_name_check(net_namespace *net, const char *name);
// The name a device gets at registration or rename: 0, -EINVAL, -EEXIST, -ENFILE. RTNL.
[[nodiscard]] int dev_settle_name(net_namespace *net, net_device *dev, const char *name);

// ---- The registry's lists and lookups (dev_registry.cpp) ----

// Lookups never sleep. The __ forms need RTNL, the _rcu forms an RCU read section; the
// plain forms take a reference the caller drops with dev_ref_put.
[[nodiscard]] net_device *__dev_get_by_name(net_namespace *net, const char *name);
[[nodiscard]] net_device *dev_get_by_name_rcu(net_namespace *net, const char *name);
[[nodiscard]] net_device *dev_get_by_name(net_namespace *net, const char *name);
[[nodiscard]] net_device *__dev_get_by_index(net_namespace *net, int ifindex);
[[nodiscard]] net_device *dev_get_by_index_rcu(net_namespace *net, int ifindex);
[[nodiscard]] net_device *dev_get_by_index(net_namespace *net, int ifindex);
[[nodiscard]] net_device *dev_getbyhwaddr_rcu(net_namespace *net, u16 type, const u8 *addr);
[[nodiscard]] net_device *__dev_getfirstbyhwtype(net_namespace *net, u16 type);
[[nodiscard]] net_device *dev_getfirstbyhwtype(net_namespace *net, u16 type);
[[nodiscard]] net_device *__dev_get_by_flags(net_namespace *net, unsigned flags, unsigned mask);
// Copies the name of the device with that index into name (IFNAMSIZ bytes): 0 or -ENODEV.
[[nodiscard]] int dev_name_by_index(net_namespace *net, char *name, int ifindex);
// 0, or -EINVAL for a device that must stay or is not registered. RTNL.
[[nodiscard]] int dev_change_net_namespace(net_device *dev, net_namespace *net,
					   const char *pat);

// The namespace's device list in registration order (RTNL or RCU).
#define for_each_netdev(net, d) list_for_each_entry(d, &(net)->dev_base_head, dev_list)

// Internal to the registry: the next free index (RTNL), and publishing or withdrawing a
// device in the list and hashes (RTNL; bottom halves are turned off inside).
[[nodiscard]] int dev_new_index(net_namespace *net) REQUIRES(rtnl_mutex);
void list_netdevice(net_device *dev);
void unlist_netdevice(net_device *dev);
// The name-hash bucket of a name, and the bucket chains (for the /proc walk).
constexpr unsigned NETDEV_HASHBITS = 8;
constexpr unsigned NETDEV_HASHENTRIES = 1u << NETDEV_HASHBITS;
[[nodiscard]] unsigned dev_name_bucket(const char *name);

// ---- Registration and release (dev_register.cpp, dev_unregister_todo.cpp) ----

// 0 or a negative error; on an error every partial step is undone. RTNL.
[[nodiscard]] int register_netdevice(net_device *dev);
// The same with RTNL taken and released around it. May sleep.
[[nodiscard]] int register_netdev(net_device *dev) EXCLUDES(rtnl_mutex);
// With a batch list the device only joins it; without, it is unregistered now. RTNL.
void unregister_netdevice_queue(net_device *dev, list_link *head);
inline void
unregister_netdevice(net_device *dev)
{
	unregister_netdevice_queue(dev, nullptr);
}
// Unregisters every device of head in one batch and empties it. RTNL.
void unregister_netdevice_many(list_link *head) REQUIRES(rtnl_mutex);
// Takes RTNL, unregisters, releases RTNL (which waits for the release). May sleep.
void unregister_netdev(net_device *dev) EXCLUDES(rtnl_mutex);
// Run by rtnl_unlock: releases RTNL, then completes the release of every device
// unregistered meanwhile, waiting for their last references. Sleeps.
void netdev_run_unregister_todo() RELEASE(rtnl_mutex);
// Set from boot until the device layer starts: registering then is fatal.
extern bool dev_boot_phase;

// ---- Notifier chains (dev_notifier.cpp) ----

// Network-device events.
constexpr unsigned long NETDEV_UP = 1;
constexpr unsigned long NETDEV_DOWN = 2;
constexpr unsigned long NETDEV_CHANGE = 4;
constexpr unsigned long NETDEV_REGISTER = 5;
constexpr unsigned long NETDEV_UNREGISTER = 6;
constexpr unsigned long NETDEV_CHANGEMTU = 7;
constexpr unsigned long NETDEV_CHANGEADDR = 8;
constexpr unsigned long NETDEV_GOING_DOWN = 9;
constexpr unsigned long NETDEV_CHANGENAME = 10;
constexpr unsigned long NETDEV_FEAT_CHANGE = 11;
constexpr unsigned long NETDEV_PRE_UP = 13;
constexpr unsigned long NETDEV_PRE_TYPE_CHANGE = 14;
constexpr unsigned long NETDEV_POST_TYPE_CHANGE = 15;
constexpr unsigned long NETDEV_POST_INIT = 16;
constexpr unsigned long NETDEV_UNREGISTER_FINAL = 17;
constexpr unsigned long NETDEV_NOTIFY_PEERS = 19;
constexpr unsigned long NETDEV_JOIN = 20;
constexpr unsigned long NETDEV_CHANGEUPPER = 21;
constexpr unsigned long NETDEV_RESEND_IGMP = 22;
constexpr unsigned long NETDEV_PRECHANGEMTU = 23;

// What a device event's listeners receive; the change event's record adds the flags.
struct netdev_notifier_info {
	net_device *dev;
};

struct netdev_notifier_change_info {
	netdev_notifier_info info;
	unsigned flags_changed;
};

inline net_device *
netdev_notifier_info_to_dev(const void *info)
{
	return static_cast<const netdev_notifier_info *>(info)->dev;
}

// A listener's answer as an error: 0, or the negative error it encoded.
[[nodiscard]] int notifier_to_errno(int ret);
[[nodiscard]] int notifier_from_errno(int err);

// Adds nb and replays register and up for every device (after boot); a refused replay is
// undone and its error returned. RTNL is taken inside.
[[nodiscard]] int register_netdevice_notifier(notifier_block *nb) EXCLUDES(rtnl_mutex);
// Removes nb and replays going down, down and unregister to it. RTNL is taken inside.
int unregister_netdevice_notifier(notifier_block *nb) EXCLUDES(rtnl_mutex);
// The chain's answer. RTNL (asserted).
int call_netdevice_notifiers(unsigned long event, net_device *dev);
int netdev_notifier_call(unsigned long event, net_device *dev, netdev_notifier_info *info);
void netdev_features_change(net_device *dev);
void netdev_notify_peers(net_device *dev);

// The network-event chain: any context for calls and registration.
constexpr unsigned long NETEVENT_NEIGH_UPDATE = 1;
constexpr unsigned long NETEVENT_REDIRECT = 2;
// What NETEVENT_REDIRECT carries: the route a redirect replaced, the route made for it, the
// new next hop's entry and the destination redirected.
struct netevent_redirect {
	dst *old_route;
	dst *new_route;
	neighbour *neigh;
	const void *daddr;
};
[[nodiscard]] int register_netevent_notifier(notifier_block *nb);
[[nodiscard]] int unregister_netevent_notifier(notifier_block *nb);
int call_netevent_notifiers(unsigned long event, void *ptr);

// ---- Features and statistics (dev_features.cpp) ----

// 0 unchanged, 1 changed (or the driver took it), -1 refused. RTNL (asserted).
int netdev_features_recompute(net_device *dev);
void netdev_update_features(net_device *dev);
void netdev_change_features(net_device *dev);
[[nodiscard]] netdev_features_t netdev_increment_features(netdev_features_t all,
							  netdev_features_t one,
							  netdev_features_t mask);
void dev_disable_lro(net_device *dev) REQUIRES(rtnl_mutex);
// Warns (rate-limited) that a buffer merged by large-receive offload cannot be forwarded.
void __skb_warn_lro_forwarding(const sk_buff *skb);
// Fills storage from the driver's counters plus the core's drops; returns it. Any context
// the driver's statistics allow.
link_stats64 *dev_get_stats(net_device *dev, link_stats64 *storage);
void netdev_stats_to_stats64(link_stats64 *stats64, const net_device_stats *stats);
[[nodiscard]] const char *netdev_driver_name(const net_device *dev);

// ---- State changes (dev_change_flags.cpp, dev_change_attrs.cpp) ----
// Everything here needs RTNL unless it says otherwise; the listeners' and drivers' errors
// come back unchanged.

// Opens a down device (nothing for an up one): pre-up, the driver's validate_addr and open,
// IFF_UP, the receive filter, the disciplines; then a new-link message and NETDEV_UP.
[[nodiscard]] int dev_open(net_device *dev);
// Closes an up device; 0. The batch form closes every up device of head (linked through
// close_list) together and empties the list.
int dev_close(net_device *dev) REQUIRES(rtnl_mutex);
void dev_close_batch(list_link *head) REQUIRES(rtnl_mutex);
// The flags user space sees: requested PROMISC/ALLMULTI, RUNNING/LOWER_UP/DORMANT by state.
[[nodiscard]] unsigned dev_get_flags(const net_device *dev);
// Applies user flags and announces the changes: the result of an open or close, or 0.
[[nodiscard]] int dev_change_flags(net_device *dev, unsigned flags) REQUIRES(rtnl_mutex);
// The same without announcements, and the announcement of a change made so.
[[nodiscard]] int dev_apply_flags(net_device *dev, unsigned flags);
void dev_flags_notify(net_device *dev, unsigned old_flags, unsigned gchanges);
// Counted requests; 0 or -EOVERFLOW (the count is left as it was).
[[nodiscard]] int dev_set_promiscuity(net_device *dev, int inc) REQUIRES(rtnl_mutex);
[[nodiscard]] int dev_set_allmulti(net_device *dev, int inc) REQUIRES(rtnl_mutex);
// Recomputes unicast promiscuity and calls set_rx_mode; the first takes the address-list
// lock, the second expects it. Any context.
void dev_rx_mode_update(net_device *dev);
void dev_rx_mode_apply(net_device *dev);
[[nodiscard]] int dev_set_mtu(net_device *dev, int new_mtu);
[[nodiscard]] int dev_set_mac_address(net_device *dev, const struct sockaddr *sa);
// The unit number ("%d" names) or 0; -EBUSY for an up device.
[[nodiscard]] int netdev_change_name(net_device *dev, const char *newname);
// The length stored (0 clears), -EINVAL above 255, -ENOMEM.
[[nodiscard]] int dev_set_ifalias(net_device *dev, const char *alias, size_t len);
void dev_set_group(net_device *dev, int group);
[[nodiscard]] int dev_change_carrier(net_device *dev, bool new_carrier);
[[nodiscard]] int dev_get_phys_port_id(net_device *dev, void *ppid);
// For an up device: NETDEV_CHANGE and a new-link message with change mask 0.
void netdev_state_change(net_device *dev);
void netif_stacked_transfer_operstate(const net_device *rootdev, net_device *dev);

// ---- Interface ioctls (dev_ioctl.cpp) ----

// Interface-list producers of SIOCGIFCONF, one per family: bytes written at buf (or needed,
// for a null buf) or a negative error.
using gifconf_func_t = int (*)(net_device *dev, user_ptr<char> buf, int len);
// 0, or -EINVAL for a family above 40.
int register_gifconf(unsigned family, gifconf_func_t gifconf);
// Asks the module loader for a device of that name when none exists. May sleep.
void dev_load(net_namespace *net, const char *name);

// ---- Link watch (link_watch.cpp) ----

// A carrier or dormant change: any context. The event is applied in the work queue, at
// most once a second unless urgent.
void linkwatch_fire_event(net_device *dev);
// Applies a queued event of the device now (before its release). RTNL.
void linkwatch_device_drop(net_device *dev) REQUIRES(rtnl_mutex);
// Applies every queued event now. RTNL.
void linkwatch_flush_all() REQUIRES(rtnl_mutex);
// The operational state of a device registered without carrier or dormant.
void linkwatch_init_state(net_device *dev) REQUIRES(rtnl_mutex);

// ---- Stacked devices (dev_adjacency.cpp) ----
// The direct and transitive upper and lower devices of each device. Changes need RTNL;
// the _rcu walks an RCU read section. A cursor starts at the list head (&dev->adj_list.*).

// 0, -EBUSY (itself, a loop, a second master), -EEXIST (linked already) or -ENOMEM; a
// failure leaves nothing changed. Sends NETDEV_CHANGEUPPER.
[[nodiscard]] int netdev_upper_dev_link(net_device *dev, net_device *upper_dev);
[[nodiscard]] int netdev_master_upper_dev_link(net_device *dev, net_device *upper_dev);
[[nodiscard]] int netdev_master_upper_dev_link_private(net_device *dev, net_device *upper_dev,
						       void *priv);
void netdev_upper_dev_unlink(net_device *dev, net_device *upper_dev);
[[nodiscard]] bool netdev_has_upper_dev(net_device *dev, net_device *upper_dev);
[[nodiscard]] net_device *netdev_master_upper_dev_get(net_device *dev);
[[nodiscard]] net_device *netdev_master_upper_dev_get_rcu(net_device *dev);
[[nodiscard]] net_device *netdev_upper_get_next_dev_rcu(net_device *dev, list_link **iter);
[[nodiscard]] net_device *netdev_all_upper_get_next_dev_rcu(net_device *dev, list_link **iter);
[[nodiscard]] net_device *netdev_lower_get_next(net_device *dev, list_link **iter);
[[nodiscard]] void *netdev_lower_get_next_private(net_device *dev, list_link **iter);
[[nodiscard]] void *netdev_lower_get_next_private_rcu(net_device *dev, list_link **iter);
[[nodiscard]] void *netdev_lower_get_first_private_rcu(net_device *dev);
[[nodiscard]] void *netdev_adjacent_get_private(list_link *adj_list);
[[nodiscard]] void *netdev_lower_dev_get_private(net_device *dev, net_device *lower_dev);
// The deepest chain of lower devices the test accepts along the way.
[[nodiscard]] int dev_get_nest_level(net_device *dev, bool (*type_check)(net_device *dev));
void netdev_upper_mask_update(net_device *dev);
void netdev_adjacency_rename_links(net_device *dev, const char *oldname);

// ---- Device messages (netdevice_printk.cpp) ----

// " (unregistering)" and the like: how a message names the registration state.
[[nodiscard]] const char *netdev_reg_state(const net_device *dev);
// The name for messages: "(unnamed net_device)" while empty or a template.
[[nodiscard]] const char *netdev_name(const net_device *dev);
void netdev_printk(const char *level, const net_device *dev, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
void netdev_emerg(const net_device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void netdev_alert(const net_device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void netdev_crit(const net_device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void netdev_err(const net_device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void netdev_warn(const net_device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void netdev_notice(const net_device *dev, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
void netdev_info(const net_device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The record a physical port identifier is read into (dev_get_phys_port_id).
struct netdev_phys_item_id {
	u8 id[MAX_PHYS_ITEM_ID_LEN];
	u8 id_len;
};

// ---- The class "net" (netdevice_class.cpp, net_sysfs*.cpp) ----

// Registers the namespace type and the class; 0 or -ENOMEM.
[[nodiscard]] int netdev_sysfs_init();
// Adds and removes the device's sysfs object /sys/class/net/<name> with its attribute
// files, "statistics" and the "queues" set. On an error nothing stays behind. RTNL.
[[nodiscard]] int netdev_register_kobject(net_device *dev);
void netdev_unregister_kobject(net_device *dev);
// Brings the "queues" set from old to new transmit (receive) queue objects: 0 or the
// first error, after which this call's objects are gone again. RTNL.
[[nodiscard]] int netdev_tx_queues_update(net_device *dev, unsigned old_count, unsigned new_count);
[[nodiscard]] int netdev_rx_queues_update(net_device *dev, unsigned old_count, unsigned new_count);
// Files of /sys/class/net itself.
[[nodiscard]] int netdev_class_create_file_ns(const class_file *file, const void *ns);
void netdev_class_remove_file_ns(const class_file *file, const void *ns);
// Frees the block of a released device: the device-model object's release only.
void netdev_free_memory(net_device *dev);

// ---- Boot settings and start-up (dev_boot.cpp) ----

// The handler of "netdev=" and "ether=": 1 when the setting was stored, 0 when it names no
// device or all eight slots are taken.
int netdev_boot_option(char *text);
// 1 when a "netdev=" or "ether=" setting names the device (its resources are copied in).
int netdev_boot_setup_check(net_device *dev);
// 1 when prefix<unit> exists already, else the I/O base a boot setting gave it, else 0.
[[nodiscard]] unsigned long netdev_boot_io_base(const char *prefix, int unit);
// The loopback device's per-namespace block: it makes "lo", which so gets index 1.
struct pernet_ops;
extern pernet_ops loopback_net_ops;
// The legacy probe of units "eth0" to "eth7" (device level of start-up).
int netdev_probe_legacy();

// ---- The receive path ----

// A software verification found good a packet whose device-computed sum said otherwise.
void netdev_rx_csum_fault(net_device *dev);

// The polling context with this identifier, or null. Bottom halves off.
[[nodiscard]] napi *napi_by_id(unsigned napi_id);
// Runs the context's device busy-poll operation once: the buffers it delivered, or -1 when
// the device has none or polling must stop.
[[nodiscard]] int napi_busy_poll(napi *context);

} // namespace kernel
