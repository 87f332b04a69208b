// The delivery of received tags: a tagged frame on the real device reaches its VLAN device
// with the priority of the ingress map, its tag gone from the data or (reorder_hdr off)
// back in its link header, whether or not a tap on the real device shares the buffer (which
// must then see none of it); then the round it has as the VLAN device's, and the tags that
// leave it on the real device; last the frames the untag in place leaves to the general one.
#include <kernel/checksum.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <ktest/net_test_device.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_packet.h>

#include "vlan.h"
#include "vlan_test_device.h"

namespace kernel {

namespace {

struct delivery {
	net_device *dev;
	u32 priority;
	unsigned len, link_header_len;
	u8 link_header[18];
	bool csum_matches;	// a complete checksum still covers exactly the data
	sk_buff *tapped;	// what the tap holds on to while the frame goes on
};
delivery seen;

int
typed_receive(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	seen.dev = skb->dev;
	seen.priority = skb->priority;
	seen.len = skb->len;
	seen.csum_matches = skb->ip_summed == CSUM_COMPLETE &&
			    csum_fold(skb->csum) == csum_fold(csum_partial(skb->data, skb->len, 0));
	seen.link_header_len = skb->l3_off - skb->l2_off;
	memcpy(seen.link_header, skb->head + skb->l2_off,
	       seen.link_header_len < sizeof seen.link_header ? seen.link_header_len
							      : sizeof seen.link_header);
	kfree_skb(skb);
	return 0;
}

int
tap_receive(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	if (seen.tapped)
		kfree_skb(seen.tapped);
	seen.tapped = skb;
	return 0;
}

// A 60-byte frame for the real device with the given tag control values (outermost first,
// each 0x8100), then type 0x88b5.
sk_buff *
frame_with_tags(net_device *real, const u16 *tcis, unsigned count)
{
	sk_buff *skb = test_frame_alloc(60);
	if (!skb)
		return nullptr;
	const u8 addresses[12] = {0x02, 0x00, 0x5e, 0x52, 0x00, 0x02,
				  0x02, 0x00, 0x5e, 0x52, 0x00, 0x01};
	memcpy(skb->data, addresses, sizeof addresses);
	u8 *p = skb->data + 12;
	for (unsigned i = 0; i < count; i++, p += 4) {
		put_be16(ETH_P_8021Q, p);
		put_be16(tcis[i], p + 2);
	}
	put_be16(0x88b5, p);
	skb->dev = real;
	skb->protocol = eth_type_trans(skb, real);
	return skb;
}

// What the handlers of the second-round cases saw: the receive handler's device, and the
// device and packet type the protocol handler got.
struct round_seen {
	net_device *handler_dev;
	net_device *type_dev;
	int packet_type;
};
round_seen round;

// The real device the cases' frames arrive on, with its VLAN device of id 5 in *vlan; null
// (nothing left open) when either cannot be made.
net_device *
devices_open(net_device **vlan)
{
	const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x52, 0x00, 0x02};
	net_device *real = ether_sink_test_device_open("kvrr%d", mac);
	*vlan = real ? test_vlan_open(real) : nullptr;
	if (real && !*vlan) {
		test_vlan_close(nullptr, real);
		return nullptr;
	}
	return real;
}

rx_handler_result
passing_handler(sk_buff **pskb)
{
	round.handler_dev = (*pskb)->dev;
	return RX_HANDLER_PASS;
}

int
any_device_receive(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	round.type_dev = skb->dev;
	round.packet_type = skb->packet_type;
	kfree_skb(skb);
	return 0;
}

const u8 untag_addresses[12] = {0x02, 0x00, 0x5e, 0x52, 0x00, 0x02,
				0x02, 0x00, 0x5e, 0x52, 0x00, 0x01};

// A frame of len bytes (at most 60) for the real device with pad bytes of headroom beyond
// a driver's: the addresses, a tag of id 5 and type 0x88b5, then counting bytes.
sk_buff *
untag_frame(net_device *real, unsigned pad, unsigned len)
{
	sk_buff *skb = alloc_skb(NET_SKB_PAD + pad + 60, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, NET_SKB_PAD + pad);
	u8 bytes[60];
	memcpy(bytes, untag_addresses, sizeof untag_addresses);
	const u8 tag[6] = {0x81, 0x00, 0x00, 0x05, 0x88, 0xb5};
	memcpy(bytes + 12, tag, sizeof tag);
	for (unsigned i = 18; i < sizeof bytes; i++)
		bytes[i] = static_cast<u8>(i);
	memcpy(skb_put(skb, len), bytes, len);
	skb->dev = real;
	skb->protocol = eth_type_trans(skb, real);
	return skb;
}

} // namespace

