// ICMP's rate limits: one global token bucket over every limited message (icmp_msgs_per_sec
// with a burst of icmp_msgs_burst), then the inet peer store's bucket of the destination
// (icmp_ratelimit per message, six in a burst). Echo replies and "fragmentation needed" are
// never limited by the default icmp_ratemask.
#include <kernel/locking/spinlock.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/inet/inetpeer.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/time/jiffies.h>
#include <uapi/net/if.h>

#include "icmp_internal.h"

namespace kernel {

namespace {

// The global bucket; the credit starts empty, so the first message refills it.
struct icmp_global_bucket {
	spinlock lock;
	u32 credit;
	unsigned long stamp;
};
icmp_global_bucket icmp_global;

} // namespace

bool
icmp_global_allow()
{
	// Exhausted and refilled less than two ticks ago: refuse without the lock.
	if (!__atomic_load_n(&icmp_global.credit, __ATOMIC_RELAXED) &&
	    jiffies - icmp_global.stamp < 2)
		return false;
	spin_guard guard(&icmp_global.lock);
	unsigned long elapsed = jiffies - icmp_global.stamp;
	if (elapsed > HZ)
		elapsed = HZ;
	u32 credit = icmp_global.credit;
	if (elapsed >= 2) {
		const u32 incr = static_cast<u32>(init_net.ipv4.sysctl_icmp_msgs_per_sec) *
				 static_cast<u32>(elapsed) / HZ;
		if (incr)
			icmp_global.stamp = jiffies;
		credit += incr;
	}
	const u32 burst = static_cast<u32>(init_net.ipv4.sysctl_icmp_msgs_burst);
	if (credit > burst)
		credit = burst;
	bool allowed = false;
	if (credit) {
		credit--;
		allowed = true;
	}
	__atomic_store_n(&icmp_global.credit, credit, __ATOMIC_RELAXED);
	return allowed;
}

bool
icmp_rate_allow(net_namespace *net, const ipv4_route *route, const flow_key *fl, u8 type,
		u8 code)
{
	if (type > NR_ICMP_TYPES)
		return true;
	// Path-MTU discovery is never limited.
	if (type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED)
		return true;
	if (route->entry.dev && (route->entry.dev->flags & IFF_LOOPBACK))
		return true;
	if (!((1u << type) & static_cast<u32>(net->ipv4.sysctl_icmp_ratemask)))
		return true;
	if (!icmp_global_allow())
		return false;
	inet_peer *peer = inet_getpeer_v4(inet_peer_base_ipv4(net), fl->u.ip4.daddr, 1);
	const bool allowed = inet_peer_xrlim_allow(peer, net->ipv4.sysctl_icmp_ratelimit);
	if (peer)
		inet_putpeer(peer);
	return allowed;
}

} // namespace kernel
