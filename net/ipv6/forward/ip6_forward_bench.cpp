// The cost of forwarding an IPv6 packet: a 64-byte frame handed to the receive core by the
// driver of one link, through IPv6 receive, the input route (a clone made by a packet
// before the measured part), forwarding and the output path with the next hop's neighbour
// resolved, to the frame queued on the driver of the other link, which frees it.
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab_state.h>
#include <kernel/net/dev_rx.h>
#include <kernel/net/etherdevice.h>
#include <kernel/net/ipv6_device.h>
#include <kernel/net/ndisc.h>
#include <kernel/net/neighbour.h>
#include <lib/err.h>

#include "../ipv6_test_frames.h"
#include "../route/route_link_fixture.h"

namespace kernel {

namespace {

constexpr u32 burst = 64;
constexpr unsigned packet_len = 64 - ETH_HLEN - 4;	// a minimal frame less its check sequence
constexpr u8 peer_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x61};
constexpr u8 next_hop_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x62};
// Constant-initialised: the kernel runs no constructors of namespace-scope objects.
constexpr in6_addr source = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0x61, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
constexpr in6_addr dest = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0x62, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
constexpr in6_addr dest_prefix = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0x62}}};

// A frame from the peer on in towards dest: the IPv6 header and no next header.
sk_buff *
forward_frame(net_device *in)
{
	sk_buff *skb = alloc_skb(NET_SKB_PAD + 2 + ETH_HLEN + packet_len, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, NET_SKB_PAD + 2);	// the IPv6 header word-aligned, as drivers leave it
	u8 *p = skb_put(skb, ETH_HLEN + packet_len);
	memset(p, 0, ETH_HLEN + packet_len);
	memcpy(p, in->dev_addr, ETH_ALEN);
	memcpy(p + ETH_ALEN, peer_mac, ETH_ALEN);
	p[12] = 0x86;
	p[13] = 0xdd;
	u8 *h = p + ETH_HLEN;
	h[0] = 0x60;
	h[5] = u8(packet_len - 40);
	h[6] = 59;
	h[7] = 64;
	memcpy(h + 8, &source, 16);
	memcpy(h + 24, &dest, 16);
	skb->dev = in;
	skb->protocol = eth_type_trans(skb, in);
	return skb;
}

int
route_out(net_device *out)
{
	ipv6_route_request req = {};
	req.table = RT6_TABLE_MAIN;
	req.metric = 1024;
	req.dst_len = 64;
	req.dst = dest_prefix;
	req.ifindex = out->ifindex;
	req.flags = RTF_UP;
	req.protocol = RTPROT_BOOT;
	req.type = RTN_UNICAST;
	req.info.net = &init_net;
	rtnl_lock();
	const int err = ipv6_route_create(&req);
	rtnl_unlock();
	return err;
}

bool
neighbour_resolved(net_device *out)
{
	neighbour *n = neigh_create(&ndisc_table, &dest, out);
	if (IS_ERR(n))
		return false;
	(void)neigh_update(n, next_hop_mac, NUD_PERMANENT,
			   NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
	neigh_put(n);
	return true;
}

} // namespace

KBENCH(ipv6_forward_64_byte_frame_in_to_frame_queued_out, "packet")
{
	if (!slab_allocator_ready())
		return 0;
	ipv6_link_fixture in, out;
	if (!in.dev || !out.dev || !in.state() || !out.state() || route_out(out.dev) ||
	    !neighbour_resolved(out.dev))
		return 0;
	const int forwarding = init_net.ipv6.devconf_all->forwarding;
	init_net.ipv6.devconf_all->forwarding = 1;
	const netdev_operations *ops = out.dev->netdev_ops;
	out.dev->netdev_ops = &ipv6_test::counting_test_ops;
	static sk_buff *skbs[burst + 1];
	u32 made = 0;
	while (made <= burst && (skbs[made] = forward_frame(in.dev)))
		made++;
	local_bh_disable();
	if (made)
		(void)netif_receive_skb(skbs[0]);	// makes the clone of the route
	local_bh_enable();
	ipv6_test::frames_sent = 0;
	kbench_setup_done();
	local_bh_disable();
	for (u32 i = 1; i < made; i++)
		(void)netif_receive_skb(skbs[i]);
	local_bh_enable();
	kbench_teardown_begins();
	const int sent = ipv6_test::frames_sent;
	out.dev->netdev_ops = ops;
	init_net.ipv6.devconf_all->forwarding = forwarding;
	(void)neigh_ifdown(&ndisc_table, out.dev);
	return made > 1 && sent == int(made - 1) ? made - 1 : 0;
}

} // namespace kernel