KTEST(vlan_rx, a_tagged_frame_reaches_its_device_however_the_buffer_is_held)
{
	net_device *vlan;
	net_device *real = devices_open(&vlan);
	KTEST_ASSERT(real);
	{
		rtnl_guard guard;
		vlan_set_ingress_priority(vlan, 7, 1);
	}
	packet_handler typed = {.type = 0xb588, .dev = vlan, .func = typed_receive};
	packet_handler tap = {.type = ETH_P_ALL_NET, .dev = real, .func = tap_receive};
	dev_add_pack(&typed);
	const struct {
		bool tap, reorder;
	} cases[] = {{false, true}, {true, true}, {false, false}, {true, false}};
	u64 delivered = 0;
	for (const auto &c : cases) {
		if (!vlan)
			break;
		{
			rtnl_guard guard;
			KTEST_EXPECT_EQ(vlan_change_flags(vlan, c.reorder ? VLAN_FLAG_REORDER_HDR : 0,
							  VLAN_FLAG_REORDER_HDR), 0);
		}
		if (c.tap)
			dev_add_pack(&tap);
		seen = {};
		const u16 tci = 0x2005;		// priority 1, id 5
		sk_buff *skb = frame_with_tags(real, &tci, 1);
		KTEST_ASSERT(skb);
		local_bh_disable();
		(void)netif_receive_skb(skb);
		local_bh_enable();
		if (c.tap)
			dev_remove_pack(&tap);
		KTEST_EXPECT(seen.dev == vlan);
		KTEST_EXPECT_EQ(seen.priority, 7u);
		KTEST_EXPECT_EQ(seen.tapped != nullptr, c.tap);
		if (sk_buff *held = seen.tapped) {
			KTEST_EXPECT(held->dev == real);
			KTEST_EXPECT_EQ(unsigned(held->vlan_tag & VLAN_VID_MASK), 5u);
			KTEST_EXPECT_EQ(unsigned(held->l3_off - held->l2_off), 14u);
			kfree_skb(held);
		}
		const u8 tag[4] = {0x81, 0x00, 0x20, 0x05};
		if (c.reorder) {
			KTEST_EXPECT_EQ(seen.link_header_len, 14u);
		} else {
			KTEST_EXPECT_EQ(seen.link_header_len, 18u);
			KTEST_EXPECT(!memcmp(seen.link_header + 12, tag, 4));
		}
		KTEST_EXPECT_EQ(vlan_dev_priv(vlan)->rx_packets, ++delivered);
	}
	dev_remove_pack(&typed);
	test_vlan_close(vlan, real);
}

// After the tag is taken off, the frame's round on the VLAN device runs that device's
// receive handler; a tag of an id without a device, or one more tag inside, stays on the
// device it arrived on as a frame for another host (id 0 keeps its type). Each device's
// round is counted once.
KTEST(vlan_rx, a_tagged_frame_goes_on_as_the_device_of_its_tag_receives_it)
{
	net_device *vlan;
	net_device *real = devices_open(&vlan);
	KTEST_ASSERT(real);
	{
		rtnl_guard guard;
		KTEST_EXPECT_EQ(netdev_rx_handler_register(vlan, passing_handler, nullptr), 0);
	}
	packet_handler any = {.type = 0xb588, .func = any_device_receive};
	dev_add_pack(&any);
	const struct {
		u16 tcis[2];
		unsigned count;
		net_device *handler_dev, *type_dev;
		int packet_type;
		unsigned rounds;
	} cases[] = {
		{{0x0005}, 1, vlan, vlan, PACKET_HOST, 2},
		{{0x0007}, 1, nullptr, real, PACKET_OTHERHOST, 1},
		{{0x0000}, 1, nullptr, real, PACKET_HOST, 1},
		{{0x0005, 0x0009}, 2, vlan, vlan, PACKET_OTHERHOST, 2},
	};
	for (const auto &c : cases) {
		round = {};
		sk_buff *skb = frame_with_tags(real, c.tcis, c.count);
		KTEST_ASSERT(skb);
		const unsigned processed = softnet.processed;
		local_bh_disable();
		KTEST_EXPECT_EQ(netif_receive_skb(skb), 0);
		local_bh_enable();
		KTEST_EXPECT_EQ(softnet.processed - processed, c.rounds);
		KTEST_EXPECT(round.handler_dev == c.handler_dev);
		KTEST_EXPECT(round.type_dev == c.type_dev);
		KTEST_EXPECT_EQ(round.packet_type, c.packet_type);
	}
	dev_remove_pack(&any);
	{
		rtnl_guard guard;
		netdev_rx_handler_unregister(vlan);
	}
	test_vlan_close(vlan, real);
}

