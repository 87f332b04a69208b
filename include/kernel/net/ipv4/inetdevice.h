// The IPv4 state of a network device: the in_device a device's ip_ptr points to, its list of
// addresses (primaries first, in scope order, then secondaries), the 28 per-device
// configuration values with their "all" and "default" copies, the address notifier chain
// the routing tables listen on, and the lookups that choose source addresses.
//
// Locks: address lists, the address hash, in_device records and configuration change under
// RTNL (rtnl_lock); packet paths read them in an RCU read section, so every unlinked address
// and every in_device is freed after a grace period. Addresses are in network order.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/net/ipv4/igmp.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/atomic.h>
#include <lib/list.h>
#include <uapi/net/if.h>
#include <uapi/netlink/if_addr.h>
#include <uapi/netlink/netconf.h>

namespace kernel {

struct neigh_parms;
struct nlmsghdr;
struct notifier_block;
struct sk_buff;
struct sysctl_registration;

// ---- Per-device configuration ----

// The 28 values by id (data[id - 1]) and which of them were set explicitly (bit id - 1):
// a value not set explicitly follows "default" when "default" changes.
struct inet_devconf {
	sysctl_registration *sysctl;	// "net/ipv4/conf/<name>", or null
	int data[IPV4_DEVCONF_MAX];
	u32 state;
};

// The namespace's "all" and "default" records.
[[nodiscard]] inline inet_devconf *
ipv4_devconf_all(const net_namespace *net)
{
	return net->ipv4.devconf_all;
}

[[nodiscard]] inline inet_devconf *
ipv4_devconf_dflt(const net_namespace *net)
{
	return net->ipv4.devconf_dflt;
}

[[nodiscard]] inline int
ipv4_devconf_get(const inet_devconf *conf, int id)
{
	return conf->data[id - 1];
}

// What rests on the configuration (the remembered input route decisions) is forgotten:
// called after every change of a value. Any context.
void ipv4_devconf_changed();

// Every value is written through these two. Stores a value without marking it set, as one
// inherited from "default" is.
inline void
ipv4_devconf_store(inet_devconf *conf, int id, int value)
{
	conf->data[id - 1] = value;
	ipv4_devconf_changed();
}

// Stores a value and marks it set explicitly.
inline void
ipv4_devconf_set(inet_devconf *conf, int id, int value)
{
	conf->state |= 1u << (id - 1);
	ipv4_devconf_store(conf, id, value);
}

inline void
ipv4_devconf_setall(inet_devconf *conf)
{
	conf->state = (1u << IPV4_DEVCONF_MAX) - 1;
}

// ---- The records ----

struct in_address;

// Who holds it: the device's ip_ptr (one reference) and every address of its list (one
// each); the last in_dev_put frees it after a grace period, once it is marked dead.
struct in_device {
	net_device *dev;		// one device reference held
	atomic_t refcnt;
	int dead;			// set before teardown; no promotion then
	in_address *ifa_list;		// primaries first, then secondaries
	in_dev_multicast mc;		// groups and IGMP state (net/ipv4/igmp)
	neigh_parms *arp_parms;		// the device's block of the ARP table
	inet_devconf conf;
	rcu_head rcu;
};

// One address; every address field in network order.
struct in_address {
	hlist_node hash;		// in the namespace-wide hash by local address
	in_address *ifa_next;
	in_device *ifa_dev;		// one reference held
	rcu_head rcu;
	u32 ifa_local;
	u32 ifa_address;		// the peer on point-to-point links, else ifa_local
	u32 ifa_mask;
	u32 ifa_broadcast;		// 0: none
	u8 ifa_scope;			// RT_SCOPE_*: smaller is wider
	u8 ifa_prefixlen;
	u32 ifa_flags;			// IFA_F_* and whatever the user set
	char ifa_label[IFNAMSIZ];	// the device name, or name:alias
	u32 ifa_valid_lft;		// seconds, unless permanent
	u32 ifa_preferred_lft;		// seconds, INFINITY_LIFE_TIME for infinite
	unsigned long ifa_cstamp;	// jiffies of creation
	unsigned long ifa_tstamp;	// jiffies of the last lifetime change
};

// The largest lifetime stored, in seconds (its jiffies still fit 31 bits).
constexpr u32 ADDRCONF_TIMER_FUZZ_MAX = 21474836;

// ---- Reaching a device's state ----

// One plain load, as rcu_dereference reads: the state is reached through the pointer read,
// which orders the reads that follow, and a consume load would cost a barrier per packet.
[[nodiscard]] inline in_device *
__in_dev_get_rcu(const net_device *dev)
{
	return static_cast<in_device *>(__atomic_load_n(&dev->ip_ptr, __ATOMIC_RELAXED));
}

// The same for a caller holding RTNL.
[[nodiscard]] inline in_device *
__in_dev_get_rtnl(const net_device *dev)
{
	return static_cast<in_device *>(dev->ip_ptr);
}

inline void
in_dev_hold(in_device *in_dev)
{
	atomic_inc(&in_dev->refcnt);
}

// Frees the record (after a grace period) when the last reference goes. Any context.
void in_dev_finish_destroy(in_device *in_dev);

inline void
in_dev_put(in_device *in_dev)
{
	if (atomic_sub_return(1, &in_dev->refcnt) == 0)
		in_dev_finish_destroy(in_dev);
}

// The device's state with a reference taken, or null. Any context.
[[nodiscard]] in_device *in_dev_get(const net_device *dev);

// The state of the interface with that index, or null; no reference (RCU reader).
[[nodiscard]] in_device *inetdev_by_index(net_namespace *net, int ifindex);

// Makes the IPv4 state of a device (RTNL): the record or an error pointer.
[[nodiscard]] in_device *in_dev_create(net_device *dev);

// ---- Reading the configuration: the device's value, or combined with "all" ----

[[nodiscard]] inline int
in_dev_conf_get(const in_device *in_dev, int id)
{
	return ipv4_devconf_get(&in_dev->conf, id);
}

[[nodiscard]] inline int
in_dev_conf_all(const in_device *in_dev, int id)
{
	return ipv4_devconf_get(ipv4_devconf_all(dev_net(in_dev->dev)), id);
}

// Set in "all" and on the device.
[[nodiscard]] inline bool
in_dev_conf_and(const in_device *in_dev, int id)
{
	return in_dev_conf_all(in_dev, id) && in_dev_conf_get(in_dev, id);
}

// Set in "all" or on the device.
[[nodiscard]] inline bool
in_dev_conf_or(const in_device *in_dev, int id)
{
	return in_dev_conf_all(in_dev, id) || in_dev_conf_get(in_dev, id);
}

// The larger of "all" and the device.
[[nodiscard]] inline int
in_dev_conf_max(const in_device *in_dev, int id)
{
	int all = in_dev_conf_all(in_dev, id);
	int own = in_dev_conf_get(in_dev, id);
	return all > own ? all : own;
}

// Forwarding is the device's own value.
[[nodiscard]] inline bool
in_dev_forward(const in_device *in_dev)
{
	return in_dev_conf_get(in_dev, IPV4_DEVCONF_FORWARDING);
}

// ---- Address arithmetic ----

// The mask of a prefix length 0..32, in network order.
[[nodiscard]] u32 inet_make_mask(int prefixlen);
// The number of leading ones of a mask in network order.
[[nodiscard]] int inet_mask_len(u32 mask);

// addr lies in the subnet of ifa.
[[nodiscard]] inline bool
inet_ifa_match(u32 addr, const in_address *ifa)
{
	return ((addr ^ ifa->ifa_address) & ifa->ifa_mask) == 0;
}

// a and b (b ignored when 0) lie in one subnet of mask.
[[nodiscard]] inline bool
inet_addr_match_mask(u32 a, u32 b, u32 mask)
{
	return ((a ^ b) & mask) == 0;
}

// ---- Lookups (RCU readers unless they say otherwise) ----

// A source address for destination dst on dev at most as wide as scope, or 0.
[[nodiscard]] u32 inet_select_addr(const net_device *dev, u32 dst, int scope);
// The device owning a local address, or null; with devref a device reference is taken.
[[nodiscard]] net_device *__ip_dev_find(net_namespace *net, u32 addr, bool devref);
[[nodiscard]] inline net_device *
ip_dev_find(net_namespace *net, u32 addr)
{
	return __ip_dev_find(net, addr, true);
}
// A local address confirmed for dst and local (either may be 0) at scope, or 0; on in_dev
// alone when given, else on every device in turn.
[[nodiscard]] u32 inet_confirm_addr(net_namespace *net, in_device *in_dev, u32 dst, u32 local,
				    int scope);
// 1 when a (and b, unless 0) lie in one primary subnet of in_dev, else 0.
[[nodiscard]] int ifa_prefix_onlink(in_device *in_dev, u32 a, u32 b);
// The primary address with exactly that mask whose subnet holds prefix, or null. RTNL.
[[nodiscard]] in_address *ifa_find_by_prefix(in_device *in_dev, u32 prefix, u32 mask);

// ---- The address notifier chain ----

// Events: NETDEV_UP (1) after an address is added or its lifetimes replaced, NETDEV_DOWN
// (2) after it is removed; the data is the in_address. Callers hold RTNL; listeners may
// sleep.
[[nodiscard]] int register_inetaddr_notifier(notifier_block *nb);
[[nodiscard]] int unregister_inetaddr_notifier(notifier_block *nb);

// ---- Address list operations (RTNL) ----

// A zeroed address record, or null.
[[nodiscard]] in_address *inet_alloc_ifa();
// Frees an address not on any list (after a grace period) and drops its in_device reference.
void inet_free_ifa(in_address *ifa);
// Adds ifa to its device (ifa->ifa_dev set): 0, -EEXIST or -EINVAL (ifa freed on error).
// nlh and portid name the request that caused it, or are null and 0.
[[nodiscard]] int ifa_insert(in_address *ifa, const nlmsghdr *nlh, u32 portid);
// Unlinks the address *ifap points at, promoting or dropping its secondaries, and frees it
// when destroy is set.
void ifa_delete(in_device *in_dev, in_address **ifap, bool destroy, const nlmsghdr *nlh,
		u32 portid);
// Valid and preferred lifetimes in seconds (INFINITY_LIFE_TIME for infinite).
void ifa_set_lifetime(in_address *ifa, u32 valid_lft, u32 preferred_lft);
// Requeues the lifetime check at once.
void ifa_lifetime_kick();

// ---- Messages ----

// An address message into skb: 0 or -EMSGSIZE.
[[nodiscard]] int ifa_fill_message(sk_buff *skb, const in_address *ifa, u32 portid, u32 seq,
				   int event, unsigned flags);
// RTM_NEWADDR or RTM_DELADDR to RTNLGRP_IPV4_IFADDR.
void ifa_notify(int event, in_address *ifa, const nlmsghdr *nlh, u32 portid);
// A netconf message of kind (an IPV4_DEVCONF_* id, or -1 for every value) about ifindex
// (NETCONFA_IFINDEX_ALL, NETCONFA_IFINDEX_DEFAULT or a device). Any context.
void netconf_notify(net_namespace *net, int kind, int ifindex, const inet_devconf *conf);

// ---- User requests ----

// The interface-address ioctls: 0 or a negative error. May sleep.
[[nodiscard]] int inet_ifaddr_ioctl(net_namespace *net, unsigned cmd, user_ptr<void> arg);
// The AF_INET records of SIOCGIFCONF: bytes written (or needed, for a null buf) or -EFAULT.
[[nodiscard]] int inet_ifconf_list(net_device *dev, user_ptr<char> buf, int len);

// ---- Start-up ----

// The address hash, the per-namespace configuration, the device listener, the lifetime
// work and the routing-netlink handlers; called from the routing start-up. 0 or -ENOMEM.
[[nodiscard]] int devinet_start();
// The "net/ipv4" settings tables (device level of start-up).
[[nodiscard]] int ipv4_sysctl_start();

} // namespace kernel
