// IPv4's state operations: the post-routing hook in front of each transformation, the hand
// over to the framework's output, the size check of packets that may not fragment, and the
// return of a decapsulated transport packet to IPv4's receive path; the flags a new state
// takes from IPv4's settings, and the larval state a flow's acquisition makes.
#include <kernel/errno.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/sock.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/net/icmp.h>
#include <uapi/net/netfilter.h>
#include <kernel/net/xfrm/xfrm4.h>
#include <kernel/net/xfrm/xfrm_input.h>
#include <kernel/net/xfrm/xfrm_type.h>

#include "xfrm4_private.h"

namespace kernel {

namespace {

// Outbound, xfrm4_output_extract refuses an oversized packet, and xfrm4_output_hook runs the
// post-routing chain with xfrm4_output_step as its continuation, which picks between the state's
// output and the plain route's. Inbound, xfrm4_input_finish repairs the IP header and sends the
// packet through the pre-routing chain to xfrm4_input_route_finish. The control block in the
// packet carries marks and the saved protocol between steps. The framework reaches these functions
// through xfrm4_state_ops, which xfrm4_state_init fills and then registers.
constexpr u8 IPSKB_XFRM_TUNNEL_SIZE = 0x02;
constexpr u8 IPSKB_XFRM_TRANSFORMED = 0x04;

int
xfrm4_output_transform(sk_buff *skb)
{
	// Must come before the flag is set, or it would wipe that mark; it also drops earlier marks
	// such as IPSKB_REROUTED.
	memset(IPCB(skb), 0, sizeof(ipv4_skb_cb));
	skb->protocol = cpu_to_be16(0x0800);
	IPCB(skb)->flags |= IPSKB_XFRM_TRANSFORMED;
	return xfrm_output(skb->sock, skb);
}

int
xfrm4_output_step(sk_buff *skb)
{
	dst *d = skb_dst(skb);
	xfrm_state *x = dst_xfrm(d);
	if (!x) {
		IPCB(skb)->flags |= IPSKB_REROUTED;
		return d->output(skb->sock, skb);
	}
	return xfrm_outer_output_finish(skb);
}

int
xfrm4_output_hook(sock *, sk_buff *skb)
{
	// xfrm4_output_step sets this mark when no state is left, so a marked packet does not pass the
	// post-routing chain again.
	if (IPCB(skb)->flags & IPSKB_REROUTED)
		return xfrm4_output_step(skb);
	return nf_hook_lean(NFPROTO_IPV4, NF_INET_POST_ROUTING, skb, nullptr, skb_dst(skb)->dev,
			    xfrm4_output_step);
}

void
xfrm4_output_local_error(sk_buff *skb, u32 mtu)
{
	if (!skb->sock)
		return;
	const iphdr *iph = ip_hdr(skb);
	ip_queue_local_error(skb->sock, EMSGSIZE, iph->daddr, skb->sock->common.dport, mtu);
}

int
xfrm4_output_extract(xfrm_state *, sk_buff *skb)
{
	const iphdr *iph = ip_hdr(skb);
	const bool checked = IPCB(skb)->flags & IPSKB_XFRM_TUNNEL_SIZE;
	// Without DF the packet may be fragmented later, so its size does not matter here. With DF and
	// an MTU of 1400, 1400 bytes pass and 1401 are refused.
	if (!checked && (iph->frag_off & cpu_to_be16(IP_DF))) {
		const unsigned mtu = skb_dst(skb)->ops->mtu(skb_dst(skb));
		if (skb->len > mtu) {
			// A local sender learns the MTU from its socket's error queue, any other from an ICMP
			// message. The packet is not freed here.
			if (skb->sock)
				xfrm4_output_local_error(skb, mtu);
			else
				icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, cpu_to_be32(mtu));
			return -EMSGSIZE;
		}
	}
	XFRM_CB(skb)->protocol = iph->protocol;
	return 0;
}

int
xfrm4_input_extract(xfrm_state *, sk_buff *)
{
	return 0;
}

int
xfrm4_input_route_finish(sk_buff *skb)
{
	// A packet that already has a route keeps it. When the lookup fails the packet is freed, so it
	// is gone once 1 is returned.
	if (!skb_dst(skb)) {
		const iphdr *iph = ip_hdr(skb);
		if (ip_route_input_noref(skb, iph->daddr, iph->saddr, iph->tos, skb->dev)) {
			kfree_skb(skb);
			return 1;
		}
	}
	return skb_dst(skb)->input(skb);
}

// The usual 20-byte header is summed in line.
void
set_header_checksum(iphdr *iph)
{
	if (iph->ihl != 5) {
		ip_send_check(iph);
		return;
	}
	// The field is among the five words summed, so it has to be zero first.
	iph->check = 0;
	iph->check = csum_fold(ip_header_words_sum(iph, 5));
}

// The transport mode has put the IP header back in front of the payload.
int
xfrm4_input_finish(sk_buff *skb, int)
{
	u8 *network = skb->head + skb->l3_off;
	auto *iph = reinterpret_cast<iphdr *>(network);
	iph->protocol = XFRM_CB(skb)->protocol;
	// Taken before data moves, while the distance to the header is still known: 80 bytes with data
	// 20 past the header become 100, which tot_len then states.
	skb->len += static_cast<unsigned>(skb->data - network);
	skb->data = network;
	iph->tot_len = cpu_to_be16(static_cast<u16>(skb->len));
	// Comes after the protocol and length are written, since the checksum covers both.
	set_header_checksum(iph);
	return nf_hook_lean(NFPROTO_IPV4, NF_INET_PRE_ROUTING, skb, skb->dev, nullptr,
			    xfrm4_input_route_finish) < 0
		       ? 0
		       : 0;
}

// ip_no_pmtu_disc on: tunnel headers of the state never forbid fragmenting.
int
xfrm4_state_flags_init(xfrm_state *x)
{
	if (xfrm_net_namespace(x->net)->ipv4.sysctl_ip_no_pmtu_disc)
		x->flags |= XFRM_STATE_NOPMTUDISC;
	return 0;
}

xfrm_state_afinfo xfrm4_state_ops = {};

} // namespace

