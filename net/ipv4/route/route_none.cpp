// What IPv4 routing relies on that is not built yet: multicast group membership,
// forwarding, and path-MTU and redirect learning.
//
// Absent means: the host is a member of no multicast group, so a multicast packet is for
// this host only where the route decision accepts it without membership. Without
// forwarding a packet routed through this host is dropped and counted as discarded.
// Without learning, ICMP fragmentation-needed and redirect messages change no route.
#include <kernel/net/ip.h>
#include <kernel/net/ipv4_mib.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/route.h>
#include <kernel/net/skbuff.h>

#include "route_internal.h"

namespace kernel {

bool
in_dev_mc_check(in_device *, u32, u32, u8)
{
	return false;
}

int
ipv4_forward(sk_buff *skb)
{
	ip_stats_inc(dev_net(skb->dev), IPSTATS_MIB_INDISCARDS);
	kfree_skb(skb);
	return 1;
}

void
ipv4_update_pmtu(sk_buff *, net_namespace *, u32, int, u32, u8, u8)
{
}

void
ipv4_sk_update_pmtu(sk_buff *, sock *, u32)
{
}

void
ipv4_redirect(sk_buff *, net_namespace *, int, u32, u8, u8)
{
}

void
ipv4_sk_redirect(sk_buff *, sock *)
{
}

} // namespace kernel
