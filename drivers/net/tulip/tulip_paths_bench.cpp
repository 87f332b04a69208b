// The cost of the driver's packet paths on the first controller, per frame of 64 and 1514
// bytes (and of IPv4 frames of both sizes, whose copy also sums). Receive: descriptors
// completed as the controller completes them, then one NET_RX run polls them up to a
// protocol handler; the same frames handed to netif_receive_skb directly give the receive
// core's part, so the difference is the driver's. Transmit: frames through dev_queue_xmit
// (fq_codel), the ring and the reclaim the completion interrupts and the reap timer do; a
// line reports the completion interrupts per 1000 frames. Forwarding: IPv4 and IPv6 frames
// polled from eth0's ring that the routes send out of eth1, and frames a bridge of the two
// ports forwards, to eth1's reclaim. Echo: ICMPv6 Echo Requests polled from eth0's ring,
// answered, and the replies sent by eth0 to its reclaim. The benchmark runners give both
// ports a cable that nobody answers on.
#include <asm/mm/page.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/irq/irqflags.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <kernel/time/timer.h>
#include <ktest/inet_test_link.h>
#include <ktest/netlink_test_client.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if.h>
#include <uapi/net/in.h>
#include <uapi/net/ip.h>
#include <uapi/netlink/if_link.h>
#include <uapi/netlink/rtnetlink.h>

#include "tulip.h"
#include "tulip_echo_peer.h"
#include "tulip_test_port.h"

