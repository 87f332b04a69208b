// What the files of the interface-address subsystem share: the address hash, the scopes
// they compare, and the steps of one file that another calls.
#pragma once

#include <kernel/net/ipv4/inetdevice.h>
#include <lib/list.h>

namespace kernel {

struct sysctl_table;

// 256 buckets of every address by local address. RTNL for changes, RCU for readers.
constexpr unsigned ifa_hash_size = 256;
extern hlist_head ifa_address_hash[ifa_hash_size];

[[nodiscard]] inline unsigned
ifa_hash_bucket(u32 local)
{
	return (local * 0x9e370001u) >> 24;
}

// Two addresses of one device in one subnet: equal masks and b in a's subnet.
[[nodiscard]] inline bool
ifa_same_subnet(const in_address *a, const in_address *b)
{
	return a->ifa_mask == b->ifa_mask && inet_ifa_match(b->ifa_address, a);
}

// Marks every configuration value and ARP parameter of the device as set explicitly, as an
// address configured by hand does.
void in_dev_conf_setall(in_device *in_dev);

// Raises an event on the address notifier chain.
void inetaddr_chain_call(unsigned long event, in_address *ifa);

// The lifetime work: queued at start-up and requeued at once by ifa_lifetime_kick.
void ifa_lifetime_start();

// The "net/ipv4/conf/<name>" directory of a configuration: 0 or -ENOBUFS; and its removal.
[[nodiscard]] int devinet_conf_sysctl_register(net_namespace *net, const char *name,
					      inet_devconf *conf);
void devinet_conf_sysctl_unregister(inet_devconf *conf);
// The per-namespace records and tables ("all", "default", "ip_forward").
extern pernet_ops devinet_net_ops;

// The interface index netconf messages give a configuration record.
[[nodiscard]] int devconf_ifindex(net_namespace *net, const inet_devconf *conf);

// The routing-netlink side: handlers and the link-message operations.
void devinet_netlink_start();
void netconf_netlink_start();

} // namespace kernel
