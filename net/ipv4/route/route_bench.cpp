// The cost of the route decisions' common cases: an output lookup served from the nexthop's
// cache (and its release), the input decision of a packet for this host taken from the
// nexthop's input cache (outside the receive path) and remembered for the flow (as the
// receive path takes it), an existing peer found without the lock, and one identification.
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/inet/inetpeer.h>
#include <kernel/net/ipv4/route.h>
#include <lib/err.h>
#include <uapi/net/ip.h>

#include "route_test_links.h"

namespace kernel {

namespace {

using namespace route_test;

constexpr u32 rounds = 256;

// kb0 with 192.0.2.2/24 and 203.0.113.0/24 through 192.0.2.1; null when it could not be
// made.
net_device *
bench_link()
{
	net_device *dev = make_link("kb0");
	if (!dev)
		return nullptr;
	rtnl_lock();
	const int err = inet_test_address_add(dev, ip(192, 0, 2, 2), 24) ?:
			add_gateway_route(ip(203, 0, 113, 0), 24, ip(192, 0, 2, 1), dev);
	rtnl_unlock();
	if (err) {
		drop_link(dev);
		return nullptr;
	}
	return dev;
}

} // namespace

KBENCH(ipv4_route_output_cached, "lookup")
{
	net_device *dev = bench_link();
	if (!dev)
		return 0;
	flow_key fl{};
	fl.u.ip4.daddr = ip(203, 0, 113, 5);
	ipv4_route *warm = __ip_route_output_key(&init_net, &fl);
	kbench_setup_done();
	u32 done = 0;
	for (u32 i = 0; i < rounds; i++) {
		flow_key key{};
		key.u.ip4.daddr = ip(203, 0, 113, 5);
		ipv4_route *route = __ip_route_output_key(&init_net, &key);
		if (IS_ERR(route))
			continue;
		dst_release(&route->entry);
		done++;
	}
	kbench_teardown_begins();
	if (!IS_ERR(warm))
		dst_release(&warm->entry);
	drop_link(dev);
	return done;
}

namespace {

// Input decisions for a packet from 192.0.2.1 to this host's 192.0.2.2, after two made
// before the measured part: as the receive softirq takes them (bottom halves off), or as a
// caller outside it does.
// Unchecked: the case chooses whether bottom halves are off.
u32
input_decisions(bool bottom_halves_off) NO_THREAD_SAFETY_ANALYSIS
{
	net_device *dev = bench_link();
	if (!dev)
		return 0;
	sk_buff *skb = received_frame(dev, ip(192, 0, 2, 1), ip(192, 0, 2, 2));
	if (!skb) {
		drop_link(dev);
		return 0;
	}
	if (bottom_halves_off)
		local_bh_disable();
	rcu_read_lock();
	u32 done = 0;
	for (u32 i = 0; i < rounds + 2; i++) {
		if (i == 2)
			kbench_setup_done();
		if (!ip_route_input_noref(skb, ip(192, 0, 2, 2), ip(192, 0, 2, 1), 0, dev) && i >= 2)
			done++;
		skb_dst_drop(skb);
	}
	kbench_teardown_begins();
	rcu_read_unlock();
	if (bottom_halves_off)
		local_bh_enable();
	kfree_skb(skb);
	drop_link(dev);
	return done;
}

} // namespace

// From the second packet of the flow on, the remembered decision.
KBENCH(ipv4_route_input_local_remembered, "packet")
{
	return input_decisions(true);
}

// The full decision, the route taken from the nexthop's input cache.
KBENCH(ipv4_route_input_local_cached, "packet")
{
	return input_decisions(false);
}

KBENCH(inet_peer_lookup_existing, "lookup")
{
	inet_peer_base base;
	inet_peer_base_init(&base);
	for (u32 a = 1; a <= 1000; a++)
		if (inet_peer *p = inet_getpeer_v4(&base, a * 2654435761u, 1))
			inet_putpeer(p);
	kbench_setup_done();
	u32 done = 0;
	for (u32 i = 0; i < rounds; i++) {
		if (inet_peer *p = inet_getpeer_v4(&base, (i % 1000 + 1) * 2654435761u, 0)) {
			inet_putpeer(p);
			done++;
		}
	}
	kbench_teardown_begins();
	inetpeer_invalidate_tree(&base);
	return done;
}

KBENCH(ip_select_ident, "packet")
{
	iphdr iph{};
	iph.daddr = ip(203, 0, 113, 5);
	iph.saddr = ip(192, 0, 2, 2);
	iph.protocol = 17;
	kbench_setup_done();
	for (u32 i = 0; i < rounds; i++)
		__ip_select_ident(&iph, 1);
	kbench_teardown_begins();
	return rounds;
}

} // namespace kernel
