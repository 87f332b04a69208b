// Frames from fuzz input, as the receive path would hand them over: linear, or with their
// tail in a chained buffer as reassembly leaves them.
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>

#include "fuzz.h"

namespace fuzz {

void
skb_caches_ensure()
{
	static const bool caches_ready = (kernel::skb_caches_init(), true);
	(void)caches_ready;
}

kernel::sk_buff *
skb_from(const uint8_t *data, size_t len, unsigned headroom)
{
	skb_caches_ensure();
	kernel::sk_buff *skb = kernel::alloc_skb(static_cast<unsigned>(headroom + len), kernel::GFP_ATOMIC);
	if (!skb)
		std::abort();
	kernel::skb_reserve(skb, headroom);
	std::memcpy(kernel::skb_put(skb, static_cast<unsigned>(len)), data, len);
	ASAN_POISON_MEMORY_REGION(skb->tail, static_cast<size_t>(skb->end - skb->tail));
	return skb;
}

kernel::sk_buff *
skb_split_from(const uint8_t *data, size_t len, size_t linear, unsigned headroom)
{
	if (linear >= len)
		return skb_from(data, len, headroom);
	// No tail room: a pull must make the area anew, so the poisoned room of skb_from
	// stays what it is, never a pull's destination.
	headroom += (kernel::SKB_LINE - (headroom + linear) % kernel::SKB_LINE) % kernel::SKB_LINE;
	kernel::sk_buff *skb = skb_from(data, linear, headroom);
	if (skb->end != skb->tail)
		fail("a split frame's head kept tail room");
	kernel::sk_buff *rest = skb_from(data + linear, len - linear, 0);
	kernel::skb_shinfo(skb)->frag_chain = rest;
	skb->data_len = static_cast<unsigned>(len - linear);
	skb->len += skb->data_len;
	skb->mem_size += rest->mem_size;
	return skb;
}

void
ipv6_header_write(uint8_t *at, unsigned payload_len, uint8_t nexthdr, uint8_t hop_limit,
		  const void *saddr, const void *daddr)
{
	std::memset(at, 0, 8);
	at[0] = 0x60;
	at[4] = uint8_t(payload_len >> 8);
	at[5] = uint8_t(payload_len);
	at[6] = nexthdr;
	at[7] = hop_limit;
	std::memcpy(at + 8, saddr, 16);
	std::memcpy(at + 24, daddr, 16);
}

} // namespace fuzz
