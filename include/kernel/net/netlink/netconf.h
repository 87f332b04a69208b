// Netconf messages: a family's per-device switches (forwarding, proxying and the like) of a
// device, "all" or "default", sent to the family's group on a change, answered to
// RTM_GETNETCONF and dumped. The families give what differs in a netconf_ops; the request,
// dump and notify machinery is shared (net/core/rtnetlink/netconf.cpp).
#pragma once

#include <kernel/net/netlink/netlink.h>
#include <kernel/types.h>
#include <uapi/netlink/netconf.h>

namespace kernel {

struct net_device;
struct net_namespace;

// The kind that asks for every value of a message.
constexpr int netconf_every_value = -1;

// One value a message carries: the kind a change names and its attribute.
struct netconf_value {
	int kind;
	u16 attr;
};

// A family's configuration records are opaque to the core (const void *).
struct netconf_ops {
	u8 family;
	u32 group;
	const nla_policy *policy; // NETCONFA_MAX + 1 rows
	const netconf_value *values;
	size_t value_count;
	s32 (*value)(const void *conf, const netconf_value &v);
	// A device's record, or null where the family is not on it.
	const void *(*conf_of_dev)(net_device *dev);
	const void *(*conf_all)(net_namespace *net);
	const void *(*conf_dflt)(net_namespace *net);
	// What a dump reports as its sequence, to flag a change between its parts.
	unsigned (*dump_seq)(net_namespace *net);
};

// The RTM_GETNETCONF handler and dump of the family, for the families' registered wrappers.
int netconf_get(const netconf_ops *ops, sk_buff *in_skb, nlmsghdr *nlh);
int netconf_dump(const netconf_ops *ops, sk_buff *skb, netlink_dump_state *cb);
// Sends the values of kind (or netconf_every_value) of conf to the family's group.
void netconf_send(const netconf_ops *ops, net_namespace *net, int kind, int ifindex,
		  const void *conf);

} // namespace kernel
