// The VLAN device's transmit: the tag reaches the real device's driver in the frame, with
// the priority of the egress map, whether the VLAN device wrote it into the headroom or
// the frame could not take it there (its header shared with a clone, no room in front) and
// the device layer inserted it; a clone holding the same data never sees the tag. Then the
// frames the device layer's short hand-over leaves to the VLAN device's own transmit.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <ktest/net_test_device.h>
#include <lib/string.h>

#include "vlan.h"
#include "vlan_test_device.h"

namespace kernel {

namespace {

// The devices a case opens send the case's frames alone: IPv6 off on them, as its own
// start-up (listener reports, address probes) leaves on timers that can fire in the window
// a case counts.
class no_ipv6_on_new_devices {
public:
	no_ipv6_on_new_devices() : was_(init_net.ipv6.devconf_dflt->disable_ipv6)
	{
		init_net.ipv6.devconf_dflt->disable_ipv6 = 1;
	}
	~no_ipv6_on_new_devices() { init_net.ipv6.devconf_dflt->disable_ipv6 = was_; }

private:
	s32 was_;
};

// The first 22 bytes of the last frame the capture driver was given, and its out-of-band
// tag.
u8 captured[22];
unsigned captured_len;
u16 captured_tag;

int
capture_xmit(sk_buff *skb, net_device *)
{
	captured_len = skb->len;
	captured_tag = skb->vlan_tag;
	memcpy(captured, skb->data, skb->len < sizeof captured ? skb->len : sizeof captured);
	consume_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations capture_ops = {.start_xmit = capture_xmit};

// A capture device (queue-less when queue is false) named "kvlq<n>", open, or null.
net_device *
capture_device_open(bool queue)
{
	net_device *real = alloc_netdev(0, "kvlq%d", NET_NAME_UNKNOWN,
					ether_test_link_setup<&capture_ops>);
	if (!real)
		return nullptr;
	const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x51, 0x00, 0x02};
	memcpy(real->dev_addr, mac, ETH_ALEN);
	if (!queue)
		real->tx_queue_len = 0;
	return registered_test_device_open(real);
}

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
	skb_reset_network_header(skb);
	skb->l3_off = static_cast<u16>(skb->l3_off + ETH_HLEN);
	return skb;
}

} // namespace

