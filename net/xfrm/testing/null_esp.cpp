// The null ESP type: the payload travels in the clear inside standard ESP framing, the
// header with SPI and sequence number in front, padding to a 4-byte boundary, the pad
// length and the next header behind, and no integrity check value.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <kernel/net/xfrm/xfrm_input.h>

#include "test_transforms.h"

namespace kernel::xfrm_testing {

namespace {

constexpr u8 no_next_header = 59;	// a dummy packet, discarded
constexpr unsigned ip4_header = 20;
constexpr unsigned ip6_header = 40;

int
init_state(xfrm_state *x)
{
	x->header_len = sizeof(esp_header);
	if (x->mode == XFRM_MODE_TUNNEL)
		x->header_len += x->family == 2 ? ip4_header : ip6_header;
	x->trailer_len = esp_align - 1 + esp_trailer_fixed;
	return 0;
}

// Writes the padding, the trailer and the ESP header of a linear packet with grow bytes of
// tailroom; calls nothing, so that the usual packet's output needs no frame.
inline void
write_framing(xfrm_state *x, sk_buff *skb, unsigned pad, unsigned grow)
{
	u8 *t = skb->tail;
	skb->tail += grow;
	skb->len += grow;
	for (unsigned i = 0; i < pad; i++)
		t[i] = static_cast<u8>(i + 1);
	t[pad] = static_cast<u8>(pad);
	t[pad + 1] = XFRM_CB(skb)->protocol;
	esp_header h = {x->spi, cpu_to_be32(xfrm_skb_output_seq(skb)->low)};
	memcpy(skb->head + skb->l4_off, &h, sizeof(h));
}

// The trailer goes behind the payload in the linear part: a packet with fragments (a
// datagram corked in pieces) gets all its bytes there first, a head without the room a
// larger one.
[[gnu::noinline]] int
output_with_room_made(xfrm_state *x, sk_buff *skb, unsigned pad, unsigned grow)
{
	if (skb->data_len && !__pskb_pull_tail(skb, static_cast<int>(skb->data_len)))
		return -ENOMEM;
	if (skb_tailroom(skb) < static_cast<int>(grow) &&
	    pskb_expand_head(skb, 0, static_cast<int>(grow), GFP_ATOMIC))
		return -ENOMEM;
	write_framing(x, skb, pad, grow);
	return 0;
}

// Pads the payload behind the ESP header and writes the trailer.
int
esp_output(xfrm_state *x, sk_buff *skb)
{
	// From the length, which counts the bytes of any fragments too.
	const unsigned payload = static_cast<unsigned>(skb->data - skb->head) + skb->len -
				 skb->l4_off - static_cast<unsigned>(sizeof(esp_header));
	const unsigned pad = (esp_align - (payload + esp_trailer_fixed) % esp_align) % esp_align;
	const unsigned grow = pad + esp_trailer_fixed;
	// A packet with fragments has no tailroom.
	if (skb_tailroom(skb) < static_cast<int>(grow))
		return output_with_room_made(x, skb, pad, grow);
	write_framing(x, skb, pad, grow);
	return 0;
}

// A sum the device made of the packet (from its network header) stays good for the
// payload once everything in front of it and the trailer are taken out: nothing else
// changes its bytes. The family puts back what it puts in front again.
void
take_framing_out_of_sum(sk_buff *skb, unsigned payload, unsigned trailer)
{
	const u8 *network = skb->head + skb->l3_off;
	const u8 *tail = skb->data + skb->len;
	const unsigned front = static_cast<unsigned>(skb->data - network) + sizeof(esp_header);
	const u32 sum = csum_block_sub(skb->csum, csum_partial(network, front, 0), 0);
	skb->csum = csum_block_sub(sum, csum_partial(tail - trailer, trailer, 0),
				   static_cast<int>(front + payload - trailer));
}

// The trailer's length of a linear packet, or -22 for one whose trailer does not fit or
// that carries no next header.
inline int
trailer_length(const sk_buff *skb)
{
	if (skb->len < sizeof(esp_header) + esp_trailer_fixed)
		return -EINVAL;
	const unsigned payload = skb->len - static_cast<unsigned>(sizeof(esp_header));
	const u8 *tail = skb->data + skb->len;
	const u8 padlen = tail[-2];
	if (padlen + esp_trailer_fixed > payload || tail[-1] == no_next_header)
		return -EINVAL;
	for (unsigned i = 0; i < padlen; i++)
		if (tail[-2 - padlen + static_cast<int>(i)] != i + 1)
			return -EINVAL;
	return padlen + esp_trailer_fixed;
}

// Removes the header and the trailer of a linear packet: the next header.
inline int
strip_framing(sk_buff *skb, unsigned trailer)
{
	const int next = skb->data[skb->len - 1];
	skb->len -= trailer + static_cast<unsigned>(sizeof(esp_header));
	skb->tail -= trailer;
	skb->data += sizeof(esp_header);
	return next;
}

// A packet with fragments made linear first, or one with the device's sum, which then
// loses the framing's share of it.
[[gnu::noinline]] int
input_paged_or_summed(sk_buff *skb)
{
	if (!pskb_may_pull(skb, skb->len))
		return -EINVAL;
	const int trailer = trailer_length(skb);
	if (trailer < 0)
		return trailer;
	if (skb->ip_summed == CSUM_COMPLETE)
		take_framing_out_of_sum(skb, skb->len - static_cast<unsigned>(sizeof(esp_header)),
					static_cast<unsigned>(trailer));
	return strip_framing(skb, static_cast<unsigned>(trailer));
}

// Removes the header and the trailer: the next header, or -22 for a packet whose
// trailer does not fit or that carries no next header.
int
esp_input(xfrm_state *, sk_buff *skb)
{
	if (skb->data_len || skb->ip_summed == CSUM_COMPLETE)
		return input_paged_or_summed(skb);
	const int trailer = trailer_length(skb);
	return trailer < 0 ? trailer : strip_framing(skb, static_cast<unsigned>(trailer));
}

u32
esp_mtu(xfrm_state *x, int mtu)
{
	const int room = mtu - static_cast<int>(x->header_len) - static_cast<int>(esp_trailer_fixed);
	return room > 0 ? static_cast<u32>(room) & ~(esp_align - 1) : 0;
}

} // namespace

xfrm_type null_esp4 = {"null esp", nullptr, IPPROTO_ESP, XFRM_TYPE_REPLAY_PROT, init_state,
		       nullptr, esp_input, esp_output, esp_mtu, nullptr};
xfrm_type null_esp6 = {"null esp", nullptr, IPPROTO_ESP, XFRM_TYPE_REPLAY_PROT, init_state,
		       nullptr, esp_input, esp_output, esp_mtu, nullptr};

} // namespace kernel::xfrm_testing
