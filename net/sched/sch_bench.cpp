// The cost of fq_codel per 64-byte packet: enqueue and dequeue of a burst that belongs to
// one flow, and of one spread over 128 flows (the hash included). Packets are made before
// and freed after the measured part.
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/sched/pkt_sched.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <ktest/net_test_device.h>
#include <uapi/net/if_ether.h>

namespace kernel {

namespace {

constexpr u32 burst = 256;

const netdev_operations bench_ops = {};

sk_buff *
bench_frame(u32 flow)
{
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	if (!skb)
		return nullptr;
	u8 *p = skb_put(skb, 64);
	memset(p, 0, 64);
	u8 *ip = p + 14;
	ip[0] = 0x45;
	ip[9] = 17;
	ip[12] = 192, ip[14] = 2, ip[15] = 1;
	ip[16] = 192, ip[18] = 2, ip[19] = 2;
	ip[20] = u8(flow >> 8), ip[21] = u8(flow);	// source port
	ip[23] = 53;
	put_be16(ETH_P_IP, p + 12);
	skb->protocol = cpu_to_be16(ETH_P_IP);
	skb->l3_off = u16(ip - skb->head);
	qdisc_skb_cb_of(skb)->pkt_len = skb->len;
	return skb;
}

u32
fq_codel_burst(u32 flows)
{
	if (!slab_allocator_ready())
		return 0;
	net_device *dev = alloc_netdev(0, "kbsch", NET_NAME_UNKNOWN, plain_test_link_setup<&bench_ops>);
	if (!dev)
		return 0;
	dev_sched_setup(dev);
	qdisc *q = qdisc_create_dflt(netdev_get_tx_queue(dev, 0), &fq_codel_qdisc_ops, TC_H_ROOT);
	static sk_buff *skbs[burst];
	u32 made = 0;
	while (q && made < burst && (skbs[made] = bench_frame(made % flows)))
		made++;
	kbench_setup_done();
	for (u32 i = 0; i < made; i++)
		(void)q->enqueue(skbs[i], q);
	for (u32 i = 0; i < made; i++)
		skbs[i] = q->dequeue(q);
	kbench_teardown_begins();
	for (u32 i = 0; i < made; i++)
		kfree_skb(skbs[i]);
	if (q)
		qdisc_destroy(q);
	free_netdev(dev);
	return made;
}

} // namespace

KBENCH(fq_codel_enqueue_dequeue_one_flow, "packet")
{
	return fq_codel_burst(1);
}

KBENCH(fq_codel_enqueue_dequeue_128_flows, "packet")
{
	return fq_codel_burst(128);
}

} // namespace kernel
