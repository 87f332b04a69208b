// Helpers for drivers that emit TCP segments of one large buffer themselves: a header
// descriptor and data descriptors per segment, the headers rewritten per segment.
#include <kernel/net/core/offload.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/ip.h>
#include <uapi/net/tcp.h>

namespace kernel {

namespace {

// Header bytes counted from skb->data, which has to sit at the link header, to the end of the TCP
// header. The high nibble of TCP byte 12 counts 32-bit words: 5 gives 20, so Ethernet 14 + IPv4 20
// + TCP 20 makes 54.
unsigned
tso_header_len(const sk_buff *skb)
{
	const u8 *th = skb->head + skb->l4_off;
	return static_cast<unsigned>(skb->l4_off - (skb->data - skb->head)) + (th[12] >> 4) * 4u;
}

// Moves on only when the current piece is used up to exactly zero; after the last fragment size
// simply stays 0.
void
tso_next_piece(sk_buff *skb, tso_state *tso)
{
	const skb_shared_block *shinfo = skb_shinfo(skb);
	if (tso->size || tso->next_frag_idx >= shinfo->frag_count)
		return;
	const skb_page_frag *f = &shinfo->page_frags[tso->next_frag_idx];
	tso->size = f->size;
	tso->data = skb_frag_address(f);
	tso->next_frag_idx++;
}

} // namespace

// An upper bound: a header and a data descriptor per segment, plus one more for each fragment
// boundary that splits a segment's data. 3 segments over 2 fragments give 8.
int
tso_count_descs(const sk_buff *skb)
{
	return skb_shinfo(skb)->gso_segment_count * 2 + skb_shinfo(skb)->frag_count;
}

void
tso_start(sk_buff *skb, tso_state *tso)
{
	const unsigned hdr_len = tso_header_len(skb);
	const iphdr *iph = reinterpret_cast<const iphdr *>(skb->head + skb->l3_off);
	const tcphdr *th = reinterpret_cast<const tcphdr *>(skb->head + skb->l4_off);
	tso->ip_id = be16_to_cpu(iph->id);
	tso->tcp_seq = be32_to_cpu(th->seq);
	tso->next_frag_idx = 0;
	// Zero when the linear part holds only headers; tso_next_piece then starts at the first
	// fragment.
	tso->size = static_cast<s32>(skb_headlen(skb) - hdr_len);
	tso->data = skb->data + hdr_len;
	tso_next_piece(skb, tso);
}

void
tso_build_hdr(sk_buff *skb, u8 *hdr, tso_state *tso, int size, bool is_last)
{
	const unsigned hdr_len = tso_header_len(skb);
	const unsigned mac_hdr_len = static_cast<unsigned>(skb->l3_off - (skb->data - skb->head));
	memcpy(hdr, skb->data, hdr_len);
	iphdr *iph = reinterpret_cast<iphdr *>(hdr + mac_hdr_len);
	iph->id = cpu_to_be16(tso->ip_id);
	// The IP length leaves out the link header: 1448 payload bytes with 54 header bytes, 14 of
	// them link, give 1488.
	iph->tot_len = cpu_to_be16(static_cast<u16>(size + hdr_len - mac_hdr_len));
	tso->ip_id++;
	tcphdr *th = reinterpret_cast<tcphdr *>(hdr + (skb->l4_off - (skb->data - skb->head)));
	th->seq = cpu_to_be32(tso->tcp_seq);
	if (!is_last)
		reinterpret_cast<u8 *>(th)[13] &= static_cast<u8>(~(TCPHDR_FIN | TCPHDR_RST | TCPHDR_PSH));
}

// size must not exceed tso->size, since a piece is never crossed within one call. The sequence
// number advances here, so a segment's header is built before its data is consumed.
void
tso_build_data(sk_buff *skb, tso_state *tso, int size)
{
	tso->tcp_seq += static_cast<u32>(size);
	tso->size -= size;
	tso->data += size;
	tso_next_piece(skb, tso);
}

} // namespace kernel
