// Nexthop exceptions on two test links (kt0 192.0.2.2/24, kt1 198.51.100.2/24 with
// 203.0.113.0/24 through 198.51.100.1): forwarded packets make one input route and then
// reuse it, also once the destination has an exception of its own; a full chain recycles
// its least recently updated exception.
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <uapi/net/if_packet.h>

#include "route_internal.h"
#include "route_test_links.h"

namespace kernel {

namespace {

using namespace route_test;

// The two links with forwarding on kt0.
class exception_fixture : public two_test_links {
public:
	explicit exception_fixture(ktest_result *ktest_self) : two_test_links(ktest_self)
	{
		if (ready)
			ipv4_devconf_store(&__in_dev_get_rtnl(kt0)->conf, IPV4_DEVCONF_FORWARDING, 1);
	}

	// The nexthop of 203.0.113.0/24 (its route information lives as long as the links).
	fib_nexthop *nexthop()
	{
		flow_key fl{};
		fl.u.ip4.daddr = ip(203, 0, 113, 1);
		fib_lookup_result res{};
		rcu_read_guard rcu;
		if (fib_route_lookup(&init_net, &fl, &res) || !res.fi)
			return nullptr;
		return &res.fi->nexthops[res.nexthop_index];
	}

	// A packet from 192.0.2.1 received on kt0 for daddr, as the receive softirq takes it.
	void forward(u32 daddr)
	{
		sk_buff *skb = received_frame(kt0, ip(192, 0, 2, 1), daddr);
		if (!skb)
			return;
		skb->packet_type = PACKET_HOST;
		local_bh_disable();
		rcu_read_lock();
		(void)ipv4_receive(skb, kt0, nullptr, kt0);
		rcu_read_unlock();
		local_bh_enable();
	}
};

u64
forwarded(net_namespace *net)
{
	return net_ipv4_mib(net)->ip[IPSTATS_MIB_OUTFORWDATAGRAMS];
}

} // namespace

KTEST(nexthop_exception, forwarded_packets_after_the_first_allocate_no_route)
{
	exception_fixture f(ktest_self);
	fib_nexthop *nh = f.ready ? f.nexthop() : nullptr;
	KTEST_ASSERT(nh);
	const u32 dest = ip(203, 0, 113, 5);
	const u64 sent = forwarded(&init_net);
	f.forward(dest);
	const u64 routes = ipv4_dst_ops.entries;
	f.forward(dest);
	f.forward(dest);
	KTEST_EXPECT_EQ(forwarded(&init_net) - sent, 3u);
	KTEST_EXPECT_EQ(ipv4_dst_ops.entries, routes);
	KTEST_EXPECT(nh->input_cache && nh->input_cache->entry.input == ipv4_forward);

	// A learned path MTU makes the nexthop's route stale; the destination's own route
	// binds to its exception, and from then on is reused as well.
	nexthop_exception_update(nh, dest, 0, 1400, jiffies + ip_rt_mtu_expires);
	KTEST_EXPECT_EQ(nh->input_cache->entry.obsolete, DST_OBSOLETE_KILL);
	f.forward(dest);
	rcu_read_lock();
	nexthop_exception *fnhe = nexthop_exception_find(nh, dest);
	KTEST_EXPECT(fnhe && fnhe->input_route && fnhe->input_route->pmtu == 1400);
	rcu_read_unlock();
	const u64 bound = ipv4_dst_ops.entries;
	f.forward(dest);
	KTEST_EXPECT_EQ(ipv4_dst_ops.entries, bound);
	KTEST_EXPECT_EQ(forwarded(&init_net) - sent, 5u);
}

KTEST(nexthop_exception, the_seventh_destination_of_a_chain_reuses_the_least_recently_updated)
{
	exception_fixture f(ktest_self);
	fib_nexthop *nh = f.ready ? f.nexthop() : nullptr;
	KTEST_ASSERT(nh);
	// Seven destinations of one chain.
	u32 dests[7];
	unsigned found = 0;
	const unsigned bucket = nexthop_exception_bucket_index(ip(10, 0, 0, 1));
	for (u32 i = 1; found < 7 && i < (1u << 20); i++) {
		const u32 d = cpu_to_be32(0x0a000000u + i);
		if (nexthop_exception_bucket_index(d) == bucket)
			dests[found++] = d;
	}
	KTEST_EXPECT_EQ(found, 7u);
	if (found < 7)
		return;
	for (unsigned i = 0; i < 6; i++) {
		nexthop_exception_update(nh, dests[i], 0, 1000 + i, jiffies + 100);
		msleep(20);	// stamps apart
	}
	// The oldest is updated again, so the second becomes the least recently updated.
	nexthop_exception_update(nh, dests[0], 0, 900, jiffies + 100);
	nexthop_exception_update(nh, dests[6], 0, 1006, jiffies + 100);
	rcu_read_lock();
	KTEST_EXPECT(nexthop_exception_find(nh, dests[0]) != nullptr);
	KTEST_EXPECT(nexthop_exception_find(nh, dests[1]) == nullptr);
	nexthop_exception *seventh = nexthop_exception_find(nh, dests[6]);
	KTEST_EXPECT(seventh && seventh->pmtu == 1006);
	unsigned chain = 0;
	for (unsigned i = 0; i < 7; i++)
		chain += nexthop_exception_find(nh, dests[i]) != nullptr;
	KTEST_EXPECT_EQ(chain, 6u);
	rcu_read_unlock();
}

} // namespace kernel
