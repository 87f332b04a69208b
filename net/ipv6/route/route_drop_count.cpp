// The no-route and address-error counters of a dropped packet, in the namespace's and
// the device's IPv6 statistics.
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_mib.h>

#include "route_drop_count.h"

namespace kernel {

void
ipv6_count_route_drop(net_namespace *net, inet6_device *idev, bool input, bool addr_error)
{
	const ipv6_stat field = !input	    ? IPSTATS6_OUTNOROUTES
				: addr_error ? IPSTATS6_INADDRERRORS
					     : IPSTATS6_INNOROUTES;
	ip6_stats_inc(net, idev, field);
}

} // namespace kernel
