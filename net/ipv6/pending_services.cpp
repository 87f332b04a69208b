// The answers of the IPv6 parts not built yet (see pending_services.h), each as the
// system stands: no multicast memberships, no IPsec policies, no multicast routing daemon,
// and no socket group memberships (anycast joins are left).
#include <kernel/errno.h>
#include <kernel/net/dst.h>
#include <kernel/net/ipv6_anycast.h>
#include <kernel/net/ipv6_device.h>
#include <kernel/net/ipv6_mib.h>
#include <kernel/net/net_namespace.h>
#include <kernel/net/skbuff.h>

#include "pending_services.h"

namespace kernel {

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
ipv6_sock_leave_groups(sock *sk)
{
	anycast_socket_close(sk);
}

bool
ip6_mroute_socket_open(const net_namespace *)
{
	return false;
}

} // namespace kernel
