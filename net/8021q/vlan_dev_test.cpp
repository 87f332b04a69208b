// The VLAN device's transmit: the tag reaches the real device's driver in the frame, with
// the priority of the egress map, whether the VLAN device wrote it into the headroom or
// the frame could not take it there (its header shared with a clone, no room in front) and
// the device layer inserted it; a clone holding the same data never sees the tag.
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/net/dev_tx.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/rtnl_lock.h>
#include <ktest/net_test_device.h>
#include <lib/string.h>

#include "vlan.h"
#include "vlan_test_device.h"

namespace kernel {

namespace {

// The first 18 bytes of the last frame the capture driver was given.
u8 captured[18];
unsigned captured_len;

int
capture_xmit(sk_buff *skb, net_device *)
{
	captured_len = skb->len;
	memcpy(captured, skb->data, skb->len < sizeof captured ? skb->len : sizeof captured);
	consume_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations capture_ops = {.start_xmit = capture_xmit};

enum class frame_kind { plain, header_cloned, no_headroom };

// A 60-byte frame from the VLAN device, its type 0x88b5, with the given priority.
sk_buff *
vlan_frame(net_device *vlan, frame_kind kind, u32 priority)
{
	const unsigned headroom = kind == frame_kind::no_headroom ? 2 : 32;
	sk_buff *skb = alloc_skb(headroom + 60, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, headroom);
	u8 *data = skb_put(skb, 60);
	memset(data, 0, 60);
	const u8 header[14] = {0x02, 0x00, 0x5e, 0x51, 0x00, 0x01, 0x02, 0x00,
			       0x5e, 0x51, 0x00, 0x02, 0x88, 0xb5};
	memcpy(data, header, sizeof header);
	skb->dev = vlan;
	skb->priority = priority;
	skb->protocol = 0xb588;
	return skb;
}

} // namespace

KTEST(vlan_xmit, the_tag_reaches_the_driver_however_the_frame_is_held)
{
	net_device *real = alloc_netdev(0, "kvlr%d", NET_NAME_UNKNOWN,
					ether_test_link_setup<&capture_ops>);
	KTEST_ASSERT(real);
	const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x51, 0x00, 0x02};
	memcpy(real->dev_addr, mac, ETH_ALEN);
	real = registered_test_device_open(real);
	KTEST_ASSERT(real);
	net_device *vlan = test_vlan_open(real);
	KTEST_EXPECT(vlan);
	if (vlan) {
		rtnl_guard guard;
		KTEST_EXPECT_EQ(vlan_set_egress_priority(vlan, 5, 3), 0);
	}
	const struct {
		frame_kind kind;
		u32 priority;
		u8 tci_high;	// priority bits over the id's high bits
	} cases[] = {
		{frame_kind::plain, 0, 0x00},
		{frame_kind::plain, 5, 0x60},
		{frame_kind::plain, 21, 0x00},		// chain 5, no mapping of its own
		{frame_kind::header_cloned, 5, 0x60},
		{frame_kind::no_headroom, 5, 0x60},
	};
	for (const auto &c : cases) {
		if (!vlan)
			break;
		sk_buff *skb = vlan_frame(vlan, c.kind, c.priority);
		KTEST_ASSERT(skb);
		sk_buff *clone = c.kind == frame_kind::header_cloned ? skb_clone(skb, GFP_KERNEL)
								    : nullptr;
		captured_len = 0;
		local_bh_disable();
		(void)dev_queue_xmit(skb);
		local_bh_enable();
		const u8 expected[18] = {0x02, 0x00, 0x5e, 0x51, 0x00, 0x01, 0x02, 0x00, 0x5e,
					 0x51, 0x00, 0x02, 0x81, 0x00, c.tci_high, 0x05, 0x88, 0xb5};
		KTEST_EXPECT_EQ(captured_len, 64u);
		KTEST_EXPECT(!memcmp(captured, expected, sizeof expected));
		if (clone) {
			// The clone's view of the shared data is the untagged header it was made with.
			KTEST_EXPECT_EQ(clone->len, 60u);
			KTEST_EXPECT(!memcmp(clone->data, expected, 12));
			KTEST_EXPECT(clone->data[12] == 0x88 && clone->data[13] == 0xb5);
			kfree_skb(clone);
		}
	}
	KTEST_EXPECT(vlan && vlan_dev_priv(vlan)->tx_packets == 5);
	test_vlan_close(vlan, real);
}

} // namespace kernel
