// Forwarded packets and the next hop's neighbour entry: a route sends to the entry the
// table holds for its next hop now, not to one it used before.
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/net/dev_rx.h>
#include <kernel/net/ipv6_device.h>
#include <kernel/net/skb_queue.h>

#include "../route/route_link_fixture.h"
#include "ip6_forward_fixture.h"

namespace kernel {

namespace {

using namespace ip6_forward_test;

struct sent_frames {
	int count;
	u8 dest_mac[ETH_ALEN];
};
sent_frames sent;

int
capturing_xmit(sk_buff *skb, net_device *)
{
	sent.count++;
	memcpy(sent.dest_mac, skb->data, ETH_ALEN);
	consume_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations capturing_ops = {.start_xmit = capturing_xmit};

void
forward_one(net_device *in)
{
	sk_buff *skb = forward_frame(in);
	if (!skb)
		return;
	local_bh_disable();
	(void)netif_receive_skb(skb);
	local_bh_enable();
}

} // namespace

KTEST(ipv6_forward, packets_go_to_the_entry_the_table_holds_for_the_next_hop_now)
{
	static constexpr u8 other_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x63};
	// Each step changes the next hop's entry (or not), then forwards one packet.
	static const struct {
		const char *name;
		bool flush;		// the device's entries go first
		const u8 *mac;		// then a permanent entry at mac; null: none
		int frames;		// frames on the wire after the packet
		const u8 *sent_to;
	} steps[] = {
		{"first packet", false, next_hop_mac, 1, next_hop_mac},
		{"same entry again", false, nullptr, 2, next_hop_mac},
		{"entry replaced", true, other_mac, 3, other_mac},
		{"entry gone: resolution starts", true, nullptr, 3, other_mac},
	};
	ipv6_link_fixture in, out;
	KTEST_ASSERT(in.dev && out.dev && in.state() && out.state());
	KTEST_ASSERT(route_out(out.dev) == 0);
	const int forwarding = init_net.ipv6.devconf_all->forwarding;
	init_net.ipv6.devconf_all->forwarding = 1;
	const netdev_operations *ops = out.dev->netdev_ops;
	out.dev->netdev_ops = &capturing_ops;
	sent = {};
	for (const auto &s : steps) {
		if (s.flush)
			(void)neigh_ifdown(&ndisc_table, out.dev);
		if (s.mac && !neighbour_resolved(out.dev, s.mac))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no entry", s.name);
		const u32 lookups = ndisc_table.stats.lookups, hits = ndisc_table.stats.hits;
		forward_one(in.dev);
		if (sent.count != s.frames || memcmp(sent.dest_mac, s.sent_to, ETH_ALEN) != 0)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d frames, last to %02x",
				   s.name, sent.count, sent.dest_mac[5]);
		// Every packet is one lookup of the table, and a hit while the entry is there.
		const bool entry = !s.flush || s.mac;
		const u32 looked = ndisc_table.stats.lookups - lookups;
		const u32 found = ndisc_table.stats.hits - hits;
		if (entry ? looked != 1 || found != 1 : looked < 1)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %u lookups, %u hits",
				   s.name, looked, found);
	}
	// The last packet waits on a new entry of its own.
	neighbour *n = neigh_lookup(&ndisc_table, &dest, out.dev);
	KTEST_ASSERT(n);
	KTEST_EXPECT_EQ(n->state, NUD_INCOMPLETE);
	KTEST_EXPECT_EQ(skb_queue_len(&n->pending_queue), 1u);
	// It came by the remembered input route, which a packet borrows only for the softirq:
	// waiting past it, it holds a reference of its own.
	if (sk_buff *waiting = skb_peek(&n->pending_queue))
		KTEST_EXPECT(waiting->dst_ref && !(waiting->dst_ref & 1));
	neigh_put(n);
	out.dev->netdev_ops = ops;
	init_net.ipv6.devconf_all->forwarding = forwarding;
	(void)neigh_ifdown(&ndisc_table, out.dev);
	// The devices go with the fixtures: a route still holding an entry (and so the
	// device) would keep the unregistration waiting.
}

} // namespace kernel
