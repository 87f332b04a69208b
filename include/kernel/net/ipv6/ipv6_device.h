// The IPv6 state of a device (inet6_device, reached through net_device::ip6_ptr), its
// settings record (inet6_device_config, the net/ipv6/conf entries) and its unicast
// addresses (inet6_address). The packet paths read them under RCU; configuration changes
// them under RTNL. Address configuration creates the state when a device registers and
// frees it after a grace period once the last reference is gone.
//
// Lock order: RTNL, then the device state's lock, then an address's lock. On this one
// processor the spin locks only keep bottom halves out.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_mib_blocks.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/atomic.h>
#include <lib/list.h>
#include <uapi/netlink/if_addr.h>

namespace kernel {

struct neigh_parms;
struct proc_dir_entry;
struct sysctl_registration;
struct ipv6_route;

// The 30 settings in the record's order (the sysctl entries list them in another); then
// the registration.
struct inet6_device_config {
	s32 forwarding;
	s32 hop_limit;
	s32 mtu6;
	s32 accept_ra;
	s32 accept_redirects;
	s32 autoconf;
	s32 dad_transmits;
	s32 rtr_solicits;
	s32 rtr_solicit_interval;	// jiffies
	s32 rtr_solicit_delay;		// jiffies
	s32 force_mld_version;
	s32 mldv1_unsolicited_report_interval;	// jiffies
	s32 mldv2_unsolicited_report_interval;	// jiffies
	s32 use_tempaddr;
	s32 temp_valid_lft;		// seconds
	s32 temp_prefered_lft;		// seconds
	s32 regen_max_retry;
	s32 max_desync_factor;		// seconds
	s32 max_addresses;
	s32 accept_ra_defrtr;
	s32 accept_ra_pinfo;
	s32 proxy_ndp;
	s32 accept_source_route;
	s32 accept_ra_from_local;
	s32 mc_forwarding;
	s32 disable_ipv6;
	s32 accept_dad;
	s32 force_tllao;
	s32 ndisc_notify;
	s32 suppress_frag_ndisc;
	sysctl_registration *sysctl_header;
};
static_assert(__builtin_offsetof(inet6_device_config, sysctl_header) == 30 * 4);

// The built-in defaults of "all" and "default".
extern const inet6_device_config ipv6_devconf_defaults;

// inet6_device::if_flags.
constexpr u32 IF_RS_SENT = 0x10;
constexpr u32 IF_RA_RCVD = 0x20;
constexpr u32 IF_RA_MANAGED = 0x40;
constexpr u32 IF_RA_OTHERCONF = 0x80;
constexpr u32 IF_READY = 0x80000000;

// inet6_address::dad_state.
enum inet6_dad_state : u32 {
	INET6_IFADDR_STATE_PREDAD = 0,
	INET6_IFADDR_STATE_DAD = 1,
	INET6_IFADDR_STATE_POSTDAD = 2,
	INET6_IFADDR_STATE_ERRDAD = 3,
	INET6_IFADDR_STATE_DEAD = 4,
};

// The MLD listener's per-device state (net/ipv6/mcast). Every pending timer holds a
// reference on the inet6_device.
struct mld_device_state {
	spinlock lock;			// group fields, source lists and the tombstones
	void *tombstones;		// left groups still to be reported
	u8 qrv;				// robustness
	u8 gq_running;
	u8 ifc_count;			// state-change reports still to send
	u8 dad_count;			// initial reports still to send
	unsigned long v1_seen;		// end of MLDv1 compatibility, 0: none
	unsigned long qi;		// query interval, jiffies
	unsigned long qri;		// query response interval, jiffies
	unsigned long max_delay;	// jiffies
	wheel_timer gq_timer;
	wheel_timer ifc_timer;
	wheel_timer dad_timer;
};

// Who holds a reference: the device's ip6_ptr (one), every address and every pending timer
// of the record, and lookups that keep it beyond an RCU section. The last put frees it
// after a grace period once it is marked dead; an alive one is kept (and reported).
struct inet6_device {
	net_device *dev;		// one device reference, for the record's whole life
	spinlock lock;			// the address, temporary and anycast lists
	list_link addr_list;		// inet6_address::if_list, widest source scope first
	list_link tempaddr_list;	// inet6_address::tmp_list
	void *mc_list;			// joined groups (the group layer's)
	bool mc_filter_on;		// the groups are in the port's filter (link up)
	mld_device_state mld;		// MLD querier state, tombstones and timers
	void *ac_list;			// anycast entries (the anycast layer's)
	atomic_t refcnt;
	u32 if_flags;			// IF_*
	int dead;			// being unregistered: no new addresses
	u8 rndid[8];			// random interface identifier of temporary addresses
	in6_addr token;			// only the low 8 bytes are ever set; zero: none
	neigh_parms *nd_parms;		// null while neighbour discovery has no table
	inet6_device_config cnf;
	ipv6_mib stats;			// the IPv6, ICMPv6 and message blocks are counted
	wheel_timer rs_timer;		// router solicitations; holds a reference while pending
	u8 rs_probes;
	wheel_timer regen_timer;	// new random identifier; holds a reference while pending
	proc_dir_entry *stats_file;	// /proc/net/dev_snmp6/<name>
	u8 addr_gen_mode;		// 0: make the link-local address from the identifier
	unsigned long tstamp;		// jiffies of the last change of the IPv6 information
	// Routes router discovery made through this device while they are in a table, so that
	// advertisements add only so many (IPV6_RA_*_MAX); changed under the table's lock.
	u16 ra_default_routes;
	u16 ra_prefix_routes;
	rcu_head rcu;
};

// What router advertisements may add to one device: default routers and on-link prefixes.
// A host may keep fewer routers than it hears of (RFC 4861, 6.3.4), but at least two.
constexpr u16 IPV6_RA_ROUTERS_MAX = 16;
constexpr u16 IPV6_RA_PREFIXES_MAX = 64;

// One unicast address of a device. References: the caller of create, the device list, the
// temporary list (temporary addresses), the pending DAD work, lookups. The last put frees
// it after a grace period once it is dead; an alive one is kept (and reported).
struct inet6_address {
	in6_addr addr;
	u32 prefix_len;
	u32 valid_lft;			// seconds from tstamp; 0xffffffff infinite
	u32 prefered_lft;		// seconds from tstamp; 0xffffffff infinite
	atomic_t refcnt;
	spinlock lock;			// flags and lifetimes
	spinlock state_lock;		// dad_state
	u32 dad_state;			// inet6_dad_state
	u32 flags;			// IFA_F_*
	u8 dad_probes;
	u16 scope;			// IPV6_ADDR_SCOPE_MASK bits of the address type
	unsigned long cstamp;		// jiffies of creation
	unsigned long tstamp;		// jiffies the lifetimes count from
	bool dad_pending;		// the DAD step is queued and holds a reference
	bool solicited_joined;		// DAD joined the solicited-node group
	delayed_work dad_work;		// the DAD step on "ipv6_addrconf"
	inet6_device *idev;		// one reference
	ipv6_route *rt;			// the local host route; one reference
	hlist_node addr_lst;		// in the address hash
	list_link if_list;		// in idev->addr_list
	list_link tmp_list;		// in idev->tempaddr_list
	inet6_address *ifpub;		// a temporary address's public one; one reference
	int regen_count;
	bool tokenized;
	rcu_head rcu;
	in6_addr peer_addr;		// point-to-point peer; zero: none
};

// The device's IPv6 state, or null; no reference taken (RCU or RTNL).
inline inet6_device *
__in6_dev_get(const net_device *dev)
{
	// One processor: the load itself orders what is read through it.
	return static_cast<inet6_device *>(__atomic_load_n(&dev->ip6_ptr, __ATOMIC_RELAXED));
}

// The final release of a record whose count reached zero. Any context.
void in6_dev_finish_destroy(inet6_device *idev);

inline void
in6_dev_hold(inet6_device *idev)
{
	atomic_inc(&idev->refcnt);
}

inline void
in6_dev_put(inet6_device *idev)
{
	if (atomic_sub_return(1, &idev->refcnt) == 0)
		in6_dev_finish_destroy(idev);
}

// The IPv6 state of dev (null allowed) with a reference, or null. Any context.
[[nodiscard]] inet6_device *in6_dev_get(const net_device *dev);

// The settings the routes and the packet paths read.
[[nodiscard]] inline unsigned
in6_dev_mtu(const inet6_device *idev)
{
	return unsigned(idev->cnf.mtu6);
}

[[nodiscard]] inline net_device *
in6_dev_netdev(const inet6_device *idev)
{
	return idev->dev;
}

[[nodiscard]] inline int
in6_dev_forwarding(const inet6_device *idev)
{
	return idev->cnf.forwarding;
}

[[nodiscard]] inline int
in6_dev_accept_ra(const inet6_device *idev)
{
	return idev->cnf.accept_ra;
}

// Router advertisements are taken: accept_ra set while not forwarding, or 2 while forwarding.
[[nodiscard]] inline bool
ipv6_accept_ra(const inet6_device *idev)
{
	return idev->cnf.forwarding ? idev->cnf.accept_ra == 2 : idev->cnf.accept_ra != 0;
}

// "forwarding" of net/ipv6/conf/all.
[[nodiscard]] int ipv6_devconf_all_forwarding(const net_namespace *net);

} // namespace kernel
