// Pushing a set's headers in front of an outgoing packet's data, each chained to the
// Next Header value it finds.
#include "ipv6_options.h"
#include <kernel/net/core/skbuff.h>
#include <lib/string.h>

namespace kernel {

namespace {

void
push_exthdr(sk_buff *skb, u8 *proto, u8 type, const ipv6_opt_hdr *opt)
{
	const unsigned len = ipv6_optlen(opt);
	auto *h = reinterpret_cast<ipv6_opt_hdr *>(skb_push(skb, len));
	memcpy(h, opt, len);
	h->nexthdr = *proto;
	*proto = type;
}

// Type-0 layout: the packet goes first to the header's first address; the header then
// lists the remaining hops and the final destination.
void
push_rthdr(sk_buff *skb, u8 *proto, const ipv6_rt_hdr *opt, in6_addr **daddr)
{
	const auto *ihdr = reinterpret_cast<const rt0_hdr *>(opt);
	const unsigned hops = ihdr->rt_hdr.hdrlen >> 1;
	auto *phdr = reinterpret_cast<rt0_hdr *>(skb_push(skb, (ihdr->rt_hdr.hdrlen + 1u) << 3));
	memcpy(phdr, ihdr, sizeof(rt0_hdr));
	if (hops > 1)
		memcpy(phdr->addr, ihdr->addr + 1, (hops - 1) * sizeof(in6_addr));
	if (hops) {
		phdr->addr[hops - 1] = **daddr;
		*daddr = const_cast<in6_addr *>(&ihdr->addr[0]);
	}
	phdr->rt_hdr.nexthdr = *proto;
	*proto = NEXTHDR_ROUTING;
}

} // namespace

void
ipv6_push_nfrag_opts(sk_buff *skb, const ipv6_option_set *opt, u8 *proto, in6_addr **daddr)
{
	if (opt->srcrt)
		push_rthdr(skb, proto, opt->srcrt, daddr);
	if (opt->dst0opt)
		push_exthdr(skb, proto, NEXTHDR_DEST, opt->dst0opt);
	if (opt->hopopt)
		push_exthdr(skb, proto, NEXTHDR_HOP, opt->hopopt);
}

void
ipv6_push_fragmentable_opts(sk_buff *skb, const ipv6_option_set *opt, u8 *proto)
{
	if (opt->dst1opt)
		push_exthdr(skb, proto, NEXTHDR_DEST, opt->dst1opt);
}

} // namespace kernel
