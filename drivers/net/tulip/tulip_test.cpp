// The driver on the board's first controller (no cable in the suite's run): what bringing
// it up programs, the completion-interrupt policy and the queue stop, the reap of a quiet
// ring, receive classification of descriptors as the controller completes them, the
// multicast hash, MII reads, the media timer's schedule and the set-up of a controller that
// was reset.
#include <asm/mm/page.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/irq/irqflags.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/ethtool.h>
#include <kernel/net/dev/dev_addr_lists.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_mcast.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/checksum.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/digest/crc32.h>
#include <lib/string.h>
#include <uapi/net/if.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/mii.h>
#include <uapi/net/sockios.h>

#include "tulip.h"
#include "tulip_test_port.h"

namespace kernel {

namespace {

u32
tx_control_flags(const tulip_priv *tp, unsigned slot)
{
	return tp->tx_ring[slot].length & 0xfe000000;
}

int delivered;
unsigned delivered_len;
const sk_buff *delivered_skb;	// compared, never used: it is freed

int
count_rcv(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	delivered++;
	delivered_len = skb->len + ETH_HLEN;
	delivered_skb = skb;
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}

// eth0 up with the frames of the test type counted (delivered, delivered_len,
// delivered_skb).
struct eth0_counted : tulip_port_up {
	packet_handler handler = {.type = u16(test_type >> 8 | (test_type & 0xff) << 8),
				  .dev = nullptr, .func = count_rcv};

