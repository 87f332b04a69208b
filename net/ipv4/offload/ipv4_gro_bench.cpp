// The cost of receive merging per 1448-byte TCP segment whose checksum the device
// verified (the sum itself costs the same merged or not), for trains of eight segments of one flow merged and handed up
// as one packet, against the same segments handed up one at a time by a device without
// merging; and the cost per payload byte of cutting a 64 KB buffer into 1448-byte linear,
// checksummed segments. Frames are made before the measured part; what reaches the stack
// is counted by a tap and dropped by IPv4 (the frames are for another host).
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/core/offload.h>
#include <ktest/net_test_device.h>
#include <lib/err.h>

#include "ipv4_offload_test_frames.h"

namespace kernel {

using namespace offload_test;

namespace {

constexpr unsigned trains = 8, train_len = 8, mss = 1448;

int
bench_tap(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	consume_skb(skb);
	return 0;
}

int
no_poll(napi *, int)
{
	return 0;
}

u32
gro_segments(bool merge)
{
	net_device *dev = ether_sink_test_device_up("kgrob%d");
	if (!dev)
		return 0;
	if (merge)
		dev->features |= NETIF_F_GRO;
	else
		dev->features &= ~NETIF_F_GRO;
	memset(dev->upper_addr_mask, 0xff, ETH_ALEN);
	napi context;
	netif_napi_add(dev, &context, no_poll, 64);
	packet_handler tap = {.type = ETH_P_ALL_NET, .dev = dev, .func = bench_tap};
	dev_add_pack(&tap);
	static sk_buff *frames[trains * train_len];
	u32 made = 0;
	for (unsigned t = 0; t < trains; t++)
		for (unsigned i = 0; i < train_len; i++) {
			frame_spec f = {mss, false, IPPROTO_TCP, TCPHDR_ACK, 1000 + mss * i,
					static_cast<u16>(40000 + t), static_cast<u16>(i), 3, 9};
			sk_buff *skb = build_frame(f, mss * i);
			if (!skb)
				break;
			skb->protocol = eth_type_trans(skb, dev);
			skb->ip_summed = CSUM_UNNECESSARY;
			frames[made++] = skb;
		}
	kbench_setup_done();
	local_bh_disable();
	for (u32 i = 0; i < made; i++) {
		(void)napi_gro_receive(&context, frames[i]);
		if ((i + 1) % train_len == 0)
			napi_gro_flush(&context, false);
	}
	local_bh_enable();
	kbench_teardown_begins();
	dev_remove_pack(&tap);
	netif_napi_del(&context);
	test_device_stop_free(dev);
	return made;
}

} // namespace

KBENCH(ipv4_gro_1448_byte_segment_in_trains_of_8, "segment")
{
	return gro_segments(true);
}

KBENCH(ipv4_gro_1448_byte_segment_one_at_a_time, "segment")
{
	return gro_segments(false);
}

KBENCH(skb_segment_64k_into_1448_byte_linear_checksummed, "byte")
{
	frame_spec f = {65000, true, IPPROTO_TCP, TCPHDR_ACK, 1000, 40000, 1, 0, 0};
	sk_buff *skb = build_frame(f);
	if (!skb)
		return 0;
	skb_shinfo(skb)->gso_size = mss;
	skb_shinfo(skb)->gso_type = GSO_TCP4;
	tcphdr *th = reinterpret_cast<tcphdr *>(skb->head + skb->l4_off);
	const iphdr *iph = ip_hdr(skb);
	th->check = static_cast<u16>(~csum_fold(inet_offload_pseudo_sum(
		iph->saddr, iph->daddr, 20 + f.payload, IPPROTO_TCP, 0)));
	skb->ip_summed = CSUM_PARTIAL;
	skb->partial.csum_from = skb->l4_off;
	skb->partial.csum_at = 16;
	kbench_setup_done();
	sk_buff *segs = __skb_gso_segment(skb, 0, true);
	kbench_teardown_begins();
	if (IS_ERR_OR_NULL(segs)) {
		kfree_skb(skb);
		return 0;
	}
	kfree_skb_list(segs);
	kfree_skb(skb);
	return f.payload;
}

} // namespace kernel
