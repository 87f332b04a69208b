// The cost of the packet paths per 64-byte packet: a frame handed to netif_rx, through the
// backlog and the receive core to its protocol handler; and a packet through
// dev_queue_xmit, fq_codel and a driver that frees it, for one flow and spread over 128.
// Packets are made before and any left over freed after the measured part.
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <ktest/net_test_device.h>

namespace kernel {

namespace {

constexpr u32 burst = 256;
constexpr u16 bench_type = 0x88b5;

// A 64-byte IPv4/UDP frame of the given flow (its source port), link header included.
sk_buff *
bench_frame(net_device *dev, u32 flow, u16 type)
{
	sk_buff *skb = alloc_skb(64 + NET_SKB_PAD, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, NET_SKB_PAD);
	u8 *p = skb_put(skb, 64);
	memset(p, 0, 64);
	put_be16(type, p + 12);
	u8 *ip = p + ETH_HLEN;
	ip[0] = 0x45;
	ip[9] = 17;
	ip[12] = 192, ip[14] = 2, ip[15] = 1;
	ip[16] = 192, ip[18] = 2, ip[19] = 2;
	put_be16(static_cast<u16>(1024 + flow), ip + 20);
	ip[23] = 53;
	skb->dev = dev;
	skb->protocol = cpu_to_be16(type);
	skb_reset_mac_header(skb);
	skb->l3_off = static_cast<u16>(ip - skb->head);
	return skb;
}

int
bench_rcv(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	consume_skb(skb);
	return NET_RX_SUCCESS;
}

u32
xmit_burst(u32 flows)
{
	if (!slab_allocator_ready())
		return 0;
	net_device *dev = ether_sink_test_device_up("kbpath");
	if (!dev)
		return 0;
	static sk_buff *skbs[burst];
	u32 made = 0;
	while (made < burst && (skbs[made] = bench_frame(dev, made % flows, ETH_P_IP)))
		made++;
	kbench_setup_done();
	for (u32 i = 0; i < made; i++)
		(void)dev_queue_xmit(skbs[i]);
	kbench_teardown_begins();
	test_device_stop_free(dev);
	return made;
}

} // namespace

KBENCH(netdev_rx_backlog_per_64_byte_packet, "packet")
{
	if (!slab_allocator_ready())
		return 0;
	net_device *dev = ether_sink_test_device_up("kbpath");
	if (!dev)
		return 0;
	packet_handler handler = {.type = cpu_to_be16(bench_type), .dev = nullptr, .func = bench_rcv};
	dev_add_pack(&handler);
	static sk_buff *skbs[burst];
	u32 made = 0;
	while (made < burst && (skbs[made] = bench_frame(dev, 0, bench_type))) {
		skbs[made]->protocol = eth_type_trans(skbs[made], dev);
		made++;
	}
	kbench_setup_done();
	local_bh_disable();
	for (u32 i = 0; i < made; i++)
		(void)netif_rx(skbs[i]);
	local_bh_enable();	// the receive softirq drains the backlog here
	kbench_teardown_begins();
	dev_remove_pack(&handler);
	test_device_stop_free(dev);
	return made;
}

KBENCH(netdev_xmit_fq_codel_sink_one_flow, "packet")
{
	return xmit_burst(1);
}

KBENCH(netdev_xmit_fq_codel_sink_128_flows, "packet")
{
	return xmit_burst(128);
}

} // namespace kernel
