// The counting services routes use, answered as the
// system stands until their owners land.
#include <kernel/errno.h>
#include <kernel/net/addrconf.h>
#include <kernel/net/ipv6_device.h>
#include <kernel/net/ipv6_mib.h>
#include <kernel/net/neighbour.h>
#include <kernel/net/net_namespace.h>
#include <kernel/net/netdevice.h>
#include <lib/atomic.h>

#include "route_placeholders.h"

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
