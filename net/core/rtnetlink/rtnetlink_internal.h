// What the routing-netlink files share among themselves.
#pragma once

#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct net_device;
struct netlink_dump_state;
struct nla_policy;
struct nlmsghdr;
struct sk_buff;

// The registered rtnl_family_ops, in registration order. RTNL.
list_link *rtnl_family_ext_list();
// Registers the link handlers of family 0 (types 16 to 19).
void rtnl_link_handlers_register();
// The bridge family's neighbour and link handlers (rtnetlink_bridge.cpp).
void rtnl_bridge_handlers_register();

// The request rules of link attributes (IFLA_MAX + 1 entries).
[[nodiscard]] const nla_policy *rtnl_ifla_policy();
// The most bytes a link message about dev can take.
[[nodiscard]] size_t rtnl_link_msg_size(const net_device *dev, u32 ext_filter_mask);
// Appends one link message: the buffer's length, or -EMSGSIZE with nothing added.
[[nodiscard]] int rtnl_link_fill(sk_buff *skb, net_device *dev, int type, u32 pid, u32 seq,
				 unsigned change, unsigned flags, u32 ext_filter_mask);
// The changing handlers of family 0.
int rtnl_setlink(sk_buff *skb, nlmsghdr *nlh) REQUIRES(rtnl_mutex);
int rtnl_newlink(sk_buff *skb, nlmsghdr *nlh) REQUIRES(rtnl_mutex);
int rtnl_dellink(sk_buff *skb, nlmsghdr *nlh) REQUIRES(rtnl_mutex);

} // namespace kernel
