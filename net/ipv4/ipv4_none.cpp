// What IPv4 has not built yet: fragment reassembly and fragmentation. A subsystem not
// built yet has one strong stub file that says what absent means; the real one replaces it
// in the build when it lands.
//
// Absent means: without reassembly a fragment cannot become a packet: it is dropped as a
// failed reassembly. Without fragmentation a packet longer than its route's MTU cannot
// leave: it is dropped as a failed fragmentation with -EMSGSIZE.
#include <kernel/errno.h>
#include <kernel/net/ip.h>
#include <kernel/net/ipv4_mib.h>
#include <kernel/net/netdevice.h>

namespace kernel {

int
ip_defrag(sk_buff *skb, u32)
{
	net_namespace *net = dev_net(skb->dev);
	ip_stats_inc(net, IPSTATS_MIB_REASMREQDS);
	ip_stats_inc(net, IPSTATS_MIB_REASMFAILS);
	kfree_skb(skb);
	return -ENOMEM;
}

int
ip_fragment(sk_buff *skb, int (*)(sk_buff *))
{
	ip_stats_inc(dev_net(skb->dev), IPSTATS_MIB_FRAGFAILS);
	kfree_skb(skb);
	return -EMSGSIZE;
}

} // namespace kernel
