// The address and prefix messages, and the add, change and remove operations behind the
// address requests and ioctls.
#pragma once

#include <kernel/net/ipv6/addrconf.h>
#include <kernel/types.h>

namespace kernel {

struct sk_buff;

// The room one address message takes.
[[nodiscard]] unsigned addrconf_address_message_size();
// One address message of type event about ifp: 0, or -EMSGSIZE (nothing added).
[[nodiscard]] int addrconf_address_fill(sk_buff *skb, const inet6_address *ifp, u32 portid,
					u32 seq, int event, unsigned flags);
// The prefix message of one Prefix Information option (its 32 bytes) to the prefix group.
void addrconf_prefix_message(inet6_device *idev, const u8 *opt);

// RTNL held; 0 or a negative error.
[[nodiscard]] int addrconf_address_add(net_namespace *net, int ifindex, const in6_addr *addr,
				       const in6_addr *peer, unsigned plen, u32 flags,
				       u32 prefered, u32 valid);
[[nodiscard]] int addrconf_address_remove(net_namespace *net, int ifindex, u32 flags,
					  const in6_addr *addr, unsigned plen);

// The family's address handlers (new, delete, get, the three dumps).
[[nodiscard]] int addrconf_address_netlink_register();
void addrconf_address_netlink_unregister();

} // namespace kernel
