// The driver on the second controller with a scripted peer on its cable and the board's
// fault controls (tests/system/tulip/peer.py drives both). Each case announces itself with
// a frame whose payload names it; the peer answers with frames and faults, and the case
// waits for the peer's closing frame, bounded in time. Run only when named alone.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/irq/interrupt.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <kernel/time/delay.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>

#include "tulip.h"
#include "tulip_test_port.h"

namespace kernel {

namespace {

constexpr u16 peer_type = 0x88b5;
constexpr u16 peer_type_net = u16(peer_type >> 8 | (peer_type & 0xff) << 8);
constexpr u8 peer_mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0xf1};
constexpr unsigned long wait_ticks = 30 * 100;

struct peer_seen {
	int frames;		// of the peer's type
	int ends;		// frames whose payload starts with "end"
	unsigned last_len;	// with the link header
};
peer_seen seen;

int
peer_rcv(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	seen.frames++;
	seen.last_len = skb->len + ETH_HLEN;
	if (skb->len >= 3 && !memcmp(skb->data, "end", 3))
		seen.ends++;
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}

// The port's name, with IPv6 off on it: IPv6 would speak as the link comes up (DAD, router
// solicitation), and the peer counts every frame.
const char *
without_ipv6(const char *name)
{
	net_device *dev = dev_get_by_name(&init_net, name);
	if (!dev)
		return name;
	if (inet6_device *idev = __in6_dev_get(dev))
		idev->cnf.disable_ipv6 = 1;
	dev_ref_put(dev);
	return name;
}

// eth1 up for a case of the suite, with the peer's frames counted, or nothing when the suite
// was not named alone (it needs the peer).
struct eth1_up : tulip_port_up {
	packet_handler handler = {.type = peer_type_net, .dev = nullptr, .func = peer_rcv};

	eth1_up() : tulip_port_up(ktest_named_alone("tulip_peer") ? without_ipv6("eth1") : "")
	{
		if (!dev)
			return;
		handler.dev = dev;
		dev_add_pack(&handler);
		seen = {};
	}
	~eth1_up()
	{
		if (dev)
			dev_remove_pack(&handler);
	}
	// Whether the case runs: the suite named alone and the port up.
	bool
	usable(ktest_result *ktest_self)
	{
		if (!ktest_named_alone("tulip_peer"))
			return false;
		KTEST_EXPECT(dev);
		return dev;
	}
};

// A frame to the peer: payload text, then the serial byte, padded to len bytes in all.
int
peer_send(net_device *dev, const char *text, unsigned serial, unsigned len)
{
	sk_buff *skb = alloc_skb(len + NET_SKB_PAD, GFP_KERNEL);
	if (!skb)
		return -ENOMEM;
	skb_reserve(skb, NET_SKB_PAD);
	u8 *p = skb_put(skb, len);
	memset(p, 0, len);
	memcpy(p, peer_mac, 6);
	memcpy(p + 6, dev->dev_addr, 6);
	p[12] = u8(peer_type >> 8);
	p[13] = u8(peer_type);
	const size_t n = strlen(text);
	memcpy(p + ETH_HLEN, text, n);
	p[ETH_HLEN + n] = u8(serial);
	skb->dev = dev;
	skb->protocol = peer_type_net;
	skb_reset_mac_header(skb);
	return dev_queue_xmit(skb);
}

// Waits until the peer's closing frame came: false after the bound.
bool
peer_end_wait(int ends)
{
	const unsigned long until = jiffies + wait_ticks;
	while (seen.ends < ends && long(jiffies - until) < 0)
		msleep(10);
	return seen.ends >= ends;
}

bool
log_wait(u32 mark, const char *text)
{
	const unsigned long until = jiffies + wait_ticks;
	while (!ktest_logged_since(mark, text) && long(jiffies - until) < 0)
		msleep(10);
	return ktest_logged_since(mark, text);
}

bool
csr5_wait(tulip_priv *tp, bool gone)
{
	const unsigned long until = jiffies + wait_ticks;
	while ((tulip_read(tp, CSR5) == CSR5_GONE) != gone && long(jiffies - until) < 0)
		msleep(10);
	return (tulip_read(tp, CSR5) == CSR5_GONE) == gone;
}

} // namespace

