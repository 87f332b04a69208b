// The cost of IPv6 receive and local delivery: packets handed to ipv6_receive on a test
// link whose route delivers locally, through the header checks, the local-input hook point
// and the handler table, to a handler that frees them. The packets are made before the
// measured part and the link taken down after it.
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>

#include "ipv6_test_frames.h"

namespace kernel {

namespace {

using namespace ipv6_test;

constexpr u32 burst = 64;

int
consume(sk_buff *skb)
{
	consume_skb(skb);
	return 0;
}

const inet6_protocol bench_protocol = {
	.handler = consume,
	.flags = INET6_PROTO_NOPOLICY | INET6_PROTO_FINAL,
};

// Packets of shape to the handler of 253: the number delivered in the measured part.
u32
receive_burst(const frame_shape &shape)
{
	if (!slab_allocator_ready())
		return 0;
	static test_link link;
	if (!test_link_open(&link))
		return 0;
	u32 made = 0;
	if (inet6_add_protocol(&bench_protocol, 253) == 0) {
		static sk_buff *skbs[burst];
		while (made < burst && (skbs[made] = received(&link, shape)))
			made++;
		kbench_setup_done();
		local_bh_disable();
		for (u32 i = 0; i < made; i++)
			(void)ipv6_receive(skbs[i], link.dev, &ipv6_ethertype_handler, link.dev);
		local_bh_enable();
		kbench_teardown_begins();
		inet6_del_protocol(&bench_protocol, 253);
	}
	test_link_close(&link);
	return made;
}

constexpr u8 router_alert[] = {253, 0, 5, 2, 0, 0, 1, 0};

} // namespace

// A 64-byte frame's packet: the 40-byte header and 6 bytes of payload.
KBENCH(ipv6_receive_64_byte_frame_to_local_handler, "packet")
{
	return receive_burst({.payload = 6});
}

// The same behind a hop-by-hop header with a router alert.
KBENCH(ipv6_receive_with_router_alert_to_local_handler, "packet")
{
	return receive_burst({.nexthdr = 0, .ext = router_alert, .ext_len = sizeof(router_alert),
			      .payload = 6});
}

} // namespace kernel
