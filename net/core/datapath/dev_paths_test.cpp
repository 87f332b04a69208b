// The packet paths from a driver's side: a test device whose driver records what it is
// given (or refuses it while busy) and a handler that records what it receives. Devices are
// "brought up" by setting their running bits and activating their queues directly, without
// the open path. Every case frees what it made.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/core/net.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/sched/preempt.h>
#include <kernel/time/delay.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <ktest/net_test_device.h>

namespace kernel {

namespace {

constexpr u16 test_type = 0x88b5;	// the local experimental Ethernet type

struct driver_state {
	int sent;
	u32 first_mark;
	u32 last_mark;
	bool busy;
	int depth;		// nested transmissions made by the looping driver
};
driver_state drv;

int
recording_xmit(sk_buff *skb, net_device *)
{
	if (drv.busy)
		return NETDEV_TX_BUSY;
	if (drv.sent++ == 0)
		drv.first_mark = skb->mark;
	drv.last_mark = skb->mark;
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

// Transmits every buffer again on its own device, as a stacked device pointing at itself.
int
looping_xmit(sk_buff *skb, net_device *)
{
	drv.depth++;
	(void)dev_queue_xmit(skb);
	return NETDEV_TX_OK;
}

const netdev_operations recording_ops = {.start_xmit = recording_xmit};
const netdev_operations looping_ops = {.start_xmit = looping_xmit};

void
test_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &recording_ops;
}

net_device *
test_device_up(unsigned long tx_queue_len, const netdev_operations *ops)
{
	drv = {};
	net_device *dev = alloc_netdev(0, "ktrx", NET_NAME_UNKNOWN, test_setup);
	if (!dev)
		return nullptr;
	dev->netdev_ops = ops;
	dev->tx_queue_len = tx_queue_len;
	test_device_start(dev);
	return dev;
}

// A frame of len bytes with an Ethernet header of the given type, for dev.
sk_buff *
frame(net_device *dev, unsigned len, u16 type, u32 mark = 0)
{
	sk_buff *skb = alloc_skb(len + NET_SKB_PAD, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, NET_SKB_PAD);
	u8 *p = skb_put(skb, len);
	memset(p, 0, len);
	memcpy(p, dev->dev_addr, ETH_ALEN);
	put_be16(type, p + 12);
	skb->dev = dev;
	skb->mark = mark;
	skb->protocol = cpu_to_be16(type);
	skb_reset_mac_header(skb);
	skb->l3_off = static_cast<u16>(skb->l2_off + ETH_HLEN);
	return skb;
}

// What the recording handlers saw, in order: 't' for the tap, 'h' for the type handler.
char seen[8];
int seen_count;

int
record(char who, sk_buff *skb)
{
	if (seen_count < int(sizeof seen) - 1)
		seen[seen_count++] = who;
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}

int
tap_rcv(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	return record('t', skb);
}

int
type_rcv(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	return record('h', skb);
}

// The receive handler of the verdict cases below: its verdict, and the device it moves
// the buffer to for RX_HANDLER_ANOTHER.
rx_handler_result handler_verdict;
net_device *handler_moves_to;
net_device *type_orig_dev;

rx_handler_result
verdict_handler(sk_buff **pskb)
{
	if (handler_verdict == RX_HANDLER_CONSUMED) {
		record('r', *pskb);
	} else if (handler_verdict == RX_HANDLER_ANOTHER) {
		(*pskb)->dev = handler_moves_to;
	}
	return handler_verdict;
}

int
bound_type_rcv(sk_buff *skb, net_device *, packet_handler *, net_device *orig_dev)
{
	type_orig_dev = orig_dev;
	return record('b', skb);
}

// Sent frames as the recording driver got them: length, the type field (bytes 12-13) and
// the 16-bit word at the offset set beforehand.
struct sent_frame {
	unsigned len;
	u16 type;
	unsigned word_at;
	u16 word;
};
sent_frame last_sent;

int
inspecting_xmit(sk_buff *skb, net_device *)
{
	last_sent.len = skb->len;
	last_sent.type = get_be16(skb->data + 12);
	if (last_sent.word_at + 2 <= skb->len)
		last_sent.word = get_be16(skb->data + last_sent.word_at);
	drv.sent++;
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations inspecting_ops = {.start_xmit = inspecting_xmit};

} // namespace

KTEST(dev_rx, backlog_takes_1001_and_drops_and_counts_the_next)
{
	net_device *dev = test_device_up(1000, &recording_ops);
	KTEST_ASSERT(dev);
	const unsigned dropped_before = softnet.dropped;
	local_bh_disable();	// the backlog must not drain while it fills
	int queued = 0;
	for (int i = 0; i < netdev_max_backlog + 1; i++)
		queued += netif_rx(frame(dev, 64, test_type)) == NET_RX_SUCCESS;
	KTEST_EXPECT_EQ(queued, netdev_max_backlog + 1);
	KTEST_EXPECT_EQ(skb_queue_len(&softnet.input_pkt_queue), 1001u);
	KTEST_EXPECT_EQ(netif_rx(frame(dev, 64, test_type)), NET_RX_DROP);
	KTEST_EXPECT_EQ(softnet.dropped, dropped_before + 1);
	KTEST_EXPECT_EQ(dev->rx_dropped, 1ul);
	backlog_flush_device(dev);
	KTEST_EXPECT_EQ(skb_queue_len(&softnet.input_pkt_queue), 0u);
	local_bh_enable();
	// A device that is not running gets nothing queued.
	dev->state &= ~(1ul << __LINK_STATE_START);
	KTEST_EXPECT_EQ(netif_rx(frame(dev, 64, test_type)), NET_RX_DROP);
	KTEST_EXPECT_EQ(dev->rx_dropped, 2ul);
	dev->state |= 1ul << __LINK_STATE_START;
	test_device_stop_free(dev);
}

KTEST(dev_rx, taps_see_a_frame_before_its_type_handler)
{
	net_device *dev = test_device_up(1000, &recording_ops);
	KTEST_ASSERT(dev);
	packet_handler tap = {.type = ETH_P_ALL_NET, .dev = dev, .func = tap_rcv};
	packet_handler handler = {.type = cpu_to_be16(test_type), .dev = nullptr, .func = type_rcv};
	dev_add_pack(&handler);
	dev_add_pack(&tap);
	seen_count = 0;
	memset(seen, 0, sizeof seen);

	local_bh_disable();
	sk_buff *skb = frame(dev, 64, test_type);
	skb->protocol = eth_type_trans(skb, dev);
	KTEST_EXPECT_EQ(netif_receive_skb(skb), NET_RX_SUCCESS);
	KTEST_EXPECT_STREQ(seen, "th");
	// Without a type handler the tap alone gets it and nothing is counted as dropped.
	dev_remove_pack(&handler);
	skb = frame(dev, 64, test_type);
	skb->protocol = eth_type_trans(skb, dev);
	KTEST_EXPECT_EQ(netif_receive_skb(skb), NET_RX_SUCCESS);
	KTEST_EXPECT_STREQ(seen, "tht");
	KTEST_EXPECT_EQ(dev->rx_dropped, 0ul);
	// With neither, the frame is a receive drop.
	dev_remove_pack(&tap);
	skb = frame(dev, 64, test_type);
	skb->protocol = eth_type_trans(skb, dev);
	KTEST_EXPECT_EQ(netif_receive_skb(skb), NET_RX_DROP);
	KTEST_EXPECT_EQ(dev->rx_dropped, 1ul);
	local_bh_enable();
	test_device_stop_free(dev);
}

// A frame with nothing for the general steps (no taps, tags or ingress discipline) goes
// the short way: every receive handler verdict must lead on as the general steps do.
KTEST(dev_rx, receive_handler_verdicts_lead_to_the_handlers_they_name)
{
	net_device *upper = test_device_up(1000, &recording_ops);
	net_device *dev = test_device_up(1000, &recording_ops);
	KTEST_ASSERT(dev && upper);
	rtnl_lock();
	KTEST_EXPECT_EQ(netdev_rx_handler_register(dev, verdict_handler, nullptr), 0);
	rtnl_unlock();
	packet_handler any = {.type = cpu_to_be16(test_type), .dev = nullptr, .func = type_rcv};
	packet_handler bound = {.type = cpu_to_be16(test_type), .dev = dev, .func = bound_type_rcv};
	dev_add_pack(&any);
	dev_add_pack(&bound);
	handler_moves_to = upper;
	const struct {
		rx_handler_result verdict;
		const char *seen;	// in the handlers' order (the last added first)
		net_device *orig_dev;
	} cases[] = {
		{RX_HANDLER_CONSUMED, "r", nullptr},
		{RX_HANDLER_PASS, "bh", dev},
		{RX_HANDLER_EXACT, "b", dev},		// the unbound handler is skipped
		{RX_HANDLER_ANOTHER, "bh", dev},	// on upper, still bound by arrival
	};
	local_bh_disable();
	for (const auto &c : cases) {
		handler_verdict = c.verdict;
		seen_count = 0;
		memset(seen, 0, sizeof seen);
		type_orig_dev = nullptr;
		sk_buff *skb = frame(dev, 64, test_type);
		skb->protocol = eth_type_trans(skb, dev);
		KTEST_EXPECT_EQ(netif_receive_skb(skb), NET_RX_SUCCESS);
		KTEST_EXPECT_STREQ(seen, c.seen);
		KTEST_EXPECT(type_orig_dev == c.orig_dev);
	}
	local_bh_enable();
	KTEST_EXPECT_EQ(dev->rx_dropped, 0ul);
	dev_remove_pack(&bound);
	dev_remove_pack(&any);
	rtnl_lock();
	netdev_rx_handler_unregister(dev);
	rtnl_unlock();
	test_device_stop_free(dev);
	test_device_stop_free(upper);
}

// What the short path must leave as the general steps do: the header offsets, the arrival
// index and the stamp when somebody wants stamps.
struct received_state {
	u16 link_header_len;
	int arrival_ifindex;
	bool stamped;
};
received_state received;

int
state_rcv(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	received = {skb->link_header_len, skb->arrival_ifindex, skb->stamp != 0};
	return record('s', skb);
}

// A plain frame (no taps, tags, discipline or receive handler) with each set of handlers
// the short path must pass on to the general delivery: none that match, several, another
// type in the same bucket, and one bound to another device.
KTEST(dev_rx, a_plain_frame_reaches_exactly_its_handlers)
{
	net_device *dev = test_device_up(1000, &recording_ops);
	net_device *other = test_device_up(1000, &recording_ops);
	KTEST_ASSERT(dev && other);
	// 0x88a5 shares 0x88b5's bucket of the type table.
	packet_handler any = {.type = cpu_to_be16(test_type), .dev = nullptr, .func = type_rcv};
	packet_handler bound = {.type = cpu_to_be16(test_type), .dev = dev, .func = bound_type_rcv};
	packet_handler elsewhere = {.type = cpu_to_be16(test_type), .dev = other, .func = tap_rcv};
	packet_handler neighbour_type = {.type = cpu_to_be16(0x88a5), .dev = nullptr,
					 .func = tap_rcv};
	packet_handler stamp = {.type = cpu_to_be16(test_type), .dev = nullptr, .func = state_rcv};
	const struct {
		packet_handler *handlers[3];
		const char *seen;
		int result;
		unsigned long dropped;
	} cases[] = {
		{{&any}, "h", NET_RX_SUCCESS, 0},
		{{&any, &bound}, "bh", NET_RX_SUCCESS, 0},
		// Handlers are walked last added first; others of the bucket between them.
		{{&any, &neighbour_type, &bound}, "bh", NET_RX_SUCCESS, 0},
		{{&bound, &elsewhere, &any}, "hb", NET_RX_SUCCESS, 0},
		{{&neighbour_type, &elsewhere}, "", NET_RX_DROP, 1},
		{{&elsewhere, &neighbour_type, &bound}, "b", NET_RX_SUCCESS, 0},
	};
	local_bh_disable();
	for (const auto &c : cases) {
		for (packet_handler *pt : c.handlers)
			if (pt)
				dev_add_pack(pt);
		seen_count = 0;
		memset(seen, 0, sizeof seen);
		const unsigned long dropped = dev->rx_dropped;
		sk_buff *skb = frame(dev, 64, test_type);
		skb->protocol = eth_type_trans(skb, dev);
		KTEST_EXPECT_EQ(netif_receive_skb(skb), c.result);
		KTEST_EXPECT_STREQ(seen, c.seen);
		KTEST_EXPECT_EQ(dev->rx_dropped - dropped, c.dropped);
		for (packet_handler *pt : c.handlers)
			if (pt)
				__dev_remove_pack(pt);
	}
	// The sole handler sees the state the general steps leave, stamp included.
	dev_add_pack(&stamp);
	for (int stamping = 0; stamping < 2; stamping++) {
		if (stamping)
			net_enable_timestamp();
		received = {};
		sk_buff *skb = frame(dev, 64, test_type);
		skb->protocol = eth_type_trans(skb, dev);
		KTEST_EXPECT_EQ(netif_receive_skb(skb), NET_RX_SUCCESS);
		KTEST_EXPECT_EQ(received.link_header_len, u16(ETH_HLEN));
		KTEST_EXPECT_EQ(received.arrival_ifindex, dev->ifindex);
		KTEST_EXPECT_EQ(received.stamped, stamping == 1);
		if (stamping)
			net_disable_timestamp();
	}
	__dev_remove_pack(&stamp);
	local_bh_enable();
	synchronize_net();
	test_device_stop_free(other);
	test_device_stop_free(dev);
}

int
outer_type_rcv(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	return record('o', skb);
}

// Either VLAN type (and only they) takes a frame out of the short round to have its tag
// stripped: with no VLAN device, the inner type's handler gets it; a type one off from
// either goes to its own handler.
KTEST(dev_rx, only_the_vlan_types_are_untagged_before_delivery)
{
	net_device *dev = test_device_up(1000, &recording_ops);
	KTEST_ASSERT(dev);
	const struct {
		u16 outer;
		const char *seen;
	} cases[] = {
		{ETH_P_8021Q, "h"}, {ETH_P_8021AD, "h"}, {ETH_P_8021Q + 1, "o"},
		{ETH_P_8021AD + 1, "o"}, {ETH_P_8021Q ^ 0x0100, "o"}, {ETH_P_8021AD ^ 0x8000, "o"},
	};
	packet_handler inner = {.type = cpu_to_be16(test_type), .dev = nullptr, .func = type_rcv};
	local_bh_disable();
	dev_add_pack(&inner);
	for (const auto &c : cases) {
		packet_handler outer = {.type = cpu_to_be16(c.outer), .dev = nullptr,
					.func = outer_type_rcv};
		dev_add_pack(&outer);
		seen_count = 0;
		memset(seen, 0, sizeof seen);
		sk_buff *skb = frame(dev, 64, c.outer);
		put_be16(5, skb->data + ETH_HLEN);
		put_be16(test_type, skb->data + ETH_HLEN + 2);
		skb->protocol = eth_type_trans(skb, dev);
		KTEST_EXPECT_EQ(netif_receive_skb(skb), NET_RX_SUCCESS);
		KTEST_EXPECT_STREQ(seen, c.seen);
		__dev_remove_pack(&outer);
	}
	__dev_remove_pack(&inner);
	local_bh_enable();
	synchronize_net();
	test_device_stop_free(dev);
}

KTEST(dev_rx, loopback_counts_what_the_backlog_took)
{
	net_device *lo = init_net.loopback_dev;
	const unsigned long state = lo->state;
	lo->state |= 1ul << __LINK_STATE_START;
	link_stats64 before = {}, after = {};
	dev_get_stats(lo, &before);
	local_bh_disable();
	KTEST_EXPECT_EQ(lo->netdev_ops->start_xmit(frame(lo, 100, test_type), lo), NETDEV_TX_OK);
	dev_get_stats(lo, &after);
	KTEST_EXPECT_EQ(after.rx_bytes - before.rx_bytes, 86ull);
	KTEST_EXPECT_EQ(after.tx_bytes - before.tx_bytes, 86ull);
	KTEST_EXPECT_EQ(after.rx_packets - before.rx_packets, 1ull);
	KTEST_EXPECT_EQ(after.tx_packets - before.tx_packets, 1ull);
	// A buffer the backlog refuses (the device is not running) is not counted.
	lo->state = state & ~(1ul << __LINK_STATE_START);
	KTEST_EXPECT_EQ(lo->netdev_ops->start_xmit(frame(lo, 100, test_type), lo), NETDEV_TX_OK);
	dev_get_stats(lo, &before);
	KTEST_EXPECT_EQ(before.rx_packets, after.rx_packets);
	backlog_flush_device(lo);
	local_bh_enable();
	lo->state = state;
}

KTEST(dev_tx, a_busy_driver_gets_the_requeued_packet_first)
{
	net_device *dev = test_device_up(1000, &recording_ops);
	KTEST_ASSERT(dev);
	KTEST_EXPECT_STREQ(netdev_get_tx_queue(dev, 0)->qdisc->ops->id, "fq_codel");
	local_bh_disable();	// no NET_TX run in between: only the calls below drain
	drv.busy = true;
	KTEST_EXPECT_EQ(dev_queue_xmit(frame(dev, 64, test_type, 1)), NET_XMIT_SUCCESS);
	KTEST_EXPECT_EQ(dev_queue_xmit(frame(dev, 64, test_type, 2)), NET_XMIT_SUCCESS);
	KTEST_EXPECT_EQ(drv.sent, 0);
	drv.busy = false;
	KTEST_EXPECT_EQ(dev_queue_xmit(frame(dev, 64, test_type, 3)), NET_XMIT_SUCCESS);
	KTEST_EXPECT(drv.sent >= 1);
	KTEST_EXPECT_EQ(drv.first_mark, 1u);
	local_bh_enable();
	// The transmit softirq sends what is left, maybe from ksoftirqd.
	for (int i = 0; i < 100 && drv.sent < 3; i++)
		msleep(10);
	KTEST_EXPECT_EQ(drv.sent, 3);
	KTEST_EXPECT_EQ(drv.last_mark, 3u);
	test_device_stop_free(dev);
}

// An idle discipline hands a frame the device takes as it is straight to the driver; what
// the device cannot take as it is (a tag to insert, a checksum to fill) and the taps must
// still be seen to.
KTEST(dev_tx, the_idle_bypass_leaves_no_step_undone)
{
	net_device *dev = test_device_up(1000, &inspecting_ops);
	KTEST_ASSERT(dev);
	KTEST_EXPECT(netdev_get_tx_queue(dev, 0)->qdisc->flags & TCQ_F_CAN_BYPASS);
	dev->features &= ~(NETIF_F_ALL_CSUM | NETIF_F_HW_VLAN_CTAG_TX);
	packet_handler tap = {.type = ETH_P_ALL_NET, .dev = dev, .func = tap_rcv};
	local_bh_disable();

	// A plain frame as it is, seen by a tap.
	dev_add_pack(&tap);
	seen_count = 0;
	memset(seen, 0, sizeof seen);
	last_sent = {};
	KTEST_EXPECT_EQ(dev_queue_xmit(frame(dev, 64, test_type)), NET_XMIT_SUCCESS);
	KTEST_EXPECT_EQ(drv.sent, 1);
	KTEST_EXPECT_EQ(last_sent.len, 64u);
	KTEST_EXPECT_STREQ(seen, "t");
	dev_remove_pack(&tap);

	// A tag the device cannot insert goes into the frame.
	sk_buff *skb = frame(dev, 64, test_type);
	skb->vlan_tpid = cpu_to_be16(ETH_P_8021Q);
	skb->vlan_tag = VLAN_TAG_PRESENT | 5;
	last_sent = {.word_at = 14};
	KTEST_EXPECT_EQ(dev_queue_xmit(skb), NET_XMIT_SUCCESS);
	KTEST_EXPECT_EQ(drv.sent, 2);
	KTEST_EXPECT_EQ(last_sent.len, 68u);
	KTEST_EXPECT_EQ(last_sent.type, ETH_P_8021Q);
	KTEST_EXPECT_EQ(last_sent.word, 5u);

	// A partial checksum is completed: the sum of a zeroed range is all ones.
	skb = frame(dev, 64, test_type);
	skb->ip_summed = CSUM_PARTIAL;
	skb->partial.csum_from = static_cast<u16>(skb->l2_off + 20);
	skb->partial.csum_at = 6;
	last_sent = {.word_at = 26};
	KTEST_EXPECT_EQ(dev_queue_xmit(skb), NET_XMIT_SUCCESS);
	KTEST_EXPECT_EQ(drv.sent, 3);
	KTEST_EXPECT_EQ(last_sent.word, 0xffffu);
	KTEST_EXPECT_EQ(netdev_get_tx_queue(dev, 0)->qdisc->bstats.packets, 3u);

	// A plain frame stamps the queue's last transmit and leaves its lock free.
	netdev_tx_queue *txq = netdev_get_tx_queue(dev, 0);
	txq->trans_start = jiffies - 100;
	KTEST_EXPECT_EQ(dev_queue_xmit(frame(dev, 64, test_type)), NET_XMIT_SUCCESS);
	KTEST_EXPECT_EQ(drv.sent, 4);
	KTEST_EXPECT(time_after_eq(txq->trans_start, jiffies - 1));
	KTEST_EXPECT_EQ(txq->xmit_lock_owner, -1);

	// A queue the driver stopped keeps the frame in the discipline until it is woken.
	netif_stop_queue(dev);
	KTEST_EXPECT_EQ(dev_queue_xmit(frame(dev, 64, test_type)), NET_XMIT_SUCCESS);
	KTEST_EXPECT_EQ(drv.sent, 4);
	KTEST_EXPECT_EQ(qdisc_qlen(txq->qdisc), 1u);
	netif_wake_queue(dev);
	local_bh_enable();
	// The transmit softirq sends it, maybe from ksoftirqd.
	for (int i = 0; i < 100 && drv.sent < 5; i++)
		msleep(10);
	KTEST_EXPECT_EQ(drv.sent, 5);

	// Sent with bottom halves on, a plain frame and one with a checksum to fill go the same
	// ways and leave them on; so does a frame sent while this processor holds the queue's
	// lock (a driver's own section), which keeps its holder.
	const struct {
		bool partial, bh_off, locked;
	} rows[] = {{false, false, false}, {true, false, false}, {false, true, true},
		    {true, true, true}};
	const u32 count = preempt_count();
	int sent = drv.sent;
	for (const auto &r : rows) {
		skb = frame(dev, 64, test_type);
		if (r.partial) {
			skb->ip_summed = CSUM_PARTIAL;
			skb->partial.csum_from = static_cast<u16>(skb->l2_off + 20);
			skb->partial.csum_at = 6;
		}
		last_sent = {.word_at = 26};
		const auto send = [&] {
			if (r.locked)
				txq->xmit_lock_owner = 0;
			KTEST_EXPECT_EQ(dev_queue_xmit(skb), NET_XMIT_SUCCESS);
			KTEST_EXPECT_EQ(drv.sent, ++sent);
			KTEST_EXPECT_EQ(last_sent.word, r.partial ? 0xffffu : 0u);
			KTEST_EXPECT_EQ(txq->xmit_lock_owner, r.locked ? 0 : -1);
			txq->xmit_lock_owner = -1;
		};
		if (r.bh_off) {
			bh_guard bh;
			send();
		} else {
			send();
		}
		KTEST_EXPECT_EQ(preempt_count(), count);
		KTEST_EXPECT_EQ(qdisc_qlen(txq->qdisc), 0u);
	}
	test_device_stop_free(dev);
}

KTEST(dev_tx, noqueue_recursion_stops_at_the_twelfth_call)
{
	net_device *dev = test_device_up(0, &looping_ops);
	KTEST_ASSERT(dev);
	KTEST_EXPECT(netdev_get_tx_queue(dev, 0)->qdisc == &noqueue_qdisc);
	dev->features |= NETIF_F_LLTX;	// only the recursion count can stop the loop
	msleep(5001);			// a fresh rate-limit interval for the message
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(dev_queue_xmit(frame(dev, 64, test_type)), NETDEV_TX_OK);
	KTEST_EXPECT_EQ(drv.depth, 11);
	KTEST_EXPECT(ktest_logged_since(mark, "Dead loop on virtual device ktrx, fix it urgently!"));
	KTEST_EXPECT_EQ(dev->tx_dropped, 1ul);
	// A device that is down refuses at once.
	dev->flags &= ~IFF_UP;
	KTEST_EXPECT_EQ(dev_queue_xmit(frame(dev, 64, test_type)), -ENETDOWN);
	KTEST_EXPECT_EQ(dev->tx_dropped, 2ul);
	test_device_stop_free(dev);
}

namespace {
int batch_released;
void
count_batch_release(sk_buff *)
{
	batch_released++;
}
} // namespace

// A driver's batch of interrupt-time frees: a buffer held elsewhere only loses the
// batch's reference, and the others are freed when the transmit softirq runs, not before.
KTEST(dev_tx, an_interrupt_time_free_batch_frees_each_last_reference_in_the_softirq)
{
	batch_released = 0;
	sk_buff *skbs[3] = {};
	for (sk_buff *&skb : skbs) {
		skb = alloc_skb(64, GFP_KERNEL);
		KTEST_EXPECT(skb);
		if (skb)
			skb->owner_release = count_batch_release;
	}
	if (!skbs[0] || !skbs[1] || !skbs[2]) {
		for (sk_buff *skb : skbs)
			kfree_skb(skb);
		return;
	}
	skb_get(skbs[1]);
	local_bh_disable();
	{
		irq_guard guard;
		skb_irq_free_batch batch;
		skb_irq_free_batch_flush(batch);	// an empty batch: nothing queued
		for (sk_buff *skb : skbs)
			skb_irq_free_batch_add(batch, skb, SKB_REASON_CONSUMED);
		skb_irq_free_batch_flush(batch);
		KTEST_EXPECT(!batch.head);
	}
	KTEST_EXPECT_EQ(batch_released, 0);
	KTEST_EXPECT_EQ(atomic_read(&skbs[1]->refs), 1);
	local_bh_enable();
	KTEST_EXPECT_EQ(batch_released, 2);
	kfree_skb(skbs[1]);
	KTEST_EXPECT_EQ(batch_released, 3);
}

// A device without a discipline hands a frame straight to its driver; a tap, a stopped
// queue, a tag to insert and a busy driver each still get their step, and a plain frame
// sent with bottom halves on arrives the same way.
KTEST(dev_tx, a_queueless_device_leaves_no_step_undone)
{
	net_device *dev = test_device_up(0, &recording_ops);
	KTEST_ASSERT(dev);
	KTEST_EXPECT(netdev_get_tx_queue(dev, 0)->qdisc == &noqueue_qdisc);
	dev->features |= NETIF_F_LLTX;
	dev->features &= ~NETIF_F_HW_VLAN_CTAG_TX;
	packet_handler tap = {.type = ETH_P_ALL_NET, .dev = dev, .func = tap_rcv};
	netdev_tx_queue *txq = netdev_get_tx_queue(dev, 0);
	msleep(5001);		// a fresh rate-limit interval for the messages

	// Bottom halves on, then off: the driver gets the frame either way.
	KTEST_EXPECT_EQ(dev_queue_xmit(frame(dev, 64, test_type, 1)), NETDEV_TX_OK);
	local_bh_disable();
	KTEST_EXPECT_EQ(dev_queue_xmit(frame(dev, 64, test_type, 2)), NETDEV_TX_OK);
	KTEST_EXPECT_EQ(drv.sent, 2);
	KTEST_EXPECT_EQ(drv.last_mark, 2u);

	// A tap sees what is sent.
	dev_add_pack(&tap);
	seen_count = 0;
	memset(seen, 0, sizeof seen);
	KTEST_EXPECT_EQ(dev_queue_xmit(frame(dev, 64, test_type, 3)), NETDEV_TX_OK);
	KTEST_EXPECT_STREQ(seen, "t");
	KTEST_EXPECT_EQ(drv.sent, 3);
	dev_remove_pack(&tap);

	// A tag the device cannot insert goes into the frame first.
	dev->netdev_ops = &inspecting_ops;
	sk_buff *skb = frame(dev, 64, test_type);
	skb->vlan_tpid = cpu_to_be16(ETH_P_8021Q);
	skb->vlan_tag = VLAN_TAG_PRESENT | 5;
	last_sent = {.word_at = 14};
	KTEST_EXPECT_EQ(dev_queue_xmit(skb), NETDEV_TX_OK);
	KTEST_EXPECT_EQ(last_sent.len, 68u);
	KTEST_EXPECT_EQ(last_sent.type, ETH_P_8021Q);
	KTEST_EXPECT_EQ(last_sent.word, 5u);
	dev->netdev_ops = &recording_ops;

	// A stopped queue, then a busy driver: neither can queue, so the frame is dropped.
	const struct {
		bool stopped, busy;
	} refusals[] = {{true, false}, {false, true}};
	unsigned long dropped = dev->tx_dropped;
	for (const auto &r : refusals) {
		if (r.stopped)
			txq->state |= __QUEUE_STATE_DRV_XOFF;
		drv.busy = r.busy;
		const u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(dev_queue_xmit(frame(dev, 64, test_type)), -ENETDOWN);
		KTEST_EXPECT(ktest_logged_since(mark, "Virtual device ktrx asks to queue packet!"));
		KTEST_EXPECT_EQ(dev->tx_dropped, ++dropped);
		txq->state &= ~static_cast<unsigned long>(__QUEUE_STATE_DRV_XOFF);
		drv.busy = false;
	}
	KTEST_EXPECT_EQ(drv.sent, 4);	// the tagged frame counted by the inspecting driver
	KTEST_EXPECT(!dev_xmit_recursing());
	local_bh_enable();
	test_device_stop_free(dev);
}

KTEST(net_utils, ratelimit_allows_ten_then_waits_five_seconds)
{
	msleep(5001);
	int allowed = 0;
	for (int i = 0; i < 11; i++)
		allowed += net_ratelimit() != 0;
	KTEST_EXPECT_EQ(allowed, 10);
	msleep(4000);
	KTEST_EXPECT_EQ(net_ratelimit(), 0);
	msleep(1001);
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT(net_ratelimit() != 0);
	KTEST_EXPECT(ktest_logged_since(mark, "net_ratelimit: 2 callbacks suppressed"));
	msleep(5001);		// leaves a fresh interval to later cases
}

} // namespace kernel
