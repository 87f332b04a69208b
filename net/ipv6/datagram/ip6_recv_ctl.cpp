// The level-41 control messages of a receive, each switched on by its receive option: the
// destination and arrival interface, hop limit, traffic class, flow information, the
// extension headers the packet carried, and the original destination. IPv4 packets of a
// dual-stack socket report their destination v4-mapped.
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include "../exthdrs/ipv6_options.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/scm.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/socket.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/udp.h>

namespace kernel {

namespace {

bool
is_ipv4(const sk_buff *skb)
{
	return skb->protocol == cpu_to_be16(ETH_P_IP);
}

void
put_int(msghdr *msg, int type, int val)
{
	(void)put_cmsg(msg, SOL_IPV6, type, sizeof(val), &val);
}

// IPv4 and IPv6 packets keep the arrival device in different places, so the IPv6 control block is
// read only on the IPv6 branch. The type parameter lets the current and the 2292 option share one
// record layout.
void
put_pktinfo(msghdr *msg, sk_buff *skb, int type)
{
	in6_pktinfo info = {};
	if (is_ipv4(skb)) {
		in6_addr mapped;
		ipv6_addr_set_v4mapped(ip_hdr(skb)->daddr, &mapped);
		memcpy(info.ipi6_addr, &mapped, 16);
		info.ipi6_ifindex = skb->arrival_ifindex;
	} else {
		memcpy(info.ipi6_addr, &ipv6_hdr(skb)->daddr, 16);
		info.ipi6_ifindex = IP6CB(skb)->iif;
	}
	(void)put_cmsg(msg, SOL_IPV6, type, sizeof(info), &info);
}

// Takes off from the start of the IPv6 header and sends the raw header, sized by its own length
// byte: a value of 1 gives 16 bytes. The offset must be that of an extension header input has
// already walked.
void
put_header(msghdr *msg, int type, const u8 *nh, u16 off)
{
	const auto *h = reinterpret_cast<const ipv6_opt_hdr *>(nh + off);
	(void)put_cmsg(msg, SOL_IPV6, type, int(ipv6_optlen(h)), h);
}

// The destination-options and routing headers in packet order, up to the last one the
// input walked.
void
put_chain(msghdr *msg, sk_buff *skb, u16 rxopt)
{
	const u8 *nh = skb->head + skb->l3_off;
	const ipv6_packet_state *opt = IP6CB(skb);
	u8 nexthdr = ipv6_hdr(skb)->nexthdr;
	unsigned off = sizeof(ipv6hdr);
	// The bound is inclusive because lastopt is where the last header starts. With an 8-byte
	// hop-by-hop header at 40 and destination options at 48, lastopt is 48 and both are visited.
	while (off <= opt->lastopt) {
		const auto *h = reinterpret_cast<const ipv6_opt_hdr *>(nh + off);
		unsigned len;
		switch (nexthdr) {
		case NEXTHDR_DEST:
			if (rxopt & IPV6_RXOPT_DSTOPTS)
				put_header(msg, IPV6_DSTOPTS, nh, u16(off));
			len = ipv6_optlen(h);
			break;
		case NEXTHDR_ROUTING:
			if (rxopt & IPV6_RXOPT_SRCRT)
				put_header(msg, IPV6_RTHDR, nh, u16(off));
			len = ipv6_optlen(h);
			break;
		// An authentication header counts its length in 4-byte units, not 8: a length byte of 4
		// means 24 bytes, where ipv6_optlen would step 40 and lose the chain.
		case NEXTHDR_AUTH:
			len = ipv6_authlen(h);
			break;
		default:
			len = ipv6_optlen(h);
			break;
		}
		nexthdr = h->nexthdr;
		off += len;
	}
}

void
put_origdst(msghdr *msg, sk_buff *skb)
{
	const u8 *ports = skb->head + skb->l4_off;
	// Both ports must lie within the linear data; a shorter packet gets no message.
	if (ports + 4 > skb->tail)
		return;
	sockaddr_in6 sin6 = {};
	sin6.sin6_family = AF_INET6;
	memcpy(sin6.sin6_addr, &ipv6_hdr(skb)->daddr, 16);
	// The destination port is the second 16-bit field and stays in network order.
	memcpy(&sin6.sin6_port, ports + 2, 2);
	if (ipv6_addr_needs_scope(&ipv6_hdr(skb)->daddr))
		sin6.sin6_scope_id = u32(IP6CB(skb)->iif);
	(void)put_cmsg(msg, SOL_IPV6, IPV6_ORIGDSTADDR, sizeof(sin6), &sin6);
}

} // namespace

void
ip6_recv_ctl_common(sock *sk, msghdr *msg, sk_buff *skb)
{
	if (inet6_sk(sk)->rxopt & IPV6_RXOPT_RXINFO)
		put_pktinfo(msg, skb, IPV6_PKTINFO);
}

void
ip6_recv_ctl_specific(sock *sk, msghdr *msg, sk_buff *skb)
{
	const u16 rx = inet6_sk(sk)->rxopt;
	// Everything below reads the IPv6 header and control block, which an IPv4 packet does not
	// have.
	if (is_ipv4(skb))
		return;
	const ipv6hdr *hdr = ipv6_hdr(skb);
	const ipv6_packet_state *opt = IP6CB(skb);
	const u8 *nh = skb->head + skb->l3_off;
	if (rx & IPV6_RXOPT_RXHLIM)
		put_int(msg, IPV6_HOPLIMIT, hdr->hop_limit);
	if (rx & IPV6_RXOPT_RXTCLASS)
		put_int(msg, IPV6_TCLASS, ipv6_get_dsfield(hdr));
	// The header's first word loses its version bits: 0x6a012345 reports as 0x0a012345, traffic
	// class and label. A zero result sends no message.
	if (rx & IPV6_RXOPT_RXFLOW) {
		u32 flowinfo;
		memcpy(&flowinfo, hdr, sizeof(flowinfo));
		flowinfo &= IPV6_FLOWINFO_MASK;
		if (flowinfo)
			(void)put_cmsg(msg, SOL_IPV6, IPV6_FLOWINFO, sizeof(flowinfo), &flowinfo);
	}
	// Offset 0 is the IPv6 header itself, so it can stand for an absent header.
	if ((rx & IPV6_RXOPT_HOPOPTS) && opt->hop)
		put_header(msg, IPV6_HOPOPTS, nh, opt->hop);
	if (opt->lastopt && (rx & (IPV6_RXOPT_DSTOPTS | IPV6_RXOPT_SRCRT)))
		put_chain(msg, skb, rx);
	if (rx & IPV6_RXOPT_RXOINFO)
		put_pktinfo(msg, skb, IPV6_2292PKTINFO);
	if (rx & IPV6_RXOPT_RXOHLIM)
		put_int(msg, IPV6_2292HOPLIMIT, hdr->hop_limit);
	if ((rx & IPV6_RXOPT_OHOPOPTS) && opt->hop)
		put_header(msg, IPV6_2292HOPOPTS, nh, opt->hop);
	// One receive bit covers dst0 and dst1, so a packet with both yields two messages, with any
	// routing header message between them.
	if ((rx & IPV6_RXOPT_ODSTOPTS) && opt->dst0)
		put_header(msg, IPV6_2292DSTOPTS, nh, opt->dst0);
	if ((rx & IPV6_RXOPT_OSRCRT) && opt->srcrt)
		put_header(msg, IPV6_2292RTHDR, nh, opt->srcrt);
	if ((rx & IPV6_RXOPT_ODSTOPTS) && opt->dst1)
		put_header(msg, IPV6_2292DSTOPTS, nh, opt->dst1);
	if (rx & IPV6_RXOPT_RXORIGDSTADDR)
		put_origdst(msg, skb);
}

void
ip6_datagram_recv_ctl(sock *sk, msghdr *msg, sk_buff *skb)
{
	ip6_recv_ctl_common(sk, msg, skb);
	ip6_recv_ctl_specific(sk, msg, skb);
}

} // namespace kernel