// The frames the untag in place leaves to the general one: a link header shared with a
// clone (which keeps seeing the tag), data at an odd address, a complete checksum that
// covers the tag, a tag with nothing behind its type. Each reaches the VLAN device without
// its tag, the addresses in front of its data; a frame too short for a tag is dropped.
KTEST(vlan_rx, a_frame_the_untag_in_place_declines_is_untagged_all_the_same)
{
	net_device *vlan;
	net_device *real = devices_open(&vlan);
	KTEST_ASSERT(real);
	packet_handler typed = {.type = 0xb588, .func = typed_receive};
	dev_add_pack(&typed);
	enum class held { alone, cloned, summed };
	const struct {
		unsigned pad, len;
		held how;
		bool delivered;
	} cases[] = {
		{NET_IP_ALIGN, 60, held::cloned, true},
		{1, 60, held::alone, true},
		{NET_IP_ALIGN, 60, held::summed, true},
		{NET_IP_ALIGN, 18, held::alone, true},
		{NET_IP_ALIGN, 16, held::alone, false},
	};
	const u64 dropped_before = real->rx_dropped;
	for (const auto &c : cases) {
		seen = {};
		sk_buff *skb = untag_frame(real, c.pad, c.len);
		KTEST_ASSERT(skb);
		sk_buff *clone = c.how == held::cloned ? skb_clone(skb, GFP_KERNEL) : nullptr;
		if (c.how == held::summed) {
			skb->ip_summed = CSUM_COMPLETE;
			skb->csum = csum_partial(skb->data, skb->len, 0);
		}
		const u64 received = vlan_dev_priv(vlan)->rx_packets;
		local_bh_disable();
		(void)netif_receive_skb(skb);
		local_bh_enable();
		KTEST_EXPECT_EQ(vlan_dev_priv(vlan)->rx_packets - received, c.delivered ? 1ull : 0ull);
		if (c.delivered) {
			KTEST_EXPECT(seen.dev == vlan);
			KTEST_EXPECT_EQ(seen.len, c.len - ETH_HLEN - VLAN_HLEN);
			KTEST_EXPECT_EQ(seen.link_header_len, unsigned(ETH_HLEN));
			KTEST_EXPECT(!memcmp(seen.link_header, untag_addresses, 12));
			KTEST_EXPECT_EQ(seen.csum_matches, c.how == held::summed);
		} else {
			KTEST_EXPECT(!seen.dev);
		}
		if (clone) {
			const u8 tag[6] = {0x81, 0x00, 0x00, 0x05, 0x88, 0xb5};
			KTEST_EXPECT(!memcmp(clone->data - 2, tag, sizeof tag));
			KTEST_EXPECT(!memcmp(clone->head + clone->l2_off, untag_addresses, 12));
			kfree_skb(clone);
		}
	}
	KTEST_EXPECT_EQ(real->rx_dropped - dropped_before, 1ull);
	dev_remove_pack(&typed);
	test_vlan_close(vlan, real);
}

namespace {

// What the VLAN device's round passed through: its ingress discipline, and the handlers of
// the real device and of the VLAN device, each with the device and arrival device it got.
struct vlan_round_seen {
	net_device *filtered;
	net_device *real_handler_dev, *real_handler_orig;
	net_device *vlan_handler_dev;
	unsigned link_header_len, data_off;
	int arrival_ifindex;	// as the last handler saw it
};
vlan_round_seen vround;

int
ingress_recording_enqueue(sk_buff *skb, qdisc *)
{
	vround.filtered = skb->dev;
	return NET_XMIT_SUCCESS;
}

int
real_handler_receive(sk_buff *skb, net_device *, packet_handler *, net_device *orig_dev)
{
	vround.real_handler_dev = skb->dev;
	vround.real_handler_orig = orig_dev;
	vround.arrival_ifindex = skb->arrival_ifindex;
	vround.link_header_len = skb->l3_off - skb->l2_off;
	vround.data_off = static_cast<unsigned>(skb->data - skb->head) - skb->l3_off;
	kfree_skb(skb);
	return 0;
}

int
vlan_handler_receive(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	vround.vlan_handler_dev = skb->dev;
	vround.arrival_ifindex = skb->arrival_ifindex;
	kfree_skb(skb);
	return 0;
}

} // namespace