KTEST(vlan_xmit, the_tag_reaches_the_driver_however_the_frame_is_held)
{
	no_ipv6_on_new_devices quiet;
	net_device *real = capture_device_open(true);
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

// Where the tag goes follows the settings the device's transmit decides by, as they change:
// out of band for a real device that inserts tags (and into the frame once it no longer
// does), and with headers not reordered none on a frame that carries the device's tag
// already (and one again once they are).
KTEST(vlan_xmit, the_tag_goes_where_the_devices_settings_put_it_as_they_change)
{
	no_ipv6_on_new_devices quiet;
	net_device *real = capture_device_open(true);
	KTEST_ASSERT(real);
	real->features |= NETIF_F_HW_VLAN_CTAG_TX;
	net_device *vlan = test_vlan_open(real);
	KTEST_EXPECT(vlan);
	enum class change { none, real_stops_inserting, reorder_off, reorder_on };
	const struct {
		change before;
		bool tagged_frame;	// the frame begins with the device's own tag already
		unsigned sent_len;
		u16 oob_tag;		// the tag the driver gets out of band; 0: in the data
	} cases[] = {
		{change::none, false, 60, VLAN_TAG_PRESENT | 5},
		{change::real_stops_inserting, false, 64, 0},
		{change::reorder_off, true, 64, 0},
		{change::reorder_on, true, 68, 0},
	};
	for (const auto &c : cases) {
		if (!vlan)
			break;
		{
			rtnl_guard guard;
			if (c.before == change::real_stops_inserting) {
				real->features &= ~NETIF_F_HW_VLAN_CTAG_TX;
				netdev_features_change(real);
			} else if (c.before != change::none) {
				const u32 reorder = c.before == change::reorder_on ? VLAN_FLAG_REORDER_HDR : 0;
				KTEST_EXPECT_EQ(vlan_change_flags(vlan, reorder, VLAN_FLAG_REORDER_HDR), 0);
			}
		}
		sk_buff *skb = vlan_frame(vlan, frame_kind::plain, 0);
		KTEST_ASSERT(skb);
		if (c.tagged_frame) {
			// As the tagging header operation builds it: the tag behind the addresses.
			u8 *front = skb_push(skb, VLAN_HLEN);
			memmove(front, front + VLAN_HLEN, 2 * ETH_ALEN);
			const u8 tag5[4] = {0x81, 0x00, 0x00, 0x05};
			memcpy(front + 2 * ETH_ALEN, tag5, sizeof tag5);
		}
		captured_len = 0;
		captured_tag = 0xffff;
		local_bh_disable();
		(void)dev_queue_xmit(skb);
		local_bh_enable();
		KTEST_EXPECT_EQ(captured_len, c.sent_len);
		KTEST_EXPECT_EQ(captured_tag, c.oob_tag);
		const u8 tag5[4] = {0x81, 0x00, 0x00, 0x05};
		const u8 type[2] = {0x88, 0xb5};
		const unsigned tags = (c.sent_len - 60) / VLAN_HLEN;
		for (unsigned i = 0; i < tags; i++)
			KTEST_EXPECT(!memcmp(captured + 12 + i * VLAN_HLEN, tag5, sizeof tag5));
		KTEST_EXPECT(!memcmp(captured + 12 + tags * VLAN_HLEN, type, sizeof type));
	}
	test_vlan_close(vlan, real);
}

namespace {

// Where a tap on every device saw the frames sent, in order.
struct tap_sighting {
	net_device *dev;
	unsigned len;
};
tap_sighting sightings[4];
unsigned sighted;

int
sighting_tap(sk_buff *skb, net_device *dev, packet_handler *, net_device *)
{
	if (sighted < 4)
		sightings[sighted++] = {dev, skb->len};
	kfree_skb(skb);
	return 0;
}

// A queue of its own for the VLAN device, as "tc qdisc add" would give it: a packet fifo
// grafted at the root.
bool
vlan_queue_give(net_device *vlan)
{
	rtnl_guard guard;
	netdev_tx_queue *txq = netdev_get_tx_queue(vlan, 0);
	qdisc *fresh = qdisc_create_dflt(txq, &pfifo_qdisc_ops, TC_H_ROOT);
	if (!fresh)
		return false;
	dev_deactivate(vlan);
	if (qdisc *prev = dev_graft_qdisc(txq, fresh))
		qdisc_destroy(prev);
	qdisc *old = vlan->qdisc;
	fresh->refcnt++;
	vlan->qdisc = fresh;
	qdisc_destroy(old);
	dev_activate(vlan);
	return txq->qdisc == fresh;
}

} // namespace

// The frames the VLAN device's transmit in the device layer's pass must leave to its own
// transmit (a tap to see it on the VLAN device, a queue of the VLAN device's, a VLAN
// device below it, a tag already out of band) leave with the same bytes and counts; a
// real device that refuses the frame counts a drop.
KTEST(vlan_xmit, a_frame_the_short_hand_over_declines_leaves_as_it_would_through_it)
{
	no_ipv6_on_new_devices quiet;
	enum class decline { none, tap, queued, stacked, tagged, real_down };
	const u8 tag5[4] = {0x81, 0x00, 0x00, 0x05}, tag9[4] = {0x81, 0x00, 0x00, 0x09};
	const struct {
		decline why;
		unsigned sent_len;		// 0: nothing reaches the driver
		const u8 *inner;		// a second tag inside the VLAN device's, or null
	} cases[] = {
		{decline::none, 64, nullptr},     {decline::tap, 64, nullptr},
		{decline::queued, 64, nullptr},   {decline::stacked, 68, tag5},
		{decline::tagged, 68, tag9},      {decline::real_down, 0, nullptr},
	};
	packet_handler tap = {.type = ETH_P_ALL_NET, .func = sighting_tap};
	for (const auto &c : cases) {
		net_device *real = capture_device_open(c.why != decline::real_down);
		KTEST_ASSERT(real);
		net_device *vlan = test_vlan_open(real);
		net_device *upper = vlan && c.why == decline::stacked ? test_vlan_open(vlan) : nullptr;
		KTEST_EXPECT(vlan && (upper || c.why != decline::stacked));
		if (c.why == decline::queued && vlan)
			KTEST_EXPECT(vlan_queue_give(vlan));
		net_device *sender = upper ? upper : vlan;
		sk_buff *skb = sender ? vlan_frame(sender, frame_kind::plain, 0) : nullptr;
		if (skb && c.why == decline::tagged) {
			skb->vlan_tpid = cpu_to_be16(ETH_P_8021Q);
			skb->vlan_tag = VLAN_TAG_PRESENT | 9;
		}
		if (c.why == decline::tap)
			dev_add_pack(&tap);
		if (c.why == decline::real_down)
			real->flags &= ~IFF_UP;
		captured_len = 0;
		sighted = 0;
		int rc = 0;
		if (skb) {
			local_bh_disable();
			rc = dev_queue_xmit(skb);
			local_bh_enable();
		}
		real->flags |= IFF_UP;
		if (c.why == decline::tap)
			dev_remove_pack(&tap);
		KTEST_EXPECT(!dev_xmit_recursing());
		KTEST_EXPECT_EQ(rc, c.sent_len ? 0 : -ENETDOWN);
		KTEST_EXPECT_EQ(captured_len, c.sent_len);
		if (c.sent_len) {
			u8 expected[22];
			memcpy(expected, captured, 12);	// the addresses are the frame's own
			memcpy(expected + 12, tag5, 4);
			unsigned at = 16;
			if (c.inner) {
				memcpy(expected + at, c.inner, 4);
				at += 4;
			}
			expected[at] = 0x88;
			expected[at + 1] = 0xb5;
			KTEST_EXPECT(!memcmp(captured + 12, expected + 12, at + 2 - 12));
		}
		if (c.why == decline::tap) {
			KTEST_EXPECT_EQ(sighted, 2u);
			KTEST_EXPECT(sightings[0].dev == vlan && sightings[0].len == 60);
			KTEST_EXPECT(sightings[1].dev == real && sightings[1].len == 64);
		}
		net_device *const senders[] = {upper, vlan};
		for (net_device *dev : senders) {
			if (!dev)
				continue;
			const vlan_device_state *state = vlan_dev_priv(dev);
			// The length a VLAN device counts is the frame's as it took it: with
			// the tag of a VLAN device above, or one the device layer inserted.
			const bool took_tagged = dev == vlan && (upper || c.why == decline::tagged);
			KTEST_EXPECT_EQ(state->tx_packets, c.sent_len ? 1ull : 0ull);
			KTEST_EXPECT_EQ(state->tx_bytes, c.sent_len ? (took_tagged ? 64ull : 60ull) : 0ull);
			KTEST_EXPECT_EQ(state->tx_dropped, c.sent_len ? 0u : 1u);
		}
		if (upper) {
			rtnl_guard guard;
			vlan_device_unregister(upper, nullptr);
		}
		test_vlan_close(vlan, real);
	}
}

} // namespace kernel
