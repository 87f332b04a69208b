// IPv6's state operations: the post-routing hook in front of each transformation with the
// size decision (a path-MTU notice, a local error or fragmentation before a tunnel), the
// hand-over to the framework's output, the size check of packets that may not fragment
// (never against less than the IPv6 minimum MTU), and the return of a decapsulated
// transport packet to IPv6's receive path, and the larval state a flow's acquisition makes.
// Also the orders of states and templates that only IPv6 defines.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/netfilter.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>
#include <kernel/net/xfrm/xfrm_input.h>
#include <kernel/net/xfrm/xfrm_type.h>

#include "../frag/frag6_internal.h"
#include "../ipv6_output.h"
#include "xfrm6_private.h"

namespace kernel {

namespace {

constexpr unsigned ipv6_min_mtu = 1280;
static_assert(sizeof(ipv6_packet_state) <= xfrm_family_cb_room);

unsigned
route_mtu(const dst *d)
{
	return d->ops && d->ops->mtu ? d->ops->mtu(d) : d->dev->mtu;
}

// An IPv6 UDP or raw socket that asked for packets never to be fragmented: told of the
// path MTU instead of getting an error.
bool
wants_pmtu_notice(const sock *sk)
{
	const ipv6_sock_state *np = inet6_sk(sk);
	return np && np->dontfrag && sk->common.family == AF_INET6 &&
	       (sk->protocol == IPPROTO_UDP || sk->protocol == IPPROTO_RAW);
}

void
local_pmtu_notify(sk_buff *skb, u32 mtu)
{
	sock *sk = skb->sock;
	flow_key fl;
	flow_key_clear(&fl);
	fl.common.oif = sk->common.bound_dev_if;
	memcpy(fl.u.ip6.daddr, &ipv6_hdr(skb)->daddr, 16);
	ipv6_local_rxpmtu_queue(sk, &fl, mtu);
}

void
local_error(sk_buff *skb, u32 mtu)
{
	sock *sk = skb->sock;
	if (!sk)
		return;
	flow_key fl;
	flow_key_clear(&fl);
	memcpy(fl.u.ip6.daddr, &ipv6_hdr(skb)->daddr, 16);
	fl.u.ip6.transport.ports.dport = sk->common.dport;
	ipv6_local_error_queue(sk, EMSGSIZE, &fl, mtu);
}

// A packet too big for mtu: the socket told, or the sender answered. -EMSGSIZE.
int
refuse_too_big(sk_buff *skb, u32 mtu)
{
	if (skb->sock) {
		if (wants_pmtu_notice(skb->sock))
			local_pmtu_notify(skb, mtu);
		else
			xfrm_local_error(skb, static_cast<int>(mtu));
	} else {
		icmpv6_send(skb, ICMPV6_PKT_TOOBIG, 0, mtu);
	}
	return -EMSGSIZE;
}

int
output_transform(sk_buff *skb)
{
	memset(IP6CB(skb), 0, sizeof(ipv6_packet_state));
	skb->protocol = cpu_to_be16(0x86DD);
	IP6CB(skb)->flags = IP6SKB_XFRM_TRANSFORMED;
	return xfrm_output(skb->sock, skb);
}

int
output_step(sk_buff *skb)
{
	dst *d = skb_dst(skb);
	xfrm_state *x = dst_xfrm(d);
	if (!x) {
		IP6CB(skb)->flags |= IP6SKB_REROUTED;
		return d->output(skb->sock, skb);
	}
	const ipv6_sock_state *np = inet6_sk(skb->sock);
	const unsigned mtu = np && np->pmtudisc > IPV6_PMTUDISC_DO ? d->dev->mtu : route_mtu(d);
	if (skb->len > mtu && skb->sock &&
	    (wants_pmtu_notice(skb->sock) || !skb->ignore_dont_fragment)) {
		if (wants_pmtu_notice(skb->sock))
			local_pmtu_notify(skb, mtu);
		else
			xfrm_local_error(skb, static_cast<int>(mtu));
		kfree_skb(skb);
		return -EMSGSIZE;
	}
	const bool gso = skb_shinfo(skb)->gso_size != 0;
	if (x->mode == XFRM_MODE_TUNNEL &&
	    ((skb->len > mtu && !gso) ||
	     (dst_metric_raw(d, RTAX_FEATURES) & RTAX_FEATURE_ALLFRAG)))
		return ip6_frag_output(skb->sock, skb, xfrm_outer_output_finish);
	return xfrm_outer_output_finish(skb);
}

int
output_hook(sock *, sk_buff *skb)
{
	if (IP6CB(skb)->flags & IP6SKB_REROUTED)
		return output_step(skb);
	return nf_hook_lean(NFPROTO_IPV6, NF_INET_POST_ROUTING, skb, nullptr, skb_dst(skb)->dev,
		       output_step);
}

int
input_extract(xfrm_state *, sk_buff *)
{
	return 0;
}

// The transport mode has put the IPv6 header back in front of the payload at data.
int
input_finish(sk_buff *skb, int)
{
	u8 *network = skb->head + skb->l3_off;
	network[IP6CB(skb)->nhoff] = XFRM_CB(skb)->protocol;
	ipv6_hdr(skb)->payload_len = cpu_to_be16(static_cast<u16>(skb->len));
	// A complete sum covers the payload alone after the transform; IPv6 delivery takes the
	// headers in front of it out of the sum, so they go in first.
	if (skb->ip_summed == CSUM_COMPLETE)
		skb->csum = csum_block_add(skb->csum,
					   csum_partial(network, static_cast<size_t>(skb->data - network), 0),
					   0);
	skb->len += static_cast<unsigned>(skb->data - network);
	skb->data = network;
	(void)nf_hook_lean(NFPROTO_IPV6, NF_INET_PRE_ROUTING, skb, skb->dev, nullptr,
		      ip6_rcv_post_hook);
	return -1;
}

void
xfrm6_selector_from_flow(xfrm_traffic_selector *sel, const flow_key *fl)
{
	const flow_ipv6 &f = fl->u.ip6;
	memcpy(sel->daddr.bytes, f.daddr, 16);
	memcpy(sel->saddr.bytes, f.saddr, 16);
	xfrm_flow_ports(f.transport, fl->common.proto, &sel->sport, &sel->dport);
	sel->dport_mask = 0xffff;
	sel->sport_mask = 0xffff;
	sel->family = AF_INET6;
	sel->prefixlen_d = 128;
	sel->prefixlen_s = 128;
	sel->proto = fl->common.proto;
	sel->ifindex = fl->common.oif;
}

bool
is_unspecified(const xfrm_ip_address &a)
{
	return !(a.a6[0] | a.a6[1] | a.a6[2] | a.a6[3]);
}

void
xfrm6_state_from_template(xfrm_state *x, const xfrm_policy_template *t,
			  const xfrm_ip_address *daddr, const xfrm_ip_address *saddr)
{
	x->daddr = is_unspecified(t->daddr) ? *daddr : t->daddr;
	x->spi = t->spi;
	x->proto = t->proto;
	x->saddr = is_unspecified(t->saddr) ? *saddr : t->saddr;
	x->mode = t->mode;
	x->reqid = t->reqid;
	x->family = AF_INET6;
}

xfrm_state_afinfo state_ops = {};

// The stable counting sort both orders share: class_of(element) in [0, classes).
template <typename T, typename F>
void
sort_by_class(T **dst, T **src, int n, int classes, F class_of)
{
	int count[8] = {};
	for (int i = 0; i < n; i++)
		count[class_of(src[i])]++;
	for (int c = 1; c < classes; c++)
		count[c] += count[c - 1];
	for (int i = n - 1; i >= 0; i--) {
		dst[--count[class_of(src[i])]] = src[i];
		src[i] = nullptr;
	}
}

} // namespace

int
xfrm6_output_extract(xfrm_state *, sk_buff *skb)
{
	dst *d = skb_dst(skb);
	unsigned mtu = route_mtu(d);
	if (mtu < ipv6_min_mtu)
		mtu = ipv6_min_mtu;
	if (!skb->ignore_dont_fragment && skb->len > mtu) {
		skb->dev = d->dev;
		return refuse_too_big(skb, mtu);
	}
	XFRM_CB(skb)->protocol = ipv6_hdr(skb)->nexthdr;
	return 0;
}

int
xfrm6_prepare_output(xfrm_state *x, sk_buff *skb)
{
	const int err = xfrm_inner_extract_output(x, skb);
	if (err)
		return err;
	skb->ignore_dont_fragment = 1;
	return x->outer_mode->output2(x, skb);
}

int
xfrm6_find_1stfragopt(xfrm_state *, sk_buff *skb, u8 **prevhdr)
{
	return ip6_find_1stfragopt(skb, prevhdr);
}

int
xfrm6_state_sort(xfrm_state **dst, xfrm_state **src, int n)
{
	sort_by_class(dst, src, n, 6, [](const xfrm_state *x) {
		switch (x->mode) {
		case XFRM_MODE_TRANSPORT:
			return x->proto == IPPROTO_AH ? 3 : 1;
		case XFRM_MODE_TUNNEL:
		case 4:	// BEET
			return 4;
		default:
			return 5;
		}
	});
	return 0;
}

int
xfrm6_template_sort(xfrm_policy_template **dst, xfrm_policy_template **src, int n)
{
	sort_by_class(dst, src, n, 5, [](const xfrm_policy_template *t) {
		switch (t->mode) {
		case XFRM_MODE_TRANSPORT:
			return 1;
		case XFRM_MODE_TUNNEL:
		case 4:	// BEET
			return 3;
		default:
			return 4;
		}
	});
	return 0;
}

int
xfrm6_state_init()
{
	state_ops.family = AF_INET6;
	state_ops.init_tempsel = xfrm6_selector_from_flow;
	state_ops.init_temprop = xfrm6_state_from_template;
	state_ops.output = output_hook;
	state_ops.output_finish = output_transform;
	state_ops.extract_input = input_extract;
	state_ops.extract_output = xfrm6_output_extract;
	state_ops.transport_finish = input_finish;
	state_ops.local_error = local_error;
	state_ops.eth_proto = cpu_to_be16(0x86DD);
	return xfrm_state_register_afinfo(&state_ops);
}

void
xfrm6_state_fini()
{
	(void)xfrm_state_unregister_afinfo(&state_ops);
}

} // namespace kernel
