// IPv6 address configuration: the addresses of a device (create, delete, notify, look up),
// the prefix routes they bring, the device events that give devices their IPv6 state and
// automatic addresses, and the start and stop of it all.
//
// Every change runs under RTNL; lookups are RCU readers with bottom halves off and may run
// in softirq context.
#pragma once

#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/types.h>
#include <uapi/netlink/if_addr.h>

namespace kernel {

struct net_namespace;
struct notifier_block;

// The largest lifetime stored, in seconds (its jiffies still fit 31 bits).
constexpr u32 ADDRCONF_TIMER_FUZZ_MAX_6 = 21474836;

// ---- References (any context) ----

inline void
inet6_address_hold(inet6_address *ifp)
{
	atomic_inc(&ifp->refcnt);
}

void inet6_address_destroy(inet6_address *ifp);

inline void
inet6_address_put(inet6_address *ifp)
{
	if (atomic_sub_return(1, &ifp->refcnt) == 0)
		inet6_address_destroy(ifp);
}

// ---- Addresses ----

// A new address of idev with one reference for the caller, or an error pointer
// (-EADDRNOTAVAIL, -ENODEV, -EACCES, -EEXIST, -ENOBUFS, the route's error). Never sleeps.
[[nodiscard]] inet6_address *inet6_address_create(inet6_device *idev, const in6_addr *addr,
						  const in6_addr *peer, unsigned prefix_len,
						  unsigned scope, u32 flags, u32 valid_lft,
						  u32 prefered_lft);
// Takes ifp off its device and out of the hash; consumes one reference. RTNL.
void inet6_address_delete(inet6_address *ifp);
// RTM_NEWADDR (events 0 and 20) or RTM_DELADDR (21) with the route side effects; nothing
// for a dead device. Bottom halves off; RTNL for a nonzero event.
void addrconf_address_notify(int event, inet6_address *ifp);

// The address chain: event 1 (NETDEV_UP) when an address is created, 2 (NETDEV_DOWN)
// when it goes; the data is the inet6_address. Listeners must not sleep.
[[nodiscard]] int register_inet6addr_notifier(notifier_block *nb);
[[nodiscard]] int unregister_inet6addr_notifier(notifier_block *nb);
int inet6addr_notifier_call_chain(unsigned long event, void *data);

// ---- Lookups ----

// addr is a usable (not tentative) address: of dev, or of any device when dev is null or,
// with strict 0, a wider-than-link address of another device.
[[nodiscard]] bool ipv6_chk_addr(net_namespace *net, const in6_addr *addr,
				 const net_device *dev, int strict);
// The same test, tentative addresses included: the address with a reference, or null.
[[nodiscard]] inet6_address *inet6_address_lookup(net_namespace *net, const in6_addr *addr,
						  const net_device *dev, int strict);
// addr lies in the prefix of one of dev's addresses (its own prefix length, or plen).
[[nodiscard]] bool ipv6_chk_prefix(const in6_addr *addr, const net_device *dev);
[[nodiscard]] bool ipv6_chk_custom_prefix(const in6_addr *addr, unsigned plen,
					  const net_device *dev);
// A link-local address of idev without any of the banned flags: 0, or -EADDRNOTAVAIL.
[[nodiscard]] int inet6_linklocal_pick(inet6_device *idev, in6_addr *out, u32 banned);
[[nodiscard]] int inet6_address_count(inet6_device *idev);

// The source address for daddr, out of dev when given (prefs: IPV6_PREFER_SRC_*): 0, or
// -EADDRNOTAVAIL. Any context.
[[nodiscard]] int ipv6_dev_get_saddr(net_namespace *net, const net_device *dev,
				     const in6_addr *daddr, unsigned prefs, in6_addr *saddr);

// ---- Prefixes and lifetimes ----

// One Prefix Information option of a router advertisement received on dev (opt: len bytes
// of it; sllao: the advertisement carried a source link-layer address). Softirq context.
void addrconf_prefix_option_receive(net_device *dev, const u8 *opt, int len, bool sllao);
// Runs the address lifetime check now (from the work queue; any context).
void addrconf_lifetime_kick();
// One link message (type event, RTM_NEWLINK) about idev's device to the IPv6 link group,
// for a change of its IPv6 information. Any context.
void addrconf_link_message(int event, inet6_device *idev);

// SIOCSIFADDR, SIOCDIFADDR and SIOCSIFDSTADDR of an IPv6 socket (arg: the user's
// in6_ifreq): 0 or a negative error. Takes RTNL.
[[nodiscard]] int addrconf_address_ioctl(net_namespace *net, unsigned cmd, uintptr_t arg)
	EXCLUDES(rtnl_mutex);

// ---- Prefix routes (RTNL) ----

void addrconf_prefix_route_add(const in6_addr *prefix, int plen, net_device *dev,
			       unsigned long expires, u32 flags);
// The main table's route of exactly this prefix on dev with all of set and none of clear
// in its flags, referenced; or null.
[[nodiscard]] ipv6_route *addrconf_prefix_route_find(const in6_addr *prefix, int plen,
						     const net_device *dev, u32 set, u32 clear);
void addrconf_multicast_route_add(net_device *dev);

// ---- Device state (RTNL) ----

// The existing or a new state of dev, or null.
[[nodiscard]] inet6_device *addrconf_device_obtain(net_device *dev);
// The state of dev ready for addresses, or an error pointer (-ENOBUFS, -EACCES).
[[nodiscard]] inet6_device *addrconf_device_setup(net_device *dev);
// Removes dev's addresses; how 0: the device went down (the state stays); otherwise it goes
// (1) or everything stops (2). 0, or -ENODEV without state.
int addrconf_device_down(net_device *dev, int how);
// A permanent, already usable address with infinite lifetimes, announced at once.
void addrconf_fixed_address_add(inet6_device *idev, const in6_addr *addr, unsigned plen,
				unsigned scope);

// ---- Duplicate address detection and router solicitation ----

// Another node uses or defends ifp: DAD fails unless it has ended. Consumes one reference
// of the caller. Softirq context.
void addrconf_dad_conflict(inet6_address *ifp);
// The solicited-node group of addr: ff02::1:ffXX:XXXX from its last three bytes.
inline void
addrconf_solicited_node(const in6_addr *addr, in6_addr *out)
{
	ipv6_addr_set(out, cpu_to_be32(0xff020000), 0, cpu_to_be32(1),
		      cpu_to_be32(0xff000000) | (addr->s6_addr32[3] & cpu_to_be32(0x00ffffff)));
}

// ---- Start and stop (a step of the family's start) ----

[[nodiscard]] int addrconf_init();
void addrconf_stop();

// The netconf messages: type 2 forwarding, 4 multicast forwarding, 5 proxy, -1 all; index
// -1 "all", -2 "default", or a device's.
void addrconf_netconf_notify(net_namespace *net, int type, int ifindex,
			     const inet6_device_config *cnf);

} // namespace kernel