KTEST(tulip_peer, faulty_frames_are_counted_and_never_delivered)
{
	eth1_up up;
	if (!up.usable(ktest_self))
		return;
	const net_device_stats before = up.dev->stats;
	KTEST_EXPECT_EQ(peer_send(up.dev, "ready faults", 0, 60), 0);
	// The peer sends five frames with receive faults, one of 1518 bytes, one of 1519 and
	// its closing frame.
	KTEST_EXPECT(peer_end_wait(1));
	const net_device_stats &after = up.dev->stats;
	KTEST_EXPECT_EQ(seen.frames, 2);
	KTEST_EXPECT_EQ(after.rx_packets - before.rx_packets, 2ul);
	KTEST_EXPECT_EQ(after.rx_errors - before.rx_errors, 6ul);
	KTEST_EXPECT_EQ(after.rx_length_errors - before.rx_length_errors, 3ul);
	KTEST_EXPECT_EQ(after.rx_crc_errors - before.rx_crc_errors, 1ul);
	KTEST_EXPECT_EQ(after.rx_fifo_errors - before.rx_fifo_errors, 1ul);
}

KTEST(tulip_peer, a_flood_beyond_the_ring_is_counted_missed_and_the_receiver_recovers)
{
	eth1_up up;
	if (!up.usable(ktest_self))
		return;
	// Read through the driver: frames missed after its last interrupt are still in the
	// controller's counter, which only the statistics read collects.
	link_stats64 before, after;
	dev_get_stats(up.dev, &before);
	KTEST_EXPECT_EQ(peer_send(up.dev, "ready flood", 0, 60), 0);
	// The peer sends 300 frames while the poll cannot run; its closing frame only once the
	// poll has emptied the ring, or it would be missed too.
	local_bh_disable();
	__udelay(1000000);
	local_bh_enable();
	KTEST_EXPECT_EQ(peer_send(up.dev, "flood over", 0, 60), 0);
	KTEST_EXPECT(peer_end_wait(1));
	dev_get_stats(up.dev, &after);
	const u64 taken = after.rx_packets - before.rx_packets;
	// The interrupt handler counts missed frames as dropped, the statistics read as missed.
	const u64 missed = after.rx_dropped - before.rx_dropped + after.rx_missed_errors -
			   before.rx_missed_errors;
	KTEST_EXPECT(taken >= RX_RING_SIZE);
	KTEST_EXPECT(missed > 0);
	KTEST_EXPECT_EQ(taken + missed, 301ull);
	KTEST_EXPECT_EQ(after.rx_errors, before.rx_errors);
}

KTEST(tulip_peer, forty_back_to_back_frames_leave_in_order)
{
	eth1_up up;
	if (!up.usable(ktest_self))
		return;
	const unsigned long sent = up.dev->stats.tx_packets;
	// Every fifth frame is shorter than the minimum; the controller pads it.
	for (unsigned i = 0; i < 40; i++)
		KTEST_EXPECT_EQ(peer_send(up.dev, "seq", i, i % 5 ? 100 : 20), 0);
	KTEST_EXPECT(peer_end_wait(1));
	KTEST_EXPECT_EQ(up.dev->stats.tx_packets - sent, 40ul);
}

