// The cost of forwarding an IPv6 packet: a 64-byte frame handed to the receive core by the
// driver of one link, through IPv6 receive, the input route (a clone made by a packet
// before the measured part), forwarding and the output path with the next hop's neighbour
// resolved, to the frame queued on the driver of the other link, which frees it.
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/core/neighbour.h>
#include <lib/err.h>

#include "../ipv6_test_frames.h"
#include "../route/route_link_fixture.h"
#include "ip6_forward_fixture.h"

namespace kernel {

namespace {

using namespace ip6_forward_test;

constexpr u32 burst = 64;

} // namespace

KBENCH(ipv6_forward_64_byte_frame_in_to_frame_queued_out, "packet")
{
	if (!slab_allocator_ready())
		return 0;
	ipv6_link_fixture in, out;
	if (!in.dev || !out.dev || !in.state() || !out.state() || route_out(out.dev) ||
	    !neighbour_resolved(out.dev))
		return 0;
	const int forwarding = init_net.ipv6.devconf_all->forwarding;
	init_net.ipv6.devconf_all->forwarding = 1;
	const netdev_operations *ops = out.dev->netdev_ops;
	out.dev->netdev_ops = &ipv6_test::counting_test_ops;
	static sk_buff *skbs[burst + 1];
	u32 made = 0;
	while (made <= burst && (skbs[made] = forward_frame(in.dev)))
		made++;
	local_bh_disable();
	if (made)
		(void)netif_receive_skb(skbs[0]);	// makes the clone of the route
	local_bh_enable();
	ipv6_test::frames_sent = 0;
	kbench_setup_done();
	local_bh_disable();
	for (u32 i = 1; i < made; i++)
		(void)netif_receive_skb(skbs[i]);
	local_bh_enable();
	kbench_teardown_begins();
	const int sent = ipv6_test::frames_sent;
	out.dev->netdev_ops = ops;
	init_net.ipv6.devconf_all->forwarding = forwarding;
	(void)neigh_ifdown(&ndisc_table, out.dev);
	return made > 1 && sent == int(made - 1) ? made - 1 : 0;
}

} // namespace kernel