namespace kernel {

namespace {

constexpr u16 bench_type = 0x88b5;
// An IPv4 frame takes the copy that also sums; its bytes make no header, so IPv4 drops it at
// once, as much in the core's part as in the whole path.
constexpr u16 bench_ip_type = 0x0800;

constexpr u16
net_order(u16 type)
{
	return u16(type >> 8 | (type & 0xff) << 8);
}
constexpr unsigned rx_frames = 120;	// fewer than the ring's slots
constexpr unsigned tx_frames = 1000;

int
bench_rcv(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	consume_skb(skb);
	return NET_RX_SUCCESS;
}

void
frame_fill(u8 *p, const net_device *dev, unsigned len, u16 type = bench_type)
{
	for (unsigned i = 0; i < len; i++)
		p[i] = u8(i);
	if (dev)
		memcpy(p, dev->dev_addr, 6);
	p[12] = u8(type >> 8);
	p[13] = u8(type);
}

// Receive: the driver's poll up to the handler.
u32
rx_through_the_ring(unsigned len, u16 type = bench_type)
{
	if (!slab_allocator_ready())
		return 0;
	tulip_port_up port("eth0");
	net_device *dev = port.dev;
	if (!dev)
		return 0;
	tulip_priv *tp = tulip_priv_of(dev);
	packet_handler handler = {.type = net_order(type), .dev = dev, .func = bench_rcv};
	dev_add_pack(&handler);
	for (unsigned i = 0; i < rx_frames; i++) {
		const unsigned slot = (tp->cur_rx + i) % RX_RING_SIZE;
		frame_fill(static_cast<u8 *>(kernel_uncached(tp->rx_buffers[slot].skb->data)), dev,
			   len, type);
	}
	local_bh_disable();
	for (unsigned i = 0; i < rx_frames; i++) {
		const unsigned slot = (tp->cur_rx + i) % RX_RING_SIZE;
		tp->rx_ring[slot].status = ((len + 4) << 16) | 0x0300;
	}
	const unsigned long before = dev->stats.rx_packets;
	kbench_setup_done();
	napi_schedule(&tp->napi);
	local_bh_enable();	// the receive softirq polls the ring here
	kbench_teardown_begins();
	const u32 taken = u32(dev->stats.rx_packets - before);
	dev_remove_pack(&handler);
	return taken;
}

// Receive: the same frames straight into the receive core.
u32
rx_core_only(unsigned len, u16 type = bench_type)
{
	if (!slab_allocator_ready())
		return 0;
	tulip_port_up port("eth0");
	net_device *dev = port.dev;
	if (!dev)
		return 0;
	packet_handler handler = {.type = net_order(type), .dev = dev, .func = bench_rcv};
	dev_add_pack(&handler);
	static sk_buff *skbs[rx_frames];
	u32 made = 0;
	for (; made < rx_frames; made++) {
		skbs[made] = __netdev_alloc_skb(dev, len + 2, GFP_KERNEL);
		if (!skbs[made])
			break;
		skb_reserve(skbs[made], 2);
		frame_fill(skb_put(skbs[made], len), dev, len, type);
		skbs[made]->protocol = eth_type_trans(skbs[made], dev);
	}
	kbench_setup_done();
	local_bh_disable();
	for (u32 i = 0; i < made; i++)
		(void)netif_receive_skb(skbs[i]);
	local_bh_enable();
	kbench_teardown_begins();
	dev_remove_pack(&handler);
	return made;
}

// Waits, uncounted and with interrupts off, until the controller has put every frame on the
// ring onto the wire; the completions it then raises are counted once interrupts return.
void
wire_drains(tulip_priv *tp)
{
	irq_guard lock;
	kbench_pause();
	for (u32 slot = tp->dirty_tx; slot != tp->cur_tx; slot++)
		while (tp->tx_ring[slot % TX_RING_SIZE].status & DESC_OWNED)
			;
	kbench_resume();
}

// Whether every queued frame has left: the slots reclaimed (the discipline the reclaim
// woke runs as bottom halves come back on) and the discipline empty.
bool
tx_drained(net_device *dev, tulip_priv *tp)
{
	local_bh_disable();
	{
		irq_guard lock;
		(void)tulip_tx_reclaim_locked(dev);
	}
	local_bh_enable();
	irq_guard lock;
	return tp->cur_tx == tp->dirty_tx && (!dev->qdisc || !qdisc_qlen(dev->qdisc));
}

// Transmit: dev_queue_xmit to the reclaim, of frames made beforehand.
u32
tx_through_the_ring(unsigned len, bool report_interrupts)
{
	if (!slab_allocator_ready())
		return 0;
	tulip_port_up port("eth0");
	net_device *dev = port.dev;
	if (!dev)
		return 0;
	tulip_priv *tp = tulip_priv_of(dev);
	static sk_buff *skbs[tx_frames];
	u32 made = 0;
	for (; made < tx_frames; made++) {
		skbs[made] = alloc_skb(len, GFP_KERNEL);
		if (!skbs[made])
			break;
		frame_fill(skb_put(skbs[made], len), dev, len);
		memset(skbs[made]->data, 0xff, 6);
		skbs[made]->dev = dev;
		skbs[made]->protocol = net_order(bench_type);
	}
	const unsigned long interrupts = tp->nir;
	kbench_setup_done();
	// The wire takes each frame's time: whenever the ring is full, and at the end, the wait
	// for it is left out, so the count is the frames' own work from the queueing to the
	// reclaim (what the reap timer would take a tick later is taken here).
	for (u32 i = 0; i < made; i++) {
		(void)dev_queue_xmit(skbs[i]);
		if (tp->cur_tx - tp->dirty_tx >= TX_QUEUE_FULL)
			wire_drains(tp);
	}
	for (unsigned rounds = 0; !tx_drained(dev, tp); rounds++) {
		if (rounds == 100000) {
			printk(KERN_ERR "bench: eth0's frames did not all leave\n");
			break;
		}
		wire_drains(tp);
	}
	kbench_teardown_begins();
	if (report_interrupts)
		printk(KERN_INFO "bench tulip_tx_completion_interrupts %lu per 1000 frames\n",
		       (tp->nir - interrupts) * 1000 / (made ? made : 1));
	return made;
}

// Completes count descriptors on the ring, from cur_rx on, each holding a copy of the len
// bytes of frame.
void
rx_ring_complete(tulip_priv *tp, unsigned len, const u8 *frame, unsigned count = rx_frames)
{
	for (unsigned i = 0; i < count; i++) {
		const unsigned slot = (tp->cur_rx + i) % RX_RING_SIZE;
		memcpy(kernel_uncached(tp->rx_buffers[slot].skb->data), frame, len);
	}
	for (unsigned i = 0; i < count; i++) {
		const unsigned slot = (tp->cur_rx + i) % RX_RING_SIZE;
		tp->rx_ring[slot].status = ((len + 4) << 16) | 0x0300;
	}
}

// Both ports up for a forwarding benchmark, eth0 the way in and eth1 the way out.
struct both_ports_up {
	tulip_port_up in{"eth0"};
	tulip_port_up out{"eth1"};