void
xfrm4_selector_from_flow(xfrm_traffic_selector *sel, const flow_key *fl)
{
	const flow_ipv4 &f = fl->u.ip4;
	// Clears the whole address, because only its IPv4 word is written below.
	sel->daddr = {};
	sel->saddr = {};
	sel->daddr.a4 = f.daddr;
	sel->saddr.a4 = f.saddr;
	xfrm_flow_ports(f.transport, fl->common.proto, &sel->sport, &sel->dport);
	sel->dport_mask = 0xffff;
	sel->sport_mask = 0xffff;
	sel->family = 2;
	sel->prefixlen_d = 32;
	sel->prefixlen_s = 32;
	sel->proto = fl->common.proto;
	sel->ifindex = fl->common.oif;
}

void
xfrm4_state_from_template(xfrm_state *x, const xfrm_policy_template *t,
			  const xfrm_ip_address *daddr, const xfrm_ip_address *saddr)
{
	x->daddr = t->daddr;
	// Each address is tested by itself: a template that names only a destination keeps it and
	// takes the flow's source.
	if (!x->daddr.a4)
		x->daddr.a4 = daddr->a4;
	x->spi = t->spi;
	x->proto = t->proto;
	x->saddr = t->saddr;
	if (!x->saddr.a4)
		x->saddr.a4 = saddr->a4;
	x->mode = t->mode;
	x->reqid = t->reqid;
	x->family = 2;
}

__init void
xfrm4_state_init()
{
	xfrm4_state_ops.family = 2;
	xfrm4_state_ops.init_flags = xfrm4_state_flags_init;
	xfrm4_state_ops.init_tempsel = xfrm4_selector_from_flow;
	xfrm4_state_ops.init_temprop = xfrm4_state_from_template;
	xfrm4_state_ops.output = xfrm4_output_hook;
	xfrm4_state_ops.output_finish = xfrm4_output_transform;
	xfrm4_state_ops.extract_input = xfrm4_input_extract;
	xfrm4_state_ops.extract_output = xfrm4_output_extract;
	xfrm4_state_ops.transport_finish = xfrm4_input_finish;
	xfrm4_state_ops.local_error = xfrm4_output_local_error;
	xfrm4_state_ops.eth_proto = cpu_to_be16(0x0800);
	// The table is filled before this call because the framework may use it from here on. A
	// failure is only logged.
	if (xfrm_state_register_afinfo(&xfrm4_state_ops))
		printk(KERN_ERR "xfrm4: the state operations could not register\n");
}

} // namespace kernel