KTEST(tulip_peer, a_wedged_transmitter_times_out_and_traffic_resumes)
{
	eth1_up up;
	if (!up.usable(ktest_self))
		return;
	KTEST_EXPECT_EQ(peer_send(up.dev, "ready wedge", 0, 60), 0);
	// The peer wedges the transmitter, then says so.
	KTEST_EXPECT(peer_end_wait(1));
	const net_device_stats before = up.dev->stats;
	for (unsigned i = 0; i < 40; i++)
		KTEST_EXPECT_EQ(peer_send(up.dev, "wedge", i, 100), 0);
	// The watchdog finds the queue stopped for 4 s; the recovery unwedges it.
	KTEST_EXPECT(peer_end_wait(2));
	KTEST_EXPECT_EQ(up.dev->stats.tx_packets - before.tx_packets, 40ul);
	KTEST_EXPECT_EQ(up.dev->stats.tx_errors - before.tx_errors, 1ul);
}

KTEST(tulip_peer, an_unplugged_controller_stops_at_once_and_is_set_up_again_when_back)
{
	eth1_up up;
	if (!up.usable(ktest_self))
		return;
	tulip_priv *tp = up.tp;
	KTEST_EXPECT_EQ(peer_send(up.dev, "ready unplug", 0, 60), 0);
	KTEST_EXPECT(csr5_wait(tp, true));
	const net_device_stats before = up.dev->stats;
	const unsigned long interrupts = tp->nir;
	KTEST_EXPECT_EQ(tulip_interrupt(unsigned(tp->irq), up.dev), IRQ_UNCLAIMED);
	KTEST_EXPECT_EQ(tp->nir, interrupts);
	const u32 mark = ktest_log_mark();
	napi_schedule(&tp->napi);
	msleep(20);
	KTEST_EXPECT(ktest_logged_since(mark, "In tulip_poll(), hardware disappeared"));
	const net_device_stats &after = up.dev->stats;
	KTEST_EXPECT_EQ(after.rx_packets + after.rx_dropped + after.rx_errors,
			before.rx_packets + before.rx_dropped + before.rx_errors);
	// The media work says why it cannot reset the controller, and the carrier goes.
	KTEST_EXPECT(log_wait(mark, "the controller does not answer"));
	KTEST_EXPECT(!netif_carrier_ok(up.dev));
	printk(KERN_INFO "tulip_peer: plug me\n");
	KTEST_EXPECT(csr5_wait(tp, false));
	// Back in, as after power-on: the media work sets it up again and the carrier returns,
	// with no close and open.
	const unsigned long until = jiffies + wait_ticks;
	while ((tulip_setup_lost(tp) || !netif_carrier_ok(up.dev)) && long(jiffies - until) < 0)
		msleep(10);
	KTEST_EXPECT(!tulip_setup_lost(tp));
	KTEST_EXPECT(netif_carrier_ok(up.dev));
	KTEST_EXPECT(ktest_logged_since(mark, "the controller lost its settings"));
	KTEST_EXPECT_EQ(peer_send(up.dev, "after plug", 0, 60), 0);
	KTEST_EXPECT(peer_end_wait(1));
}

KTEST(tulip_peer, an_interrupt_storm_is_cut_at_32_events_and_the_timer_restores_the_mask)
{
	eth1_up up;
	if (!up.usable(ktest_self))
		return;
	// A budget above the cut, and the messages of the cut and of the timer's restore.
	const int budget = tulip_max_interrupt_work, debug = tulip_debug;
	tulip_max_interrupt_work = 100;
	tulip_debug = 3;
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(peer_send(up.dev, "ready storm", 0, 60), 0);
	// The peer makes the bus-error cause come back after every clear, 100 times.
	KTEST_EXPECT(peer_end_wait(1));
	tulip_max_interrupt_work = budget;
	tulip_debug = debug;
	KTEST_EXPECT(ktest_logged_since(mark, "Too much work during an interrupt, csr5=0x"));
	KTEST_EXPECT(ktest_logged_since(mark, "Re-enabling interrupts"));
	KTEST_EXPECT_EQ(tulip_read(up.tp, CSR7), 0x0001A451u);
	// The storm is over: the line is quiet again.
	const unsigned long interrupts = up.tp->nir;
	msleep(50);
	KTEST_EXPECT_EQ(up.tp->nir, interrupts);
}

} // namespace kernel