	bool
	up() const
	{
		return slab_allocator_ready() && in.dev && out.dev;
	}
};

// Waits until every frame queued on the port has left and been reclaimed.
void
port_drains(tulip_port_up &port)
{
	for (unsigned rounds = 0; !tx_drained(port.dev, port.tp); rounds++) {
		if (rounds == 100000) {
			printk(KERN_ERR "bench: %s's frames did not all leave\n", port.dev->name);
			break;
		}
		wire_drains(port.tp);
	}
}

// count frames (len bytes) in through the port's ring, and whatever they send out.
void
frames_in(tulip_port_up &in, tulip_port_up &out, unsigned len, const u8 *frame,
	  unsigned count)
{
	local_bh_disable();
	rx_ring_complete(in.tp, len, frame, count);
	napi_schedule(&in.tp->napi);
	local_bh_enable();	// polls the ring, sends on out
	port_drains(out);
}

// One burst of frame (len bytes) in through eth0 and out through eth1 to the reclaim; a
// first burst, not counted, brings both rings, the route and the buffers to their steady
// state.
u32
bursts_ring_to_ring(tulip_port_up &in, tulip_port_up &out, unsigned len, const u8 *frame)
{
	unsigned long sent = 0;
	for (int round = 0; round < 2; round++) {
		local_bh_disable();
		rx_ring_complete(in.tp, len, frame);
		sent = out.dev->stats.tx_packets + out.dev->stats.tx_errors;
		if (round == 1)
			kbench_setup_done();
		napi_schedule(&in.tp->napi);
		local_bh_enable();	// polls eth0, sends on eth1
		port_drains(out);
	}
	kbench_teardown_begins();
	return u32(out.dev->stats.tx_packets + out.dev->stats.tx_errors - sent);
}

// The frames a burst sent, when it sent one for each it took in (as the ports' own
// IPv6 start-up may send some more): the operations its figure divides by.
u32
each_frame_sent(u32 sent)
{
	return sent >= rx_frames ? rx_frames : 0;
}

constexpr u32
bench_v4(u8 a, u8 b, u8 c, u8 d)
{
	return u32(a) | u32(b) << 8 | u32(c) << 16 | u32(d) << 24;
}

// The Ethernet header of a peer's frame to in, the rest zeroed: where the packet goes.
u8 *
peer_frame_head(u8 *p, const net_device *in, unsigned len, u16 type)
{
	memset(p, 0, len);
	memcpy(p, in->dev_addr, ETH_ALEN);
	p[6] = 0x02;
	p[11] = 0x01;
	put_be16(type, p + 12);
	return p + ETH_HLEN;
}

// A 64-byte frame (46-byte IPv4 packet, with the check sequence) from 192.0.2.1 beside eth0
// to 198.51.100.1 beside eth1.
void
ipv4_frame_fill(u8 *p, const net_device *in, unsigned len)
{
	auto *iph = reinterpret_cast<iphdr *>(peer_frame_head(p, in, len, ETH_P_IP));
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = cpu_to_be16(u16(len - ETH_HLEN));
	iph->ttl = 64;
	iph->protocol = 253;	// RFC 3692 experimentation
	iph->saddr = bench_v4(192, 0, 2, 1);
	iph->daddr = bench_v4(198, 51, 100, 1);
	ip_send_check(iph);
}

// Takes the addresses ipv4_ring_to_ring gave the port off again. RTNL held.
void
addresses_drop(net_device *dev)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	while (in_dev && in_dev->ifa_list)
		ifa_delete(in_dev, &in_dev->ifa_list, true, nullptr, 0);
}

// IPv4 forwarding of 64-byte frames from eth0's ring to eth1's reclaim, with the route
// and the next hop's permanent entry made beforehand.
u32
ipv4_ring_to_ring()
{
	both_ports_up ports;
	if (!ports.up())
		return 0;
	tulip_port_up &in = ports.in, &out = ports.out;
	constexpr unsigned len = 64 - 4;
	static u8 frame[len];
	ipv4_frame_fill(frame, in.dev, len);
	rtnl_lock();
	bool ready = !inet_test_address_add(in.dev, bench_v4(192, 0, 2, 2), 24) &&
		     !inet_test_address_add(out.dev, bench_v4(198, 51, 100, 2), 24);
	in_device *in_dev = __in_dev_get_rtnl(in.dev);
	if (ready && in_dev)
		ipv4_devconf_store(&in_dev->conf, IPV4_DEVCONF_FORWARDING, 1);
	rtnl_unlock();
	constexpr u8 next_hop_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x31};
	ready = ready && in_dev &&
		inet_test_neigh_permanent(out.dev, bench_v4(198, 51, 100, 1), next_hop_mac);
	const u32 done = ready ? bursts_ring_to_ring(in, out, len, frame) : 0;
	arp_device_down(out.dev);
	rtnl_lock();
	if (in_dev)
		ipv4_devconf_store(&in_dev->conf, IPV4_DEVCONF_FORWARDING, 0);
	addresses_drop(in.dev);
	addresses_drop(out.dev);
	rtnl_unlock();
	return done;
}

