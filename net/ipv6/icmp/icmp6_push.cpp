// Building an ICMPv6 message on a socket's cork: the flow it is routed by, the copy routine
// that sums quoted or echoed bytes as they are appended, and the push that puts the header
// with its checksum in front of the queued data.
#include <kernel/checksum.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include "../cork/ipv6_cork.h"
#include <kernel/net/ipv6/ipv6_icmp.h>
#include "../ipv6_output.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <lib/string.h>

#include "icmp6_internal.h"

namespace kernel {

void
icmp6_flow_setup(sock *, flow_key *fl, u8 type, const in6_addr *saddr, const in6_addr *daddr,
		 int oif)
{
	icmp6_flow_fill(fl, type, saddr, daddr, oif);
}

int
icmp6_copy_fragment(void *from, char *to, int offset, int len, int odd, sk_buff *skb)
{
	const auto *msg = static_cast<const icmp6_quote *>(from);
	const sk_buff *source = msg->skb;
	const int start = msg->offset + offset;
	// Bytes of the source's linear area are copied and summed in one pass.
	const u32 sum = start >= 0 && start + len <= int(skb_headlen(source))
				? csum_partial_copy_nocheck(source->data + start, to, size_t(len), 0)
				: skb_copy_and_csum_bits(source, start, reinterpret_cast<u8 *>(to),
							 len, 0);
	skb->csum = csum_block_add(skb->csum, sum, odd);
	if (!(msg->type & ICMPV6_INFOMSG_MASK))
		nf_ct_attach(skb, source);
	return 0;
}

int
icmp6_push_pending(sock *sk, const flow_key *fl, const icmp6hdr *header, int len)
{
	sk_buff *skb = skb_peek(&sk->write_queue);
	if (!skb)
		return 0;
	auto *hdr = reinterpret_cast<icmp6hdr *>(skb->head + skb->l4_off);
	*hdr = *header;
	hdr->checksum = 0;
	u32 sum = 0;
	if (skb_queue_len(&sk->write_queue) == 1) {
		sum = skb->csum;
	} else {
		const sk_buff *end = skb_queue_as_skb(&sk->write_queue);
		for (const sk_buff *each = skb; each != end; each = each->next)
			sum = csum_block_add(sum, each->csum, 0);
	}
	// The header's two words in line, where the general sum is a call.
	u32 words[2];
	__builtin_memcpy(words, hdr, sizeof(words));
	sum = csum_block_add(csum_block_add(sum, words[0], 0), words[1], 0);
	hdr->checksum = csum_ipv6_magic(reinterpret_cast<const in6_addr *>(fl->u.ip6.saddr),
					reinterpret_cast<const in6_addr *>(fl->u.ip6.daddr),
					static_cast<u32>(len), fl->common.proto, sum);
	return ip6_push_pending_frames(sk);
}

} // namespace kernel
