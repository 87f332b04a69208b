// What the offload cases of both IP families share: the frame they build their headers in,
// the payload pattern it carries and the reading of a segment whole, and a test link with a polling context whose merged
// packets a tap sees (and the stack then drops: the frames are for another host).
#pragma once

#include <kernel/irq/bottom_half.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/core/offload.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/napi.h>
#include <ktest/net_test_device.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>
#include <uapi/net/tcp.h>
#include <uapi/net/udp.h>

namespace kernel::offload_test_rig {

inline u8
payload_byte(unsigned k)
{
	return static_cast<u8>(k * 7 + 3);
}

// Writes the payload pattern from stream offset first at offset at of skb.
inline void
fill_payload(sk_buff *skb, unsigned at, unsigned len, unsigned first)
{
	u8 chunk[64];
	for (unsigned done = 0; done < len;) {
		const unsigned n = len - done < sizeof(chunk) ? len - done : sizeof(chunk);
		for (unsigned k = 0; k < n; k++)
			chunk[k] = payload_byte(first + done + k);
		(void)skb_store_bits(skb, static_cast<int>(at + done), chunk, static_cast<int>(n));
		done += n;
	}
}

inline bool
payload_matches(const u8 *p, unsigned len, unsigned first)
{
	for (unsigned k = 0; k < len; k++)
		if (p[k] != payload_byte(first + k))
			return false;
	return true;
}

constexpr unsigned HEADROOM = NET_SKB_PAD + NET_IP_ALIGN;	// the IP header word-aligned

// A frame of hdrs bytes of headers, linear, then payload bytes (linear or in page
// fragments), data at its Ethernet header of type ethertype (host order), l2 and l3 offsets
// set; the payload is left for the caller to write. Null when out of memory.
inline sk_buff *
alloc_test_frame(unsigned hdrs, unsigned payload, bool paged, u16 ethertype)
{
	sk_buff *skb;
	if (paged) {
		int err;
		skb = alloc_skb_with_frags(HEADROOM + hdrs, payload, 0, &err, GFP_KERNEL);
		if (!skb)
			return nullptr;
		skb->len = skb->data_len = payload;
	} else {
		skb = alloc_skb(HEADROOM + hdrs + payload, GFP_KERNEL);
		if (!skb)
			return nullptr;
	}
	skb_reserve(skb, HEADROOM);
	// Linear headers first; a linear payload follows them.
	skb->tail += hdrs + (paged ? 0 : payload);
	skb->len += hdrs + (paged ? 0 : payload);
	u8 *eth = skb->data;
	memset(eth, 0, ETH_HLEN);
	eth[0] = 0x02, eth[5] = 0x02, eth[6] = 0x02, eth[11] = 0x01;
	eth[12] = u8(ethertype >> 8), eth[13] = u8(ethertype);
	skb->l2_off = static_cast<u16>(skb->data - skb->head);
	skb->l3_off = static_cast<u16>(skb->l2_off + ETH_HLEN);
	skb->link_header_len = ETH_HLEN;
	skb->protocol = u16(ethertype >> 8 | ethertype << 8);
	return skb;
}

// The transport header of a test frame at l4 (thl bytes; l4_len with the payload): TCP
// from sport to 80 with seq, the flags and, in 32 bytes, a timestamp option of tsval, its
// checksum left for the family to fill; or UDP from sport to 4789 without a checksum.
inline void
write_test_transport(u8 *l4, u8 protocol, unsigned thl, unsigned l4_len, u16 sport, u32 seq,
		     u8 flags, u32 tsval)
{
	memset(l4, 0, thl);
	if (protocol != IPPROTO_TCP) {
		auto *uh = reinterpret_cast<udphdr *>(l4);
		uh->source = cpu_to_be16(sport);
		uh->dest = cpu_to_be16(4789);
		uh->len = cpu_to_be16(static_cast<u16>(l4_len));
		return;
	}
	auto *th = reinterpret_cast<tcphdr *>(l4);
	th->source = cpu_to_be16(sport);
	th->dest = cpu_to_be16(80);
	th->seq = cpu_to_be32(seq);
	th->ack_seq = cpu_to_be32(0x1000);
	th->off_flags = cpu_to_be16(static_cast<u16>(((thl / 4) << 12) | flags));
	th->window = cpu_to_be16(8192);
	if (thl == 32) {
		u8 *o = l4 + 20;
		o[0] = TCPOPT_NOP, o[1] = TCPOPT_NOP, o[2] = TCPOPT_TIMESTAMP, o[3] = 10;
		const u32 words[2] = {cpu_to_be32(tsval), cpu_to_be32(0x77)};
		memcpy(o + 4, words, sizeof(words));
	}
}

// Reads a segment whole (at most 2048 bytes) into buf from its link header: its length.
inline unsigned
read_segment(const sk_buff *s, u8 *buf)
{
	const unsigned from = static_cast<unsigned>(s->data - (s->head + s->l2_off));
	memcpy(buf, s->head + s->l2_off, from);
	(void)skb_copy_bits(s, 0, buf + from, static_cast<int>(s->len));
	return s->len + from;
}

// A merging test link: up() brings it up with merging on and tap seeing what leaves the
// polling context; flush() ends a poll; down() takes it away.
struct gro_rig {
	net_device *dev = nullptr;
	napi context;
	packet_handler tap;

	static int no_poll(napi *, int) { return 0; }

	bool up(const char *name, int (*seen)(sk_buff *, net_device *, packet_handler *,
					      net_device *))
	{
		dev = ether_sink_test_device_up(name);
		if (!dev)
			return false;
		dev->features |= NETIF_F_GRO;
		memset(dev->upper_addr_mask, 0xff, ETH_ALEN);
		netif_napi_add(dev, &context, no_poll, 64);
		tap = {.type = ETH_P_ALL_NET, .dev = dev, .func = seen};
		dev_add_pack(&tap);
		return true;
	}
	void flush()
	{
		local_bh_disable();
		napi_gro_flush(&context, false);
		local_bh_enable();
	}
	void down()
	{
		flush();
		dev_remove_pack(&tap);
		netif_napi_del(&context);
		test_device_stop_free(dev);
	}
	// A received frame as a driver hands it over: link header pulled, no checksum known.
	int receive(sk_buff *skb)
	{
		skb->protocol = eth_type_trans(skb, dev);
		skb->ip_summed = CSUM_NONE;
		local_bh_disable();
		const int ret = napi_gro_receive(&context, skb);
		local_bh_enable();
		return ret;
	}
};

} // namespace kernel::offload_test_rig
