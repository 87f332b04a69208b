// The cost of answering an Echo Request: requests with 64 bytes of payload handed to
// ipv6_receive, through the input route lookup, local delivery, the checksum, the reply's
// route lookup, the cork and the output path, to the post-routing hook, which frees the
// reply as a driver frees what it sent (the fixture's capture, which copies every packet,
// is set aside: the figure is the system's work); and the same from the request's frame at the receive core to the reply's frame at
// the driver. The requests carry no route, as frames off the wire do: the local route of
// the address sits in the local table, where address configuration puts it. One request
// goes before the measured part so that the reply's cached route exists.
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/dev/dev_rx.h>

#include "icmp6_test_fixture.h"

namespace kernel {

namespace {

using namespace icmp6_test;

constexpr u32 burst = 64;
constexpr unsigned request_len = 8 + 64;

int replies_taken;

u32
reply_take(const nf_hook *, sk_buff *skb, net_device *, net_device *, nf_okfn)
{
	replies_taken++;
	consume_skb(skb);
	return NF_STOLEN;
}

nf_hook post_routing_sink = {
	.hook = reply_take,
	.pf = NFPROTO_IPV6,
	.hooknum = NF_INET_POST_ROUTING,
	.priority = NF_IP_PRI_FIRST,
};

// The fixture's capture at post-routing replaced by the sink while it lives.
struct replies_to_the_sink {
	bool ok;

	replies_to_the_sink()
	{
		nf_unregister_hook(&post_routing_taker);
		ok = !nf_register_hook(&post_routing_sink);
	}
	~replies_to_the_sink()
	{
		if (ok)
			nf_unregister_hook(&post_routing_sink);
		(void)nf_register_hook(&post_routing_taker);	// the fixture's to take away
	}
};

} // namespace

KBENCH(ipv6_echo_request_answered_64_byte_payload, "echo")
{
	if (!slab_allocator_ready())
		return 0;
	icmp6_fixture f;
	if (!f.ok)
		return 0;
	local_route_in_table in_table(&f);
	if (!in_table.ok)
		return 0;
	replies_to_the_sink sink;
	if (!sink.ok)
		return 0;
	echo_request(request_len, 7, 1);
	f.receive(packet(f.link.dev, nullptr, {}, body, request_len));
	static sk_buff *skbs[burst];
	u32 made = 0;
	while (made < burst && (skbs[made] = packet(f.link.dev, nullptr, {}, body, request_len)))
		made++;
	replies_taken = 0;
	kbench_setup_done();
	for (u32 i = 0; i < made; i++)
		f.receive(skbs[i]);
	kbench_teardown_begins();
	return replies_taken == int(made) ? made : 0;
}

// The whole answer: the request's frame handed to the receive core, the reply through the
// output path and the peer's neighbour entry (resolved, its header cached) to the frame
// queued on the link's driver, which frees it.
KBENCH(ipv6_echo_64_byte_payload_frame_in_to_frame_queued_out, "echo")
{
	if (!slab_allocator_ready())
		return 0;
	icmp6_fixture f;
	if (!f.ok)
		return 0;
	local_route_in_table in_table(&f);
	if (!in_table.ok)
		return 0;
	peer_on_the_wire peer(&f, &ipv6_test::counting_test_ops);
	if (!peer.ok)
		return 0;
	echo_request(request_len, 7, 1);
	static sk_buff *skbs[burst + 1];
	u32 made = 0;
	while (made <= burst && (skbs[made] = peer.echo_frame(request_len)))
		made++;
	local_bh_disable();
	if (made)
		(void)netif_receive_skb(skbs[0]);	// the reply's route and header cache
	local_bh_enable();
	ipv6_test::frames_sent = 0;
	kbench_setup_done();
	local_bh_disable();
	for (u32 i = 1; i < made; i++)
		(void)netif_receive_skb(skbs[i]);
	local_bh_enable();
	kbench_teardown_begins();
	const int sent = ipv6_test::frames_sent;
	return made > 1 && sent == int(made - 1) ? made - 1 : 0;
}

} // namespace kernel
