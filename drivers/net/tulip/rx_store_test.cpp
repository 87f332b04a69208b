// The store of sent receive copies on the board's controllers (no cable in the suite's
// run): a copy sent out of either port comes back to the port it arrived on as that
// port's next copy, renewed; no other port takes it; buffers that others hold or that
// carry state are freed; closing the port empties its store.
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/net/dev_rx.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/skbuff.h>
#include <kernel/time/timer.h>
#include <uapi/if_ether.h>
#include <uapi/if_packet.h>

#include "rx_store.h"
#include "tulip.h"
#include "tulip_test_port.h"

namespace kernel {

namespace {

// The last receive copy of the test type, held for the case to send out again.
sk_buff *held_copy;

int
hold_copy(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	if (held_copy)
		kfree_skb(held_copy);
	held_copy = skb;
	return NET_RX_SUCCESS;
}

// The next frame of len bytes received on the port, as the handler got it.
sk_buff *
copy_received(tulip_priv *tp, unsigned len)
{
	held_copy = nullptr;
	rx_complete(tp, len, len + 4, 0x0300);
	sk_buff *skb = held_copy;
	held_copy = nullptr;
	return skb;
}

// The same for a copy the reclaim may keep: one in a block the fragment cache took while
// memory was short is marked as from the reserves (and so are the next copies in that
// block), which the reclaim rightly frees.
sk_buff *
plain_copy_received(tulip_priv *tp, unsigned len)
{
	for (int tries = 0; tries < 128; tries++) {
		sk_buff *skb = copy_received(tp, len);
		if (!skb || !skb->from_reserves)
			return skb;
		kfree_skb(skb);
	}
	return nullptr;
}

unsigned
kept(const tulip_priv *tp)
{
	irq_guard irqs_off;
	return tp->rx_store.in - tp->rx_store.out;
}

// The oldest buffer in the port's store (null: none).
const sk_buff *
oldest_kept(const tulip_priv *tp)
{
	irq_guard irqs_off;
	if (tp->rx_store.in == tp->rx_store.out)
		return nullptr;
	return tp->rx_store.kept[tp->rx_store.out % TULIP_RX_STORE_SLOTS];
}

// Sends a received buffer out of port out, link header and all, and waits in board time
// (the reap timer reclaims a tick later) until its ring is reclaimed: whether the driver
// took it.
bool
send_back(const tulip_port_up &out, sk_buff *skb)
{
	skb_push(skb, ETH_HLEN);
	skb->dev = out.dev;
	const bool taken = tulip_transmit(skb, out.dev) == 0;
	const tulip_priv *tp = out.tp;
	for (int waits = 0; waits < 20 && tp->dirty_tx != tp->cur_tx; waits++)
		msleep(10);
	return taken && tp->dirty_tx == tp->cur_tx;
}

int owner_released;

void
count_owner_release(sk_buff *)
{
	owner_released++;
}

} // namespace

KTEST(tulip, a_sent_receive_copy_serves_its_ports_next_copy_as_a_fresh_buffer)
{
	tulip_priv *tp = nullptr;
	{
		tulip_port_up up("eth0");
		KTEST_ASSERT(up.dev);
		tp = up.tp;
		const type_handlers handler(up.dev, &test_type, 1, hold_copy);
		KTEST_ASSERT_EQ(kept(up.tp), 0u);
		sk_buff *skb = plain_copy_received(up.tp, 60);
		KTEST_ASSERT(skb);
		// What the layers above wrote into the head must not reach the next frame.
		skb->mark = 7;
		skb->priority = 3;
		skb->stamp = 12345;
		skb->packet_type = PACKET_OTHERHOST;
		memset(skb->control_block, 0x5a, sizeof skb->control_block);
		skb_shinfo(skb)->gso_size = 100;
		// A zero-copy record without its mark is whatever the memory held before: it
		// must not keep a buffer from the store.
		static char stale;
		skb_shinfo(skb)->zerocopy_record = &stale;
		u8 *const head = skb->head;
		// What the reclaim asks of a buffer it keeps, so that a failure below says why.
		KTEST_EXPECT_EQ(skb->arrival_ifindex, up.dev->ifindex);
		KTEST_EXPECT_EQ(atomic_read(&skb->refs), 1);
		KTEST_EXPECT_EQ(unsigned(skb->head_in_page), 1u);
		KTEST_EXPECT_EQ(unsigned(skb->data_shared), 0u);
		KTEST_EXPECT(!skb->sock && !skb->dst_ref && !skb->owner_release);
		KTEST_EXPECT(send_back(up, skb));
		KTEST_EXPECT_EQ(kept(up.tp), 1u);
		KTEST_EXPECT(oldest_kept(up.tp) == skb);

		skb = copy_received(up.tp, 60);
		KTEST_ASSERT(skb);
		KTEST_EXPECT(skb->head == head);
		KTEST_EXPECT_EQ(kept(up.tp), 0u);
		KTEST_EXPECT(skb->data == head + NET_SKB_PAD + 2 + ETH_HLEN);
		KTEST_EXPECT_EQ(skb->len, 60u - ETH_HLEN);
		KTEST_EXPECT_EQ(skb->mark, 0u);
		KTEST_EXPECT_EQ(skb->priority, 0u);
		KTEST_EXPECT_EQ(skb->stamp, 0);
		KTEST_EXPECT_EQ(skb->packet_type, unsigned(PACKET_HOST));
		KTEST_EXPECT_EQ(skb->control_block[0], 0);
		KTEST_EXPECT_EQ(skb_shinfo(skb)->gso_size, 0u);
		KTEST_EXPECT(skb->dev == up.dev && !skb->sock && !skb->dst_ref);
		KTEST_EXPECT_EQ(atomic_read(&skb->refs), 1);
		KTEST_EXPECT_EQ(atomic_read(&skb_shinfo(skb)->data_refs), 1);

		// A frame too long for the kept buffer gets a new one and leaves it kept.
		KTEST_EXPECT(send_back(up, skb));
		KTEST_EXPECT_EQ(kept(up.tp), 1u);
		skb = copy_received(up.tp, 1000);
		KTEST_ASSERT(skb);
		KTEST_EXPECT(skb->head != head);
		KTEST_EXPECT_EQ(skb->len, 1000u - ETH_HLEN);
		KTEST_EXPECT_EQ(kept(up.tp), 1u);
		kfree_skb(skb);
	}
	// Closing the port emptied its store and took it off the list.
	KTEST_EXPECT_EQ(kept(tp), 0u);
	for (const tulip_rx_store_port &port : tulip_rx_store_ports)
		KTEST_EXPECT(port.store != &tp->rx_store);
}

// Forwarding: a copy that came in on eth0 and left through eth1 goes to eth0's store,
// which eth1's copies do not touch.
KTEST(tulip, a_copy_sent_through_the_other_port_stays_with_the_port_it_arrived_on)
{
	tulip_port_up in("eth0");
	tulip_port_up out("eth1");
	KTEST_ASSERT(in.dev && out.dev);
	const type_handlers in_handler(in.dev, &test_type, 1, hold_copy);
	const type_handlers out_handler(out.dev, &test_type, 1, hold_copy);
	KTEST_ASSERT_EQ(kept(in.tp), 0u);
	KTEST_ASSERT_EQ(kept(out.tp), 0u);
	sk_buff *skb = plain_copy_received(in.tp, 60);
	KTEST_ASSERT(skb);
	u8 *const head = skb->head;
	KTEST_EXPECT(send_back(out, skb));
	KTEST_EXPECT_EQ(kept(in.tp), 1u);
	KTEST_EXPECT_EQ(kept(out.tp), 0u);

	sk_buff *other = copy_received(out.tp, 60);
	KTEST_ASSERT(other);
	KTEST_EXPECT(other->head != head);
	KTEST_EXPECT_EQ(kept(in.tp), 1u);
	kfree_skb(other);

	skb = copy_received(in.tp, 60);
	KTEST_ASSERT(skb);
	KTEST_EXPECT(skb->head == head);
	KTEST_EXPECT_EQ(kept(in.tp), 0u);
	kfree_skb(skb);
}

KTEST(tulip, sent_buffers_that_others_hold_or_that_carry_state_are_freed_not_kept)
{
	tulip_port_up up("eth0");
	KTEST_ASSERT(up.dev);
	const type_handlers handler(up.dev, &test_type, 1, hold_copy);
	enum { kmalloc_area, cloned, extra_reference, owner, borrowed_route, arrived_on_no_port };
	const int kinds[] = {kmalloc_area, cloned, extra_reference, owner, borrowed_route,
			     arrived_on_no_port};
	for (const int kind : kinds) {
		KTEST_ASSERT_EQ(kept(up.tp), 0u);
		sk_buff *other = nullptr;
		owner_released = 0;
		sk_buff *skb = kind == kmalloc_area ? test_frame(up.dev, 60)
						    : plain_copy_received(up.tp, 60);
		KTEST_ASSERT(skb);
		if (kind == kmalloc_area)
			skb_pull(skb, ETH_HLEN);
		else if (kind == cloned)
			other = skb_clone(skb, GFP_KERNEL);
		else if (kind == extra_reference)
			other = skb_get(skb);
		else if (kind == owner)
			skb->owner_release = count_owner_release;
		else if (kind == borrowed_route)
			skb->dst_ref = 1;	// borrowed: nothing to put, but not a fresh head
		else
			skb->arrival_ifindex = 0;
		if (kind == cloned || kind == extra_reference)
			KTEST_ASSERT(other);
		KTEST_EXPECT(send_back(up, skb));
		// A kind kept names itself in the failure.
		if (kept(up.tp))
			KTEST_EXPECT_EQ(kind, 1000 + kind);
		KTEST_EXPECT_EQ(owner_released, kind == owner ? 1 : 0);
		if (other)
			kfree_skb(other);
		if (kept(up.tp))
			break;
	}
}

} // namespace kernel
