// TCP over IPv6 in segmentation and receive merging: the IPv6 pseudo-header in front of
// TCP's shared steps. A buffer handed down without its pseudo-header sum gets one;
// a received segment merges only once its checksum verifies.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/net/inet/inet_offload.h>
#include <kernel/net/tcp/tcp.h>
#include <lib/err.h>
#include <uapi/net/in.h>

#include "ipv6_offload_internal.h"

namespace kernel {

namespace {

sk_buff *
tcp6_gso_segment(sk_buff *skb, u64 features)
{
	if (!pskb_may_pull(skb, sizeof(tcphdr)))
		return static_cast<sk_buff *>(ERR_PTR(-EINVAL));
	if (skb->ip_summed != CSUM_PARTIAL) {
		tcp_hdr(skb)->check = u16(~csum_fold(ipv6_offload_pseudo_sum(skb, skb->len,
									      IPPROTO_TCP)));
		skb->ip_summed = CSUM_PARTIAL;
		skb->partial.csum_from = skb->l4_off;
		skb->partial.csum_at = __builtin_offsetof(tcphdr, check);
	}
	return tcp_segment_gso(skb, features);
}

sk_buff **
tcp6_gro_receive(sk_buff **head, sk_buff *skb)
{
	// A packet to be flushed anyway is not worth the sum.
	if (!gro_cb(skb)->flush &&
	    !skb_gro_checksum_validate(skb, ipv6_gro_pseudo_sum(skb, IPPROTO_TCP))) {
		gro_cb(skb)->flush = 1;
		return nullptr;
	}
	return tcp_gro_receive_segment(head, skb);
}

int
tcp6_gro_complete(sk_buff *skb, int thoff)
{
	auto *th = reinterpret_cast<tcphdr *>(skb->data + thoff);
	th->check = u16(~csum_fold(ipv6_offload_pseudo_sum(skb, skb->len - unsigned(thoff),
							   IPPROTO_TCP)));
	skb_shinfo(skb)->gso_type |= GSO_TCP6;
	return tcp_gro_complete(skb);
}

} // namespace

const inet_offload tcpv6_offload = {
	.gso_segment = tcp6_gso_segment,
	.gro_receive = tcp6_gro_receive,
	.gro_complete = tcp6_gro_complete,
	.flags = 0,
};

} // namespace kernel