// The VLAN device's round after the tag is off reaches a handler bound to the real device
// (as the device the frame arrived on) and one bound to the VLAN device, alone or both,
// passes the VLAN device's ingress discipline when it has one, and takes a tag carried out
// of band as it takes one in the data; a buffer someone else holds is delivered as a copy
// of its own, the holder's keeping its tag. Both devices' rounds are counted, and the frame
// arrived on the VLAN device as its handlers see it.
KTEST(vlan_rx, the_vlan_device_s_round_reaches_the_handlers_its_arrival_asks_for)
{
	net_device *vlan;
	net_device *real = devices_open(&vlan);
	KTEST_ASSERT(real);
	packet_handler on_real = {.type = 0xb588, .dev = real, .func = real_handler_receive};
	packet_handler on_vlan = {.type = 0xb588, .dev = vlan, .func = vlan_handler_receive};
	static qdisc ingress = {.enqueue = ingress_recording_enqueue};
	static netdev_tx_queue ingress_queue = {.qdisc = &ingress};
	const struct {
		bool real_handler, vlan_handler, discipline, out_of_band, shared;
	} cases[] = {
		{true, false, false, false, false},
		{false, true, false, false, false},
		{true, true, false, false, false},
		{true, false, true, false, false},
		{true, true, false, true, false},
		{true, true, false, false, true},
	};
	for (const auto &c : cases) {
		if (c.real_handler)
			dev_add_pack(&on_real);
		if (c.vlan_handler)
			dev_add_pack(&on_vlan);
		if (c.discipline)
			vlan->ingress_queue = &ingress_queue;
		vround = {};
		const u64 received = vlan_dev_priv(vlan)->rx_packets;
		const u16 tci = 0x0005;
		sk_buff *skb = frame_with_tags(real, &tci, c.out_of_band ? 0 : 1);
		KTEST_ASSERT(skb);
		if (c.out_of_band) {
			skb->vlan_tpid = cpu_to_be16(ETH_P_8021Q);
			skb->vlan_tag = static_cast<u16>(tci | VLAN_TAG_PRESENT);
		}
		sk_buff *held = c.shared ? skb_get(skb) : nullptr;
		const unsigned processed = softnet.processed;
		local_bh_disable();
		(void)netif_receive_skb(skb);
		local_bh_enable();
		vlan->ingress_queue = nullptr;
		KTEST_EXPECT_EQ(softnet.processed - processed, 2u);
		KTEST_EXPECT_EQ(vround.arrival_ifindex, vlan->ifindex);
		if (held) {
			const u8 tag[4] = {0x81, 0x00, 0x00, 0x05};
			KTEST_EXPECT(held->dev == real);
			KTEST_EXPECT(!memcmp(held->head + held->l2_off + 12, tag, sizeof tag));
			kfree_skb(held);
		}
		if (c.vlan_handler)
			dev_remove_pack(&on_vlan);
		if (c.real_handler)
			dev_remove_pack(&on_real);
		KTEST_EXPECT_EQ(vlan_dev_priv(vlan)->rx_packets - received, 1ull);
		KTEST_EXPECT(vround.filtered == (c.discipline ? vlan : nullptr));
		KTEST_EXPECT(vround.vlan_handler_dev == (c.vlan_handler ? vlan : nullptr));
		if (c.real_handler) {
			KTEST_EXPECT(vround.real_handler_dev == vlan);
			KTEST_EXPECT(vround.real_handler_orig == real);
			KTEST_EXPECT_EQ(vround.link_header_len, unsigned(ETH_HLEN));
			KTEST_EXPECT_EQ(vround.data_off, 0u);
		}
	}
	test_vlan_close(vlan, real);
}

} // namespace kernel
