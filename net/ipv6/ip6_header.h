// Writing the fixed header of an outgoing packet, shared by ip6_xmit and the cork's push.
#pragma once

#include <kernel/net/core/flow.h>
#include <kernel/net/core/flow_dissector.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <lib/byteorder.h>
#include <lib/string.h>

namespace kernel {

// The 20-bit label derived from the packet's flow hash.
inline u32
ip6_auto_flow_label(sk_buff *skb)
{
	const u32 h = skb->flow_hash ? skb->flow_hash : skb_flow_hash(skb);
	const u32 v = h ^ (h >> 12);
	return ((v >> 8) & 0xf) << 16 | ((v >> 16) & 0xff) << 8 | (v >> 24);
}

inline void
ip6_write_header(ipv6hdr *hdr, u8 tclass, u32 label, unsigned payload_len, u8 proto,
		 int hlimit, const in6_addr *saddr, const in6_addr *daddr)
{
	// The first two words whole: version, class and label; length, next header and hops.
	const u32 words[2] = {
		cpu_to_be32(0x60000000u | u32(tclass) << 20 | (label & 0xfffff)),
		cpu_to_be32((payload_len & 0xffff) << 16 | u32(proto) << 8 | u8(hlimit)),
	};
	__builtin_memcpy(hdr, words, sizeof(words));
	hdr->saddr = *saddr;
	hdr->daddr = *daddr;
}

// The fixed header with the flow's label. A flow without one gets the label derived from
// the packet's flow hash when the socket or the namespace asks for it, taken once the
// header and the protocol are in place: a hash taken before reads the bytes the header
// then overwrites.
inline void
ip6_write_flow_header(sk_buff *skb, u8 tclass, const flow_key *fl, const ipv6_sock_state *np,
		      const net_namespace *net, unsigned payload_len, u8 proto, int hlimit,
		      const in6_addr *saddr, const in6_addr *daddr)
{
	auto *hdr = ipv6_hdr(skb);
	const u32 label = be32_to_cpu(fl->u.ip6.flowlabel) & 0xfffff;
	ip6_write_header(hdr, tclass, label, payload_len, proto, hlimit, saddr, daddr);
	skb->protocol = cpu_to_be16(0x86dd);
	if (label || !((np && np->autoflowlabel) || net->ipv6.sysctl_auto_flowlabels))
		return;
	const u32 automatic = ip6_auto_flow_label(skb);
	u8 *w = reinterpret_cast<u8 *>(hdr);
	w[1] = static_cast<u8>(w[1] | (automatic >> 16 & 0xf));
	w[2] = static_cast<u8>(automatic >> 8);
	w[3] = static_cast<u8>(automatic);
}

} // namespace kernel
