// The cost of answering an Echo Request: requests with 64 bytes of payload handed to
// ipv6_receive, through the input route lookup, local delivery, the checksum, the reply's
// route lookup, the cork and the output path, to the post-routing hook, which takes the
// reply; and the same from the request's frame at the receive core to the reply's frame at
// the driver. The requests carry no route, as frames off the wire do: the local route of
// the address sits in the local table, where address configuration puts it. One request
// goes before the measured part so that the reply's cached route exists.
#include <kernel/checksum.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab_state.h>
#include <kernel/net/dev_rx.h>
#include <kernel/net/etherdevice.h>
#include <kernel/net/ndisc.h>
#include <kernel/net/neighbour.h>
#include <ktest/net_test_device.h>
#include <lib/err.h>

#include "icmp6_test_fixture.h"

namespace kernel {

namespace {

using namespace icmp6_test;

constexpr u32 burst = 64;
constexpr unsigned request_len = 8 + 64;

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
	echo_request(request_len, 7, 1);
	f.receive(packet(f.link.dev, nullptr, {}, body, request_len));
	static sk_buff *skbs[burst];
	u32 made = 0;
	while (made < burst && (skbs[made] = packet(f.link.dev, nullptr, {}, body, request_len)))
		made++;
	out = {};
	kbench_setup_done();
	for (u32 i = 0; i < made; i++)
		f.receive(skbs[i]);
	kbench_teardown_begins();
	return out.count == int(made) ? made : 0;
}

} // namespace kernel

namespace kernel {

namespace {

constexpr u8 peer_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x41};

// An Echo Request as its Ethernet frame arrives from the peer, taken off the wire.
sk_buff *
echo_frame(icmp6_fixture *f)
{
	sk_buff *skb = packet(f->link.dev, nullptr, {}, body, request_len);
	if (!skb)
		return nullptr;
	u8 *eth = skb_push(skb, ETH_HLEN);
	memcpy(eth, f->link.dev->dev_addr, ETH_ALEN);
	memcpy(eth + ETH_ALEN, peer_mac, ETH_ALEN);
	eth[12] = 0x86;
	eth[13] = 0xdd;
	skb->protocol = eth_type_trans(skb, f->link.dev);
	// As the driver's summed copy leaves it (its share of the figure sums the bytes): the
	// sum of the network packet.
	skb->csum = csum_partial(skb->data, skb->len, 0);
	skb->ip_summed = CSUM_COMPLETE;
	skb->csum_by_software = 1;
	return skb;
}

} // namespace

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
	nf_unregister_hook(&post_routing_taker);
	net_device *dev = f.link.dev;
	neighbour *n = neigh_create(&ndisc_table, &peer_addr, dev);
	if (IS_ERR(n)) {
		(void)nf_register_hook(&post_routing_taker);
		return 0;
	}
	(void)neigh_update(n, peer_mac, NUD_PERMANENT,
			   NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
	neigh_put(n);
	const netdev_operations *ops = dev->netdev_ops;
	dev->netdev_ops = &ipv6_test::counting_test_ops;
	echo_request(request_len, 7, 1);
	static sk_buff *skbs[burst + 1];
	u32 made = 0;
	while (made <= burst && (skbs[made] = echo_frame(&f)))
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
	dev->netdev_ops = ops;
	(void)neigh_ifdown(&ndisc_table, dev);
	(void)nf_register_hook(&post_routing_taker);
	return made > 1 && sent == int(made - 1) ? made - 1 : 0;
}

} // namespace kernel