// A 64-byte frame (a 46-byte IPv6 packet without a next header) from 2001:db8:61::1 beside
// eth0 to 2001:db8:62::1 beside eth1 (RFC 3849 prefixes).
constexpr in6_addr forward6_source = {
	{{0x20, 0x01, 0x0d, 0xb8, 0, 0x61, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
constexpr in6_addr forward6_dest = {
	{{0x20, 0x01, 0x0d, 0xb8, 0, 0x62, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
constexpr in6_addr forward6_dest_prefix = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0x62}}};

void
ipv6_frame_fill(u8 *p, const net_device *in, unsigned len)
{
	auto *ip6 = reinterpret_cast<ipv6hdr *>(peer_frame_head(p, in, len, ETH_P_IPV6));
	ip6->version = 6;
	ip6->payload_len = cpu_to_be16(u16(len - ETH_HLEN - sizeof(ipv6hdr)));
	ip6->nexthdr = NEXTHDR_NONE;
	ip6->hop_limit = 64;
	ip6->saddr = forward6_source;
	ip6->daddr = forward6_dest;
}

// IPv6 forwarding of 64-byte frames from eth0's ring to eth1's reclaim, with the route of
// the destination's prefix on eth1 and its permanent neighbour entry made beforehand.
u32
ipv6_ring_to_ring()
{
	both_ports_up ports;
	if (!ports.up())
		return 0;
	tulip_port_up &in = ports.in, &out = ports.out;
	constexpr unsigned len = 64 - 4;
	static u8 frame[len];
	ipv6_frame_fill(frame, in.dev, len);
	constexpr u8 next_hop_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x62};
	rtnl_lock();
	addrconf_prefix_route_add(&forward6_dest_prefix, 64, out.dev, 0,
				  RTF_ADDRCONF | RTF_PREFIX_RT);
	const bool ready = ipv6_neighbour_permanent(out.dev, forward6_dest, next_hop_mac);
	rtnl_unlock();
	int &forwarding = init_net.ipv6.devconf_all->forwarding;
	const int was_forwarding = forwarding;
	forwarding = 1;
	const u32 sent = ready ? bursts_ring_to_ring(in, out, len, frame) : 0;
	forwarding = was_forwarding;
	rtnl_lock();
	(void)neigh_ifdown(&ndisc_table, out.dev);
	// The delete drops the reference the find took.
	if (ipv6_route *rt = addrconf_prefix_route_find(&forward6_dest_prefix, 64, out.dev, 0, 0))
		(void)ipv6_route_delete(rt);
	rtnl_unlock();
	return each_frame_sent(sent);
}

// A bridge over both ports, made and taken down over routing netlink as `ip link` does.
struct bridge_of_both_ports {
	static constexpr char name[] = "kbtbr0";
	netlink_test_client rtnl;
	int ifindex = 0;	// 0 when the bridge could not be made

	bridge_of_both_ports(net_device *a, net_device *b)
	{
		if (!rtnl.sock || link_create() || enslave(a) || enslave(b) || bring_up())
			return;
		ifindex = bridge_ifindex();
	}
	~bridge_of_both_ports()
	{
		const int index = bridge_ifindex();
		if (!index)
			return;
		ifinfomsg ifi = {.ifi_index = index};
		netlink_test_request r(RTM_DELLINK, 0, &ifi, sizeof ifi);
		(void)rtnl.request(r);
	}
	bridge_of_both_ports(const bridge_of_both_ports &) = delete;
	bridge_of_both_ports &operator=(const bridge_of_both_ports &) = delete;

	static int
	bridge_ifindex()
	{
		net_device *br = dev_get_by_name(&init_net, name);
		if (!br)
			return 0;
		const int index = br->ifindex;
		dev_ref_put(br);
		return index;
	}
	int
	link_create()
	{
		// IFLA_LINKINFO holds IFLA_INFO_KIND "bridge" (its length 4 + 7, padded to 12).
		static constexpr u8 kind[12] = {11, 0, IFLA_INFO_KIND, 0, 'b', 'r', 'i', 'd', 'g',
						'e', 0, 0};
		ifinfomsg ifi = {};
		netlink_test_request r(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, &ifi, sizeof ifi);
		r.attr(IFLA_IFNAME, name, sizeof name).attr(IFLA_LINKINFO, kind, sizeof kind);
		return rtnl.request(r);
	}
	int
	enslave(net_device *port)
	{
		ifinfomsg ifi = {.ifi_index = port->ifindex};
		netlink_test_request r(RTM_NEWLINK, 0, &ifi, sizeof ifi);
		r.u32_attr(IFLA_MASTER, u32(bridge_ifindex()));
		return rtnl.request(r);
	}
	int
	bring_up()
	{
		ifinfomsg ifi = {.ifi_index = bridge_ifindex(), .ifi_flags = IFF_UP,
				 .ifi_change = IFF_UP};
		netlink_test_request r(RTM_NEWLINK, 0, &ifi, sizeof ifi);
		return rtnl.request(r);
	}
};

// A 64-byte frame of the test type from station `from` to station `to`.
void
station_frame_fill(u8 *p, unsigned len, const u8 *to, const u8 *from)
{
	frame_fill(p, nullptr, len);
	memcpy(p, to, ETH_ALEN);
	memcpy(p + ETH_ALEN, from, ETH_ALEN);
}

// Bridging of 64-byte frames from station A beside eth0 to station B beside eth1, from
// eth0's ring to eth1's reclaim; B spoke first, so the bridge has learned both.
u32
bridge_ring_to_ring()
{
	both_ports_up ports;
	if (!ports.up())
		return 0;
	tulip_port_up &in = ports.in, &out = ports.out;
	// A port joins the bridge enabled only with its carrier on, which link watch applies
	// up to a second after the link came up.
	for (unsigned tries = 0; tries < 50 && !(netif_carrier_ok(in.dev) && netif_carrier_ok(out.dev));
	     tries++)
		msleep(100);
	msleep(1100);
	bridge_of_both_ports bridge(in.dev, out.dev);
	if (!bridge.ifindex)
		return 0;
	constexpr unsigned len = 64 - 4;
	constexpr u8 station_a[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x40, 0x00, 0x0a};
	constexpr u8 station_b[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x40, 0x00, 0x0b};
	static u8 from_b[len], from_a[len];
	station_frame_fill(from_b, len, station_a, station_b);
	station_frame_fill(from_a, len, station_b, station_a);
	frames_in(out, in, len, from_b, 1);	// flooded to eth0, as A is not known yet
	return each_frame_sent(bursts_ring_to_ring(in, out, len, from_a));
}

// Echo Requests of 64 bytes of data from a resolved peer, polled from eth0's ring and
// answered, the replies sent by eth0 to its reclaim: the replies sent in the counted burst.
u32
ipv6_echo_ring_to_ring()
{
	tulip_port_up port("eth0");
	if (!slab_allocator_ready() || !port.dev)
		return 0;
	static u8 frame[echo_frame_len];
	echo_frame_fill(frame, port.dev);
	rtnl_lock();
	const bool ready = echo_addresses_up(port.dev);
	rtnl_unlock();
	inet6_device *idev = __in6_dev_get(port.dev);
	const u32 replies = idev ? idev->stats.icmpv6msg[256u + ICMPV6_ECHO_REPLY] : 0;
	const u32 sent = ready ? bursts_ring_to_ring(port, port, echo_frame_len, frame) : 0;
	// Both bursts' replies were counted; only the second's were measured.
	const bool all_answered =
		idev && idev->stats.icmpv6msg[256u + ICMPV6_ECHO_REPLY] - replies == 2 * rx_frames;
	rtnl_lock();
	echo_addresses_drop(port.dev);
	rtnl_unlock();
	return all_answered && sent >= rx_frames ? rx_frames : 0;
}

// The copy buffer alone: what a frame's allocation costs the receive path.
u32
rx_copy_buffer_alloc(unsigned len)
{
	if (!slab_allocator_ready())
		return 0;
	tulip_port_up port("eth0");
	net_device *dev = port.dev;
	if (!dev)
		return 0;
	static sk_buff *skbs[rx_frames];
	kbench_setup_done();
	u32 made = 0;
	for (; made < rx_frames; made++) {
		skbs[made] = __netdev_alloc_skb(dev, len + 5, GFP_ATOMIC);
		if (!skbs[made])
			break;
	}
	kbench_teardown_begins();
	for (u32 i = 0; i < made; i++)
		consume_skb(skbs[i]);
	return made;
}

// A port's open and close each change its carrier, which link watch applies up to a
// second later; waiting that out keeps the work out of the next benchmark's count.
u32
link_watch_settled(u32 done)
{
	msleep(1100);
	return done;
}

} // namespace

KBENCH(tulip_rx_64_byte_copy_buffer_allocation, "frame")
{
	return link_watch_settled(rx_copy_buffer_alloc(64));
}

KBENCH(tulip_rx_64_byte_frame_ring_to_handler, "frame")
{
	return link_watch_settled(rx_through_the_ring(64));
}

KBENCH(tulip_rx_64_byte_frame_core_only, "frame")
{
	return link_watch_settled(rx_core_only(64));
}

KBENCH(tulip_rx_64_byte_ip_frame_ring_to_handler, "frame")
{
	return link_watch_settled(rx_through_the_ring(64, bench_ip_type));
}

KBENCH(tulip_rx_64_byte_ip_frame_core_only, "frame")
{
	return link_watch_settled(rx_core_only(64, bench_ip_type));
}

KBENCH(tulip_rx_1514_byte_frame_ring_to_handler, "frame")
{
	return link_watch_settled(rx_through_the_ring(1514));
}

KBENCH(tulip_rx_1514_byte_frame_core_only, "frame")
{
	return link_watch_settled(rx_core_only(1514));
}

KBENCH(tulip_rx_1514_byte_ip_frame_ring_to_handler, "frame")
{
	return link_watch_settled(rx_through_the_ring(1514, bench_ip_type));
}

KBENCH(tulip_rx_1514_byte_ip_frame_core_only, "frame")
{
	return link_watch_settled(rx_core_only(1514, bench_ip_type));
}

KBENCH(tulip_tx_64_byte_frame_xmit_to_reclaim, "frame")
{
	return link_watch_settled(tx_through_the_ring(64, true));
}

KBENCH(tulip_tx_1514_byte_frame_xmit_to_reclaim, "frame")
{
	return link_watch_settled(tx_through_the_ring(1514, false));
}

KBENCH(tulip_ipv4_forward_64_byte_frame_eth0_ring_to_eth1_reclaim, "frame")
{
	return link_watch_settled(ipv4_ring_to_ring());
}

KBENCH(tulip_ipv6_forward_64_byte_frame_eth0_ring_to_eth1_reclaim, "frame")
{
	return link_watch_settled(ipv6_ring_to_ring());
}

KBENCH(tulip_bridge_forward_64_byte_frame_eth0_ring_to_eth1_reclaim, "frame")
{
	return link_watch_settled(bridge_ring_to_ring());
}

KBENCH(tulip_ipv6_echo_64_byte_payload_eth0_ring_to_eth0_reclaim, "echo")
{
	return link_watch_settled(ipv6_echo_ring_to_ring());
}

} // namespace kernel
