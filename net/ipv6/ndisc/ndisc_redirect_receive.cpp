// A received Redirect: checked here, then handed to the routes, through the protocol of
// the packet it quotes when it quotes one; and the option the routes read from it.
#include <kernel/errno.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <lib/string.h>

#include "ndisc_internal.h"

namespace kernel {

void
ndisc_redirect_receive(sk_buff *skb)
{
	net_device *dev = skb->dev;
	const u8 *msg = ndisc_message(skb);
	const int len = ndisc_message_len(skb);
	const in6_addr saddr = ipv6_hdr(skb)->saddr;
	if (skb->nd_node_type == 1 || skb->nd_node_type == 2 ||
	    !(ipv6_addr_type(&saddr) & IPV6_ADDR_LINKLOCAL) || len < int(sizeof(rd_msg)))
		return;
	in6_addr target, dest;
	memcpy(&target, msg + 8, sizeof(target));
	memcpy(&dest, msg + 24, sizeof(dest));
	// Neither end of a redirect can be a group (RFC 4861 8.1).
	if (ipv6_addr_is_multicast(&target) || ipv6_addr_is_multicast(&dest))
		return;
	ndisc_options opts;
	if (!ndisc_options_parse(msg + sizeof(rd_msg), len - int(sizeof(rd_msg)), &opts))
		return;
	if (!opts.redirect_hdr) {
		ip6_redirect_from_nd(skb, dev_net(dev), dev->ifindex, 0, &dest);
		return;
	}
	const u8 *inner = reinterpret_cast<const u8 *>(opts.redirect_hdr) + ND_OPT_REDIRECT_HDR_LEN;
	const long pull = inner - skb->data;
	if (pull < 0 || pull > long(skb->len))
		return;
	skb_pull(skb, unsigned(pull));
	icmp6_deliver_error(skb, ICMPV6_REDIRECT, 0, 0);
}

int
ndisc_redirect_lladdr(const u8 *opt, int opt_len, const net_device *dev, const u8 **lladdr)
{
	ndisc_options opts;
	if (!ndisc_options_parse(opt, opt_len, &opts))
		return -EINVAL;
	*lladdr = nullptr;
	if (!opts.target_lladdr)
		return 0;
	*lladdr = ndisc_lladdr_of(opts.target_lladdr, dev);
	return *lladdr ? 0 : -EINVAL;
}

} // namespace kernel
