// The answers of the IPv6 parts not built yet (see pending_services.h), each as the
// system stands: no raw IPv6 sockets, no multicast memberships, no IPsec policies, no
// multicast routing daemon and no IPv6 routes.
#include <kernel/net/skbuff.h>

#include "pending_services.h"

namespace kernel {

bool
raw6_local_deliver(sk_buff *, u8)
{
	return false;
}

bool
ipv6_chk_mcast_addr(net_device *, const in6_addr *, const in6_addr *)
{
	return false;
}

bool
xfrm6_policy_check_applies(const sk_buff *skb)
{
	return skb->ipsec_path != nullptr;
}

bool
xfrm6_policy_check(sk_buff *)
{
	return true;
}

int
ip6_mr_input(sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

void
ipv6_route_attach_input(sk_buff *)
{
}

} // namespace kernel
