// The names of the IPv6 counters, and reading a namespace's counter back.
#include <kernel/irq/irqflags.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/core/net_namespace.h>

namespace kernel {

// Names the counters by position and reads one counter of a namespace. The order must follow
// ipv6_stat, and code that prints a name must allow for the null slots.
const char *const ipv6_stat_names[IPSTATS6_MAX] = {
	nullptr,
	"Ip6InReceives",
	"Ip6InOctets",
	"Ip6InDelivers",
	"Ip6OutForwDatagrams",
	"Ip6OutRequests",
	"Ip6OutOctets",
	"Ip6InHdrErrors",
	"Ip6InTooBigErrors",
	"Ip6InNoRoutes",
	"Ip6InAddrErrors",
	"Ip6InUnknownProtos",
	"Ip6InTruncatedPkts",
	"Ip6InDiscards",
	"Ip6OutDiscards",
	"Ip6OutNoRoutes",
	"Ip6ReasmTimeout",
	"Ip6ReasmReqds",
	"Ip6ReasmOKs",
	"Ip6ReasmFails",
	"Ip6FragOKs",
	"Ip6FragFails",
	"Ip6FragCreates",
	"Ip6InMcastPkts",
	"Ip6OutMcastPkts",
	nullptr,
	nullptr,
	"Ip6InMcastOctets",
	"Ip6OutMcastOctets",
	"Ip6InBcastOctets",
	"Ip6OutBcastOctets",
	nullptr,
	"Ip6InNoECTPkts",
	"Ip6InECT1Pkts",
	"Ip6InECT0Pkts",
	"Ip6InCEPkts",
};

u64
ip6_stats_read(const net_namespace *net, ipv6_stat field)
{
	const ipv6_mib *mib = net->ipv6.mib;
	// Without a statistics block, as after ipv6_core_net_exit, each counter reads as 0.
	if (!mib)
		return 0;
	irq_guard guard;	// a 64-bit read in two halves
	// field indexes the array unchecked, so callers keep it below IPSTATS6_MAX.
	return mib->ipv6[field];
}

} // namespace kernel
