// The delivery of received tags: a tagged frame on the real device reaches its VLAN device
// with the priority of the ingress map, its tag gone from the data or (reorder_hdr off)
// back in its link header, whether or not a tap on the real device shares the buffer (which
// must then see none of it).
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/net/dev_rx.h>
#include <kernel/net/etherdevice.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/rtnl_lock.h>
#include <ktest/net_test_device.h>
#include <lib/string.h>

#include "vlan.h"
#include "vlan_test_device.h"

namespace kernel {

namespace {

struct delivery {
	net_device *dev;
	u32 priority;
	unsigned link_header_len;
	u8 link_header[18];
	sk_buff *tapped;	// what the tap holds on to while the frame goes on
};
delivery seen;

int
typed_receive(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	seen.dev = skb->dev;
	seen.priority = skb->priority;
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

// A 60-byte frame for the real device tagged with priority 1 and id 5, type 0x88b5.
sk_buff *
tagged_frame(net_device *real)
{
	sk_buff *skb = test_frame_alloc(60);
	if (!skb)
		return nullptr;
	const u8 header[18] = {0x02, 0x00, 0x5e, 0x52, 0x00, 0x02, 0x02, 0x00, 0x5e,
			       0x52, 0x00, 0x01, 0x81, 0x00, 0x20, 0x05, 0x88, 0xb5};
	memcpy(skb->data, header, sizeof header);
	skb->dev = real;
	skb->protocol = eth_type_trans(skb, real);
	return skb;
}

} // namespace

KTEST(vlan_rx, a_tagged_frame_reaches_its_device_however_the_buffer_is_held)
{
	const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x52, 0x00, 0x02};
	net_device *real = ether_sink_test_device_open("kvrr%d", mac);
	KTEST_ASSERT(real);
	net_device *vlan = test_vlan_open(real);
	KTEST_EXPECT(vlan);
	if (vlan) {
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
		sk_buff *skb = tagged_frame(real);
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

} // namespace kernel
