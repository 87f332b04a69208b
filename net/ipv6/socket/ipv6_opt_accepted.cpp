// Whether a received packet carries what a socket asked to be told about.
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_sock.h>

namespace kernel {

bool
ipv6_opt_accepted(const sock *sk, const sk_buff *skb, const ipv6_packet_state *opt)
{
	const ipv6_sock_state *np = inet6_sk(sk);
	const u16 want = np->rxopt;
	if (!want)
		return false;
	if (opt->hop && (want & (IPV6_RXOPT_HOPOPTS | IPV6_RXOPT_OHOPOPTS)))
		return true;
	if ((want & IPV6_RXOPT_RXFLOW) && ip6_flowinfo(ipv6_hdr(skb)))
		return true;
	if (opt->srcrt && (want & (IPV6_RXOPT_SRCRT | IPV6_RXOPT_OSRCRT)))
		return true;
	return (opt->dst0 || opt->dst1) && (want & (IPV6_RXOPT_DSTOPTS | IPV6_RXOPT_ODSTOPTS));
}

} // namespace kernel