	eth0_counted() : tulip_port_up("eth0")
	{
		handler.dev = dev;
		if (dev)
			dev_add_pack(&handler);
	}
	~eth0_counted()
	{
		if (dev)
			dev_remove_pack(&handler);
	}
};

} // namespace

KTEST(tulip, up_programs_rings_mask_and_station_address)
{
	tulip_port_up up("eth0");
	KTEST_ASSERT(up.dev);
	tulip_priv *tp = up.tp;
	const u8 *a = up.dev->dev_addr;
	KTEST_EXPECT_EQ(tulip_read(tp, CSR3), tp->rx_ring_dma);
	KTEST_EXPECT_EQ(tulip_read(tp, CSR4), tp->tx_ring_dma);
	KTEST_EXPECT_EQ(tp->tx_ring_dma, tp->rx_ring_dma + 2048);
	KTEST_EXPECT_EQ(tulip_read(tp, CSR7), 0x0001A451u);
	KTEST_EXPECT_EQ(tulip_read(tp, TULIP_COMET_STATION0),
			u32(a[0]) | u32(a[1]) << 8 | u32(a[2]) << 16 | u32(a[3]) << 24);
	KTEST_EXPECT_EQ(tulip_read(tp, TULIP_COMET_STATION1), u32(a[4]) | u32(a[5]) << 8);
	KTEST_EXPECT_EQ(tulip_read(tp, CSR6) & 0x2002u, 0x2002u);
	KTEST_EXPECT_EQ(tulip_read(tp, CSR18) & 1u, 1u);
	// Every receive slot holds a buffer the controller owns; the last one wraps.
	KTEST_EXPECT_EQ(tp->dirty_rx, 0u);
	KTEST_EXPECT(tp->rx_ring[0].status & DESC_OWNED);
	KTEST_EXPECT_EQ(tp->rx_ring[RX_RING_SIZE - 1].length, DESC_RING_WRAP | PKT_BUF_SZ);
	// No cable in the suite's run: the port comes up without carrier.
	KTEST_EXPECT(!netif_carrier_ok(up.dev));
	// A time-out's restart leaves no stopped cause behind, which the next interrupt would
	// take for a dead transmitter and restart it again, up to its whole budget.
	const unsigned long errors = up.dev->stats.tx_errors;
	up.dev->netdev_ops->tx_timeout(up.dev);
	KTEST_EXPECT_EQ(up.dev->stats.tx_errors, errors + 1);
	KTEST_EXPECT_EQ(tulip_read(tp, CSR5) & (TX_DIED | RX_DIED), 0u);
	KTEST_EXPECT_EQ(tulip_read(tp, CSR6) & 0x2002u, 0x2002u);
}

KTEST(tulip, completion_interrupts_at_16_and_30_and_the_queue_stops_at_30)
{
	tulip_port_up up("eth0");
	KTEST_ASSERT(up.dev);
	tulip_priv *tp = up.tp;
	netdev_tx_queue *txq = netdev_get_tx_queue(up.dev, 0);
	sk_buff *frames[TX_QUEUE_FULL + 1];
	for (sk_buff *&skb : frames) {
		skb = test_frame(up.dev, 60);
		KTEST_ASSERT(skb);
	}
	{
		// No reclaim runs while interrupts are off, so every frame stays in flight.
		irq_guard guard;
		for (unsigned n = 0; n <= TX_QUEUE_FULL; n++) {
			KTEST_EXPECT_EQ(tulip_transmit(frames[n], up.dev), 0);
			const u32 want = (n == 16 || n == 30) ? 0xE0000000u : 0x60000000u;
			if (tx_control_flags(tp, n) != want)
				KTEST_EXPECT_EQ(n, 1000u + n);	// names the frame that is wrong
			KTEST_EXPECT_EQ(netif_xmit_stopped(txq), n == 30);
		}
	}
	// The completion interrupt reclaims the lot and wakes the queue.
	msleep(10);
	KTEST_EXPECT_EQ(tp->dirty_tx, tp->cur_tx);
	KTEST_EXPECT(!netif_xmit_stopped(txq));
	// The ring's last slot always asks for an interrupt and wraps.
	KTEST_EXPECT_EQ(tp->cur_tx % TX_RING_SIZE, 31u);
	KTEST_EXPECT_EQ(tulip_transmit(test_frame(up.dev, 60), up.dev), 0);
	KTEST_EXPECT_EQ(tx_control_flags(tp, 31), 0xE2000000u);
}

KTEST(tulip, a_quiet_ring_is_reaped_without_a_completion_interrupt)
{
	tulip_port_up up("eth0");
	KTEST_ASSERT(up.dev);
	tulip_priv *tp = up.tp;
	const unsigned long errors = up.dev->stats.tx_errors + up.dev->stats.tx_packets;
	for (int i = 0; i < 3; i++)
		KTEST_EXPECT_EQ(tulip_transmit(test_frame(up.dev, 100), up.dev), 0);
	KTEST_EXPECT_EQ(tx_control_flags(tp, 2), 0x60000000u);
	KTEST_EXPECT_EQ(tp->cur_tx - tp->dirty_tx, 3u);
	msleep(30);
	KTEST_EXPECT_EQ(tp->cur_tx - tp->dirty_tx, 0u);
	// Without a cable each frame ends with carrier lost.
	KTEST_EXPECT_EQ(up.dev->stats.tx_errors + up.dev->stats.tx_packets, errors + 3);
}

KTEST(tulip, receive_descriptors_are_delivered_or_counted_by_their_status)
{
	eth0_counted up;
	KTEST_ASSERT(up.dev);
	tulip_priv *tp = up.tp;
	struct rx_case {
		const char *name;
		unsigned len;		// bytes written into the buffer
		u32 length_field;	// with the check sequence
		u32 bits;		// status bits besides the length
		bool delivered;
		int errors, length_errors, crc, fifo;
	} cases[] = {
		{"a_minimal_frame", 60, 64, 0x0300, true, 0, 0, 0, 0},
		{"the_longest_frame_in_place", 1518, 1522, 0x0300, true, 0, 0, 0, 0},
		{"one_byte_too_long", 1519, 1523, 0x0300, false, 1, 1, 0, 0},
		{"exactly_a_header", 14, 18, 0x0300, true, 0, 0, 0, 0},
		{"one_byte_short_of_a_header", 13, 17, 0x0300, false, 1, 1, 0, 0},
		{"shorter_than_a_header", 10, 14, 0x0300, false, 1, 1, 0, 0},
		{"a_length_field_below_the_crc", 0, 2, 0x0300, false, 1, 1, 0, 0},
		{"fifo_overflow", 60, 64, 0x0301, false, 1, 0, 0, 1},
		{"crc_error", 60, 64, 0x8302, false, 1, 0, 1, 0},
		{"runt", 60, 64, 0x8b00, false, 1, 1, 0, 0},
		{"descriptor_error", 60, 64, 0xc300, false, 1, 0, 0, 0},
		{"spanning_buffers", 60, 64, 0x0200, false, 0, 1, 0, 0},
		{"spanning_with_0x7fff_uncounted", 60, 64, 0x7fff, false, 0, 0, 0, 0},
	};
	for (const rx_case &c : cases) {
		const net_device_stats before = up.dev->stats;
		const int seen = delivered;
		const unsigned slot = tp->cur_rx % RX_RING_SIZE;
		rx_complete(tp, c.len, c.length_field, c.bits);
		const net_device_stats &after = up.dev->stats;
		const bool ok = (delivered - seen == (c.delivered ? 1 : 0)) &&
				(!c.delivered || delivered_len == c.len) &&
				after.rx_packets - before.rx_packets == (c.delivered ? 1u : 0u) &&
				after.rx_bytes - before.rx_bytes == (c.delivered ? c.len : 0u) &&
				int(after.rx_errors - before.rx_errors) == c.errors &&
				int(after.rx_length_errors - before.rx_length_errors) == c.length_errors &&
				int(after.rx_crc_errors - before.rx_crc_errors) == c.crc &&
				int(after.rx_fifo_errors - before.rx_fifo_errors) == c.fifo &&
				tp->cur_rx % RX_RING_SIZE == (slot + 1) % RX_RING_SIZE &&
				tp->rx_buffers[slot].skb && (tp->rx_ring[slot].status & DESC_OWNED);
		if (!ok)
			KTEST_EXPECT_STREQ(c.name, "");
	}
}

namespace {

// What the last frame of the summed test carried up: its sum and whether it matches, and
// whether its bytes are the ones the test wrote behind the link header.
struct summed_seen {
	int frames;
	u32 ip_summed;
	bool sum_matches;
	bool bytes_match;
};
summed_seen summed;

u8
summed_pattern(unsigned i)
{
	return u8(0xc5 ^ (i * 7));
}

int
note_sum(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	summed.frames++;
	summed.ip_summed = skb->ip_summed;
	summed.sum_matches = csum_fold(skb->csum) == csum_fold(csum_partial(skb->data, skb->len, 0));
	summed.bytes_match = true;
	for (unsigned i = 0; i < skb->len; i++)
		if (skb->data[i] != summed_pattern(ETH_HLEN + i))
			summed.bytes_match = false;
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}

} // namespace

// The copy sums IP frames behind their link header, to the last byte and no further (the
// words past a frame's end hold other bytes); other types go up unsummed.
KTEST(tulip, the_receive_copy_sums_ip_frames_behind_the_link_header)
{
	tulip_port_up up("eth0");
	KTEST_ASSERT(up.dev);
	tulip_priv *tp = up.tp;
	const u16 types[] = {ETH_P_IP, ETH_P_IPV6, test_type};
	const type_handlers handlers(up.dev, types, 3, note_sum);
	// Lengths around the word, the four-word and sixteen-word steps, a minimal frame and
	// the longest.
	const unsigned lengths[] = {15, 16, 17, 18, 29, 30, 31, 32, 33, 46, 47, 60, 78, 79, 80,
				    81, 82, 83, 142, 143, 144, 145, 146, 147, 1513, 1514};
	for (const u16 type : types)
		for (const unsigned len : lengths) {
			const unsigned slot = tp->cur_rx % RX_RING_SIZE;
			auto *data = static_cast<u8 *>(kernel_uncached(tp->rx_buffers[slot].skb->data));
			// Bytes past the frame that a sum reaching them would count.
			for (unsigned i = 0; i < len + 4; i++)
				data[i] = summed_pattern(i);
			memcpy(data, up.dev->dev_addr, 6);
			data[12] = u8(type >> 8);
			data[13] = u8(type);
			const int before = summed.frames;
			tp->rx_ring[slot].status = ((len + 4) << 16) | 0x0300;
			napi_schedule(&tp->napi);
			msleep(20);
			const bool ip = type != test_type;
			const bool ok = summed.frames == before + 1 &&
					summed.ip_summed == (ip ? CSUM_COMPLETE : CSUM_NONE) &&
					(!ip || summed.sum_matches) && summed.bytes_match;
			if (!ok)
				KTEST_EXPECT_EQ(u32(type) << 16 | len, 0u);	// names the frame
		}
}

namespace {

// The frames one poll carried up, held (not freed) so that no refill can reuse a head.
struct frame_seen {
	sk_buff *skb;
	u32 ip_summed;
	unsigned len;		// with the link header
};
frame_seen frames_seen[8];
int frames_seen_count;

int
hold_frame(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	if (frames_seen_count < 8) {
		frames_seen[frames_seen_count++] = {skb, skb->ip_summed, skb->len + ETH_HLEN};
		return NET_RX_SUCCESS;
	}
	frames_seen_count++;
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}

} // namespace

// One poll over frames on both sides of a lowered copy-break, with an error and a frame
// spread over buffers between them: a good frame below the break is copied (its ring
// buffer stays in the slot; an IP frame's copy is summed), one at the break or above goes
// up in its ring buffer, unsummed, and the refill puts a new one in its slot; the poll's
// counts are exact.
KTEST(tulip, frames_at_the_copy_break_go_up_in_their_ring_buffers)
{
	tulip_port_up up("eth0");
	KTEST_ASSERT(up.dev);
	tulip_priv *tp = up.tp;
	const u16 types[] = {ETH_P_IP, test_type};
	const type_handlers handlers(up.dev, types, 2, hold_frame);
	const struct {
		u16 type;
		unsigned len;
		u32 bits;
		bool good, copied;
	} cases[] = {
		{test_type, 99, 0x0300, true, true},	{test_type, 100, 0x0300, true, false},
		{ETH_P_IP, 99, 0x0300, true, true},	{ETH_P_IP, 60, 0x0302, false, false},
		{ETH_P_IP, 100, 0x0300, true, false},	{test_type, 60, 0x0200, false, false},
		{ETH_P_IP, 1514, 0x0300, true, false},	{test_type, 14, 0x0300, true, true},
	};
	constexpr unsigned n = sizeof cases / sizeof cases[0];
	const int saved_copybreak = tulip_rx_copybreak;
	tulip_rx_copybreak = 100;
	frames_seen_count = 0;
	const u32 first = tp->cur_rx;
	sk_buff *ring[n];
	unsigned long good = 0, good_bytes = 0;
	const net_device_stats before = up.dev->stats;
	local_bh_disable();
	for (unsigned i = 0; i < n; i++) {
		const unsigned slot = (first + i) % RX_RING_SIZE;
		ring[i] = tp->rx_buffers[slot].skb;
		auto *data = static_cast<u8 *>(kernel_uncached(ring[i]->data));
		for (unsigned b = 0; b < cases[i].len + 4; b++)
			data[b] = u8(b * 13);
		memcpy(data, up.dev->dev_addr, 6);
		data[12] = u8(cases[i].type >> 8);
		data[13] = u8(cases[i].type);
		good += cases[i].good;
		good_bytes += cases[i].good ? cases[i].len : 0;
	}
	for (unsigned i = 0; i < n; i++)
		tp->rx_ring[(first + i) % RX_RING_SIZE].status =
			((cases[i].len + 4) << 16) | cases[i].bits;
	napi_schedule(&tp->napi);
	local_bh_enable();	// the receive softirq polls the ring here
	msleep(20);
	tulip_rx_copybreak = saved_copybreak;

	const net_device_stats &after = up.dev->stats;
	KTEST_EXPECT_EQ(tp->cur_rx - first, n);
	KTEST_EXPECT_EQ(after.rx_packets - before.rx_packets, good);
	KTEST_EXPECT_EQ(after.rx_bytes - before.rx_bytes, good_bytes);
	KTEST_EXPECT_EQ(after.rx_errors - before.rx_errors, 1u);
	KTEST_EXPECT_EQ(after.rx_crc_errors - before.rx_crc_errors, 1u);
	KTEST_EXPECT_EQ(after.rx_length_errors - before.rx_length_errors, 1u);
	KTEST_ASSERT_EQ(frames_seen_count, int(good));
	for (unsigned i = 0, k = 0; i < n; i++) {
		const unsigned slot = (first + i) % RX_RING_SIZE;
		const bool copied = !cases[i].good || cases[i].copied;
		bool ok = tp->rx_buffers[slot].skb && (tp->rx_ring[slot].status & DESC_OWNED) &&
			  (tp->rx_buffers[slot].skb == ring[i]) == copied;
		if (cases[i].good) {
			const frame_seen &f = frames_seen[k++];
			const bool summed = cases[i].copied && cases[i].type == ETH_P_IP;
			ok = ok && f.len == cases[i].len && (f.skb == ring[i]) == !cases[i].copied &&
			     f.ip_summed == (summed ? CSUM_COMPLETE : CSUM_NONE);
		}
		if (!ok)
			KTEST_EXPECT_EQ(i, 1000u + i);	// names the frame that is wrong
	}
	for (int k = 0; k < frames_seen_count && k < 8; k++)
		kfree_skb(frames_seen[k].skb);
}

// The copy-break as the parameter may be set, beyond the good lengths on both sides: a good
// frame is copied exactly when it is shorter than the copy-break, and every one goes up.
KTEST(tulip, the_copy_break_holds_at_any_value_of_the_parameter)
{
	eth0_counted up;
	KTEST_ASSERT(up.dev);
	tulip_priv *tp = up.tp;
	const int copybreaks[] = {-1, 0, 14, 15, 1518, 1519, 100000};
	const unsigned lengths[] = {14, 15, 1517, 1518};
	const int saved_copybreak = tulip_rx_copybreak;
	for (const int copybreak : copybreaks)
		for (const unsigned len : lengths) {
			const sk_buff *ring_buffer = tp->rx_buffers[tp->cur_rx % RX_RING_SIZE].skb;
			const int seen = delivered;
			tulip_rx_copybreak = copybreak;
			rx_complete(tp, len, len + 4, 0x0300);
			tulip_rx_copybreak = saved_copybreak;
			const bool copied = delivered_skb != ring_buffer;
			if (delivered != seen + 1 || delivered_len != len ||
			    copied != (int(len) < copybreak))
				KTEST_EXPECT_EQ(u32(copybreak) << 12 | len, 0u);	// names the case
		}
}

KTEST(tulip, a_poll_with_budget_64_takes_63_frames_and_reports_64)
{
	eth0_counted up;
	KTEST_ASSERT(up.dev);
	tulip_priv *tp = up.tp;
	const int seen = delivered;
	const unsigned long packets = up.dev->stats.rx_packets, bytes = up.dev->stats.rx_bytes;
	const u32 first = tp->cur_rx;
	local_bh_disable();
	for (u32 i = 0; i < 70; i++) {
		rx_fill(tp, (first + i) % RX_RING_SIZE, 60);
		tp->rx_ring[(first + i) % RX_RING_SIZE].status = (64u << 16) | 0x0300;
	}
	// A poll that runs out of budget keeps its context scheduled: safe to call here.
	KTEST_EXPECT_EQ(tulip_poll(&tp->napi, 64), 64);
	local_bh_enable();
	KTEST_EXPECT_EQ(delivered - seen, 63);
	KTEST_EXPECT_EQ(tp->cur_rx - first, 63u);
	// The descriptor that found the budget spent is neither taken nor counted.
	KTEST_EXPECT_EQ(up.dev->stats.rx_packets - packets, 63u);
	KTEST_EXPECT_EQ(up.dev->stats.rx_bytes - bytes, 63u * 60);
	// The rest comes with the next poll.
	napi_schedule(&tp->napi);
	msleep(20);
	KTEST_EXPECT_EQ(delivered - seen, 70);
}

// Polls stopped by their budget, with frames at the copy-break among the copies so that
// the give-backs on the way refill slots: the budget's descriptor is counted but not
// taken, the slots go back at every 33rd frame (also when that is the budget's last), and
// the next polls take the rest. Every frame whose slot a give-back stops at is a copy, so
// that the budget's own give-back of an empty slot stays out of the count.
KTEST(tulip, a_poll_stopped_by_its_budget_gives_its_slots_back_at_the_marks)
{
	eth0_counted up;
	KTEST_ASSERT(up.dev);
	tulip_priv *tp = up.tp;
	const struct {
		u32 ready;
		int budget;
		u32 taken, given_back;
	} cases[] = {
		{5, 1, 0, 0}, {40, 34, 33, 33}, {40, 35, 34, 33}, {110, 100, 99, 99}, {70, 66, 65, 33},
	};
	const int saved_copybreak = tulip_rx_copybreak;
	for (unsigned c = 0; c < sizeof cases / sizeof cases[0]; c++) {
		const int seen = delivered;
		const unsigned long packets = up.dev->stats.rx_packets;
		const unsigned long bytes = up.dev->stats.rx_bytes;
		const u32 first = tp->cur_rx;
		const u32 dirty = tp->dirty_rx;
		unsigned long taken_bytes = 0;
		local_bh_disable();
		for (u32 i = 0; i < cases[c].ready; i++) {
			const unsigned slot = (first + i) % RX_RING_SIZE;
			const unsigned len = i % 3 == 1 ? 200 : 60;
			rx_fill(tp, slot, len);
			tp->rx_ring[slot].status = ((len + 4) << 16) | 0x0300;
			taken_bytes += i < cases[c].taken ? len : 0;
		}
		tulip_rx_copybreak = 100;
		// A poll that runs out of budget keeps its context scheduled: safe to call here.
		const int work = tulip_poll(&tp->napi, cases[c].budget);
		tulip_rx_copybreak = saved_copybreak;
		local_bh_enable();
		bool ok = dirty == first && work == cases[c].budget &&
			  delivered - seen == int(cases[c].taken) && tp->cur_rx - first == cases[c].taken &&
			  up.dev->stats.rx_packets - packets == cases[c].taken &&
			  up.dev->stats.rx_bytes - bytes == taken_bytes &&
			  tp->dirty_rx - first == cases[c].given_back;
		for (u32 i = 0; i < cases[c].given_back; i++) {
			const unsigned slot = (first + i) % RX_RING_SIZE;
			ok = ok && tp->rx_buffers[slot].skb && (tp->rx_ring[slot].status & DESC_OWNED);
		}
		napi_schedule(&tp->napi);
		msleep(20);
		ok = ok && delivered - seen == int(cases[c].ready) &&
		     tp->cur_rx - first == cases[c].ready && tp->dirty_rx == tp->cur_rx;
		if (!ok)
			KTEST_EXPECT_EQ(c, 1000u + c);	// names the case that is wrong
	}
}

KTEST(tulip, the_multicast_hash_holds_64_groups_and_the_65th_passes_all)
{
	tulip_port_up up("eth0");
	KTEST_ASSERT(up.dev);
	tulip_priv *tp = up.tp;
	u8 group[6] = {0x01, 0x00, 0x5e, 0x00, 0x01, 0x00};
	// IPv4 has the all-hosts group on the port since it came up: one of the 64.
	const u8 all_hosts[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	const u32 all_hosts_bit = crc32_le(0xffffffff, all_hosts, 6) & 0x3f;
	u32 want[2] = {};
	want[all_hosts_bit / 32] |= 1u << (all_hosts_bit % 32);
	rtnl_guard guard;
	// IPv6's own groups stay out of the count: off on the port while the test runs.
	inet6_device *idev = __in6_dev_get(up.dev);
	if (idev) {
		idev->cnf.disable_ipv6 = 1;
		mc6_dev_down(idev);
	}
	for (int i = 0; i < 63; i++) {
		group[5] = u8(i);
		KTEST_EXPECT_EQ(dev_mc_add(up.dev, group), 0);
		const u32 bit = crc32_le(0xffffffff, group, 6) & 0x3f;
		want[bit / 32] |= 1u << (bit % 32);
	}
	KTEST_EXPECT_EQ(tulip_read(tp, TULIP_COMET_HASH0), want[0]);
	KTEST_EXPECT_EQ(tulip_read(tp, TULIP_COMET_HASH1), want[1]);
	KTEST_EXPECT_EQ(tulip_read(tp, CSR6) & 0xc0u, 0u);
	group[5] = 63;
	KTEST_EXPECT_EQ(dev_mc_add(up.dev, group), 0);
	KTEST_EXPECT_EQ(tulip_read(tp, CSR6) & 0xc0u, 0x80u);
	KTEST_EXPECT_EQ(dev_set_promiscuity(up.dev, 1), 0);
	KTEST_EXPECT_EQ(tulip_read(tp, CSR6) & 0xc0u, 0xc0u);
	KTEST_EXPECT_EQ(dev_set_promiscuity(up.dev, -1), 0);
	for (int i = 0; i <= 63; i++) {
		group[5] = u8(i);
		KTEST_EXPECT_EQ(dev_mc_del(up.dev, group), 0);
	}
	KTEST_EXPECT_EQ(tulip_read(tp, CSR6) & 0xc0u, 0u);
	u32 only[2] = {};
	only[all_hosts_bit / 32] = 1u << (all_hosts_bit % 32);
	KTEST_EXPECT_EQ(tulip_read(tp, TULIP_COMET_HASH0), only[0]);
	KTEST_EXPECT_EQ(tulip_read(tp, TULIP_COMET_HASH1), only[1]);
	// The board's chip runs full duplex once its filter is set.
	KTEST_EXPECT_EQ(tulip_read(tp, CSR6) & CSR6_FULL_DUPLEX, CSR6_FULL_DUPLEX);
	if (idev)
		idev->cnf.disable_ipv6 = 0;
}

KTEST(tulip, mii_reads_reach_phy_0_and_a_register_past_31_leaves_the_bus_alone)
{
	tulip_port_up up("eth0");
	KTEST_ASSERT(up.dev);
	tulip_priv *tp = up.tp;
	ifreq ifr = {};
	auto *mii = reinterpret_cast<mii_ioctl_data *>(&ifr.ifr_addr);
	const struct {
		u16 reg;
		u16 value;
	} ids[] = {{2, 0x0022}, {3, 0x1430}, {32, 0xffff}};
	for (const auto &id : ids) {
		tulip_write(tp, CSR9, 0x20000);
		const u32 bus = tulip_read(tp, CSR9);
		mii->phy_id = 0;
		mii->reg_num = id.reg;
		KTEST_EXPECT_EQ(tulip_mii_ioctl(up.dev, &ifr, SIOCGMIIREG), 0);
		KTEST_EXPECT_EQ(mii->val_out, id.value);
		KTEST_EXPECT_EQ(tulip_read(tp, CSR9) == bus, id.reg >= 32);
	}
	// The board's chip has no NWay PHY to name, and writes check the register.
	KTEST_EXPECT_EQ(tulip_mii_ioctl(up.dev, &ifr, SIOCGMIIPHY), -ENODEV);
	mii->reg_num = 32;
	KTEST_EXPECT_EQ(tulip_mii_ioctl(up.dev, &ifr, SIOCSMIIREG), -EINVAL);
	KTEST_EXPECT_EQ(tulip_mii_ioctl(up.dev, &ifr, SIOCGIFFLAGS), -EOPNOTSUPP);
	// A write to the advertisement reads back.
	mii->reg_num = 4;
	mii->val_in = 0x01e1;
	KTEST_EXPECT_EQ(tulip_mii_ioctl(up.dev, &ifr, SIOCSMIIREG), 0);
	KTEST_EXPECT_EQ(tp->advertising, 0x01e1);
	KTEST_EXPECT_EQ(tulip_mii_read(up.dev, 0, 4), 0x01e1);
}

KTEST(tulip, the_media_work_comes_300_ticks_after_open_then_every_300)
{
	tulip_port_up up("eth0");
	KTEST_ASSERT(up.dev);
	tulip_priv *tp = up.tp;
	const unsigned long first_at = tp->timer.expires;
	const long first = long(first_at - up.opened_at);
	// The wheel's slack may add one tick, and a tick may pass during the open itself.
	KTEST_EXPECT(first >= 300 && first <= 302);
	KTEST_EXPECT(timer_pending(&tp->timer));
	while (long(jiffies - first_at) < 2)
		msleep(100);
	const long next = long(tp->timer.expires - up.opened_at);
	// The wheel may move a timer later by its slack, at most 1/256 of the delay.
	KTEST_EXPECT(next >= 600 && next <= 600 + 300 / 256 + 2);
	KTEST_EXPECT(!netif_carrier_ok(up.dev));
}

// A controller reset behind the driver's back (registers and list positions gone, as
// after a power loss) cannot be helped by restarting its transmitter: the time-out hands
// it to the media work, which drops what was in flight and sets everything up again.
KTEST(tulip, a_controller_that_forgot_its_rings_is_set_up_again)
{
	tulip_port_up up("eth0");
	KTEST_ASSERT(up.dev);
	tulip_priv *tp = up.tp;
	const u8 group[6] = {0x01, 0x00, 0x5e, 0x00, 0x02, 0x07};
	{
		rtnl_guard guard;
		KTEST_EXPECT_EQ(dev_mc_add(up.dev, group), 0);
	}
	const u32 hash[2] = {tulip_read(tp, TULIP_COMET_HASH0), tulip_read(tp, TULIP_COMET_HASH1)};
	KTEST_EXPECT(hash[0] | hash[1]);
	const u32 mark = ktest_log_mark();
	tulip_write(tp, CSR0, 1);
	KTEST_EXPECT(tulip_setup_lost(tp));
	const unsigned long errors = up.dev->stats.tx_errors;
	for (int i = 0; i < 3; i++)
		KTEST_EXPECT_EQ(tulip_transmit(test_frame(up.dev, 100), up.dev), 0);
	msleep(30);
	KTEST_EXPECT_EQ(tp->cur_tx - tp->dirty_tx, 3u);
	up.dev->netdev_ops->tx_timeout(up.dev);
	KTEST_EXPECT(flush_work(&tp->media_work));
	KTEST_EXPECT(ktest_logged_since(mark, "Transmit timed out"));
	KTEST_EXPECT(ktest_logged_since(mark, "the controller lost its settings"));
	KTEST_EXPECT(!tulip_setup_lost(tp));
	KTEST_EXPECT_EQ(tulip_read(tp, CSR7), 0x0001A451u);
	KTEST_EXPECT_EQ(tulip_read(tp, CSR6) & 0x2002u, 0x2002u);
	KTEST_EXPECT_EQ(tp->cur_tx, 0u);
	KTEST_EXPECT_EQ(tp->dirty_tx, 0u);
	KTEST_EXPECT_EQ(tp->cur_rx, 0u);
	KTEST_EXPECT(tp->rx_ring[0].status & DESC_OWNED);
	// The joined group is back in the hash.
	KTEST_EXPECT_EQ(tulip_read(tp, TULIP_COMET_HASH0), hash[0]);
	KTEST_EXPECT_EQ(tulip_read(tp, TULIP_COMET_HASH1), hash[1]);
	KTEST_EXPECT_EQ(up.dev->stats.tx_errors, errors + 3);
	KTEST_EXPECT(!netif_xmit_stopped(netdev_get_tx_queue(up.dev, 0)));
	// The controller works again: a frame is taken and handed back (carrier lost, as
	// there is no cable).
	KTEST_EXPECT_EQ(tulip_transmit(test_frame(up.dev, 100), up.dev), 0);
	msleep(30);
	KTEST_EXPECT_EQ(tp->cur_tx - tp->dirty_tx, 0u);
	KTEST_EXPECT_EQ(up.dev->stats.tx_errors, errors + 4);
	rtnl_guard guard;
	KTEST_EXPECT_EQ(dev_mc_del(up.dev, group), 0);
}

KTEST(tulip, ethtool_names_the_driver_and_refuses_wake_on_lan)
{
	net_device *dev = dev_get_by_name(&init_net, "eth1");
	KTEST_ASSERT(dev);
	const ethtool_ops *ops = dev->ethtool_ops;
	ethtool_drvinfo info = {};
	ops->get_drvinfo(dev, &info);
	KTEST_EXPECT_STREQ(info.driver, "tulip");
	KTEST_EXPECT_STREQ(info.version, "1.1.15-NAPI");
	KTEST_EXPECT_STREQ(info.bus_info, "platform");
	ethtool_wolinfo wol = {};
	wol.wolopts = 0x20;
	KTEST_EXPECT_EQ(ops->set_wol(dev, &wol), -EOPNOTSUPP);
	wol.wolopts = 0;
	KTEST_EXPECT_EQ(ops->set_wol(dev, &wol), 0);
	ops->get_wol(dev, &wol);
	KTEST_EXPECT_EQ(wol.supported | wol.wolopts, 0u);
	KTEST_EXPECT(!ops->get_link);
	dev_ref_put(dev);
}

} // namespace kernel
