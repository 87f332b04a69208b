// The store of sent receive copies on the board's controllers (no cable in the suite's
// run): a copy sent out of either port comes back to the port it arrived on as that
// port's next copy, renewed; no other port takes it; buffers that others hold or that
// carry state are freed; an Echo Reply sent in its request's buffer comes back too, its
// charge given back to the ICMPv6 socket; closing the port empties its store.
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/time/timer.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/netfilter.h>

#include "rx_store.h"
#include "tulip.h"
#include "tulip_echo_peer.h"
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

// The board's first Echo Reply, taken at post-routing as the output path leaves it: the
// request's own buffer, charged to the ICMPv6 socket (the suite's ports have no carrier,
// so the way on to the driver would drop it).
sk_buff *reply_taken;

u32
take_reply(const nf_hook *, sk_buff *skb, net_device *, net_device *, nf_okfn)
{
	if (reply_taken || skb->head[skb->l4_off] != ICMPV6_ECHO_REPLY)
		return NF_ACCEPT;
	reply_taken = skb;
	return NF_STOLEN;
}

nf_hook reply_taker = {
	.hook = take_reply,
	.pf = NFPROTO_IPV6,
	.hooknum = NF_INET_POST_ROUTING,
	.priority = NF_IP_PRI_FIRST,
};

// The peer's Echo Request completed on the port's ring and polled.
void
echo_request_received(tulip_priv *tp)
{
	const unsigned slot = tp->cur_rx % RX_RING_SIZE;
	echo_frame_fill(static_cast<u8 *>(kernel_uncached(tp->rx_buffers[slot].skb->data)),
			tp->dev);
	tp->rx_ring[slot].status = ((echo_frame_len + 4) << 16) | 0x0300;
	napi_schedule(&tp->napi);
	msleep(20);
}

// A buffer's head and shared block as a receive leaves them, but for where its area lies,
// how large it is and when it came (earlier cases may have left time stamps on). The
// shared block up to its count of heads: beyond it, the zero-copy record and the fragments
// mean something only with the mark and the count that say so.
struct buffer_state {
	static constexpr size_t shared_bytes = __builtin_offsetof(skb_shared_block, zerocopy_record);
	// The head's last member ends before its tail padding, which nothing ever writes.
	static constexpr size_t head_bytes =
		__builtin_offsetof(sk_buff, area_class) + sizeof(sk_buff::area_class);
	alignas(sk_buff) unsigned char bytes[head_bytes + shared_bytes];

	explicit buffer_state(const sk_buff *skb)
	{
		sk_buff copy;
		memcpy(&copy, skb, sizeof copy);
		copy.next = copy.prev = nullptr;
		copy.head = copy.data = copy.tail = copy.end = nullptr;
		copy.mem_size = 0;
		copy.stamp = 0;
		memcpy(bytes, &copy, head_bytes);
		memcpy(bytes + head_bytes, skb_shinfo(skb), shared_bytes);
	}
	// The offset of the first byte that differs (in the head, then the shared block), or -1.
	int differs_at(const buffer_state &other) const
	{
		for (unsigned i = 0; i < sizeof bytes; i++)
			if (bytes[i] != other.bytes[i])
				return int(i);
		return -1;
	}
};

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

// The in-place Echo Reply is its request's receive copy with the ICMPv6 socket's charge:
// kept at the reclaim, the charge is given back as the free would give it, and the buffer
// serves the next copy exactly as a fresh one would.
KTEST(tulip, an_echo_reply_in_its_requests_buffer_is_kept_with_its_charge_given_back)
{
	tulip_port_up up("eth0");
	KTEST_ASSERT(up.dev);
	const type_handlers handler(up.dev, &test_type, 1, hold_copy);
	rtnl_lock();
	const bool ready = echo_addresses_up(up.dev);
	rtnl_unlock();
	KTEST_EXPECT(ready);
	const sock *control = init_net.ipv6.icmp_sk;
	const int charge = atomic_read(&control->wmem_alloc);
	const skb_usage before = skb_usage_now();
	sk_buff *reply = nullptr;
	if (ready && !nf_register_hook(&reply_taker)) {
		reply_taken = nullptr;
		echo_request_received(up.tp);
		reply = reply_taken;
		nf_unregister_hook(&reply_taker);
	}
	KTEST_EXPECT(reply);
	if (reply) {
		KTEST_EXPECT(reply->sock == control && reply->owner_release == sock_wfree);
		KTEST_EXPECT_EQ(atomic_read(&control->wmem_alloc), charge + int(reply->mem_size));
		KTEST_EXPECT_EQ(reply->arrival_ifindex, up.dev->ifindex);
		u8 *const head = reply->head;
		// The transmit drops the route on the way to this driver.
		skb_dst_drop(reply);
		KTEST_EXPECT(send_back(up, reply));
		KTEST_EXPECT_EQ(kept(up.tp), 1u);
		KTEST_EXPECT_EQ(atomic_read(&control->wmem_alloc), charge);

		sk_buff *renewed = copy_received(up.tp, 60);
		sk_buff *fresh = plain_copy_received(up.tp, 60);
		KTEST_ASSERT(renewed && fresh);
		KTEST_EXPECT(renewed->head == head && fresh->head != head);
		KTEST_EXPECT(renewed->data - renewed->head == fresh->data - fresh->head);
		KTEST_EXPECT(!memcmp(renewed->data, fresh->data, fresh->len));
		KTEST_EXPECT_EQ(buffer_state(renewed).differs_at(buffer_state(fresh)), -1);
		kfree_skb(renewed);
		kfree_skb(fresh);
	}
	rtnl_lock();
	echo_addresses_drop(up.dev);
	rtnl_unlock();
	const skb_usage after = skb_usage_now();
	KTEST_EXPECT_EQ(after.heads, before.heads);
	KTEST_EXPECT_EQ(after.areas, before.areas);
	KTEST_EXPECT_EQ(atomic_read(&control->wmem_alloc), charge);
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
