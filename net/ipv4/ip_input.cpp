// IPv4 receive and local delivery. ipv4_receive checks the header in a fixed order, each
// failure with its counter, and runs the pre-routing hook; ipv4_route_received attaches the
// input route, compiles the options and calls the route's input; local routes lead to
// ipv4_deliver_local, which reassembles, runs the local-input hook and hands the packet to
// raw sockets and to the protocol table, again for each encapsulation a handler unwraps.
//
// Everything runs in the receive softirq; the statistics are plain increments.
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/ipv4/raw.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/xfrm/xfrm4.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/netfilter.h>
#include <uapi/netlink/rtnetlink.h>

#include "ip_forward_steps.h"
#include "route/input_memo.h"

namespace kernel {

packet_handler ipv4_packet_handler = {
	.type = cpu_to_be16(0x0800),
	.func = ipv4_receive,
};

namespace {

int
drop(sk_buff *skb)
{
	kfree_skb(skb);
	return NET_RX_DROP;
}

int
drop_counted(net_namespace *net, sk_buff *skb, ipv4_stat field)
{
	ip_stats_inc(net, field);
	return drop(skb);
}

// The four ECN counters follow each other in the codepoints' order.
static_assert(IPSTATS_MIB_ECT1PKTS == IPSTATS_MIB_NOECTPKTS + 1 &&
	      IPSTATS_MIB_ECT0PKTS == IPSTATS_MIB_NOECTPKTS + 2 &&
	      IPSTATS_MIB_CEPKTS == IPSTATS_MIB_NOECTPKTS + 3);

[[gnu::always_inline]] inline void
count_ecn(ipv4_mib *mib, u8 tos, const sk_buff *skb)
{
	const unsigned segs = skb_shinfo(skb)->gso_segment_count;
	ip_stats_add(mib, ipv4_stat(IPSTATS_MIB_NOECTPKTS + (tos & INET_ECN_MASK)),
		     segs ? segs : 1);
}

// The header checksum folds to 0; the usual 20-byte header is summed in line.
[[gnu::always_inline]] inline bool
header_checksum_ok(const iphdr *iph)
{
	if (iph->ihl == 5)
		return ip_header_sum_verifies(ip_header_words_sum(iph, 5));
	return ip_fast_csum(iph, iph->ihl) == 0;
}

// Cuts link padding behind the total length: 0, or -ENOMEM for a paged buffer that could
// not be trimmed. The cut of a paged buffer may move its header: iph is found again.
[[gnu::always_inline]] inline int
trim_padding(sk_buff *skb, unsigned total, iphdr *&iph)
{
	if (skb->len <= total)
		return 0;
	if (skb->ip_summed == CSUM_COMPLETE)
		skb->ip_summed = CSUM_NONE;
	if (!skb->data_len) {
		skb_trim(skb, total);
		return 0;
	}
	const int err = ___pskb_trim(skb, total);
	iph = ip_hdr(skb);
	return err;
}

// The last header checks, of the total length against the buffer and the header's own
// length, and the cut of the link padding behind it; the counter of the failure or none.
[[gnu::always_inline]] inline ipv4_stat
check_total_length(sk_buff *skb, unsigned total, unsigned hlen, iphdr *&iph)
{
	if (skb->len < total)
		return IPSTATS_MIB_INTRUNCATEDPKTS;
	if (total < hlen)
		return IPSTATS_MIB_INHDRERRORS;
	if (trim_padding(skb, total, iph) < 0)
		return IPSTATS_MIB_INDISCARDS;
	return IPSTATS_MIB_NUM;
}

// The header checks of ipv4_receive steps 4 to 10; the counter of the failure or none
// (IPSTATS_MIB_NUM). The buffer may have been reshaped, its header is re-read by callers.
[[gnu::noinline]] ipv4_stat
check_any_header(net_namespace *net, sk_buff *skb)
{
	if (!pskb_may_pull(skb, sizeof(iphdr)))
		return IPSTATS_MIB_INHDRERRORS;
	iphdr *iph = ip_hdr(skb);
	if (iph->ihl < 5 || iph->version != IPVERSION)
		return IPSTATS_MIB_INHDRERRORS;
	count_ecn(net_ipv4_mib(net), iph->tos, skb);
	// The usual 20-byte header is linear already.
	if (iph->ihl > 5) {
		if (!pskb_may_pull(skb, iph->ihl * 4u))
			return IPSTATS_MIB_INHDRERRORS;
		iph = ip_hdr(skb);
	}
	if (!header_checksum_ok(iph)) {
		ip_stats_inc(net, IPSTATS_MIB_INCSUMERRORS);
		return IPSTATS_MIB_INHDRERRORS;
	}
	return check_total_length(skb, be16_to_cpu(iph->tot_len), iph->ihl * 4u, iph);
}

// The same checks in the same order: the usual header (version 4, 20 bytes) is read from
// its first word once its 20 bytes are linear, any other takes the general way. On success
// hlen is the header's length and iph the header. The usual header is counted in mib, the
// namespace's block, found once by the caller.
[[gnu::always_inline]] inline ipv4_stat
check_header(net_namespace *net, ipv4_mib *mib, sk_buff *skb, unsigned &hlen, iphdr *&iph)
{
	// A paged frame may hold none of its header in the linear part yet.
	if (!pskb_may_pull(skb, sizeof(iphdr)))
		return IPSTATS_MIB_INHDRERRORS;
	iph = ip_hdr(skb);
	u32 first;
	__builtin_memcpy(&first, iph, sizeof(first));
	if ((first & 0xff) != 0x45) {
		// Read only once the checks have made the header linear.
		const ipv4_stat failure = check_any_header(net, skb);
		iph = ip_hdr(skb);
		hlen = failure == IPSTATS_MIB_NUM ? iph->ihl * 4u : 0;
		return failure;
	}
	hlen = sizeof(iphdr);
	// Summed before the counter's store, which could otherwise be taken to change the
	// header; the order of the counts is the steps' own.
	const bool sum_verifies = ip_header_sum_verifies(ip_header_words_sum(iph, 5));
	count_ecn(mib, u8(first >> 8), skb);
	if (!sum_verifies) {
		ip_stats_inc(net, IPSTATS_MIB_INCSUMERRORS);
		return IPSTATS_MIB_INHDRERRORS;
	}
	return check_total_length(skb, be16_to_cpu(u16(first >> 16)), sizeof(iphdr), iph);
}

// ForwardInLine: a plainly forwarded flow's steps in line, as on the usual path; the hook's
// continuation calls the route's input and keeps its own size.
template <bool ForwardInLine>
[[gnu::always_inline]] inline int route_received(sk_buff *skb, net_device *dev, iphdr *iph,
						 unsigned hlen, ipv4_mib *mib);

} // namespace

int
ipv4_receive(sk_buff *skb, net_device *dev, packet_handler *, net_device *)
{
	if (skb->packet_type == PACKET_OTHERHOST)
		return drop(skb);
	net_namespace *net = dev_net(dev);
	ipv4_mib *mib = net_ipv4_mib(net);
	ip_stats_inc(mib, IPSTATS_MIB_INRECEIVES);
	ip_stats_add(mib, IPSTATS_MIB_INOCTETS, skb->len);

	if (skb_shared(skb)) [[unlikely]] {
		sk_buff *clone = skb_clone(skb, GFP_ATOMIC);
		kfree_skb(skb);
		if (!clone) {
			ip_stats_inc(net, IPSTATS_MIB_INDISCARDS);
			return NET_RX_DROP;
		}
		skb = clone;
	}

	unsigned hlen;
	iphdr *iph;
	const ipv4_stat failure = check_header(net, mib, skb, hlen, iph);
	if (failure != IPSTATS_MIB_NUM)
		return drop_counted(net, skb, failure);

	skb->l4_off = static_cast<u16>(skb->l3_off + hlen);
	*IPCB(skb) = {};
	// Received buffers rarely have an owner: the call only for those that do (one test of
	// both fields).
	if (reinterpret_cast<uintptr_t>(skb->owner_release) | reinterpret_cast<uintptr_t>(skb->sock))
		skb_orphan(skb);
	if (nf_hooks_none(NFPROTO_IPV4, NF_INET_PRE_ROUTING))
		return route_received<true>(skb, dev, iph, hlen, mib);
	return nf_hook_walk(NFPROTO_IPV4, NF_INET_PRE_ROUTING, skb, dev, nullptr,
			    ipv4_route_received);
}

namespace {

// Whether the protocol may have a socket for the packet's destination port: its summary
// says so, or it has none, or the port is not in the linear part (the protocol pulls it).
[[gnu::always_inline]] inline bool
early_demux_may_want(const inet_protocol *ipprot, const sk_buff *skb, unsigned hlen)
{
	const inet_port_summary *ports = ipprot->early_demux_ports;
	if (!ports)
		return true;
	const u8 *port_low = reinterpret_cast<const u8 *>(ip_hdr(skb)) + hlen + 3;
	return port_low >= skb->tail || ports->taken[*port_low];
}

// For a packet without a route yet: whether the protocol's early demultiplexing ran. The
// protocol's slot first: most have no early demultiplexing, and then the switch and the
// owner need no test; nor for a packet passing through (no socket on its port), which the
// summary answers without a call.
[[gnu::always_inline]] inline bool
run_early_demux(sk_buff *skb, const iphdr *iph, unsigned hlen)
{
	const inet_protocol *ipprot = inet_protocol_table[iph->protocol];
	if (ipprot && ipprot->early_demux && early_demux_may_want(ipprot, skb, hlen) &&
	    init_net.ipv4.sysctl_ip_early_demux && !skb->sock) {
		ipprot->early_demux(skb);
		return true;
	}
	return false;
}

// The route's class tag names an outgoing class in its low byte and an incoming one in
// bits 16 to 23; each gets the packet.
[[gnu::noinline]] void
account_route_class(u32 tag, const sk_buff *skb)
{
	ip_rt_acct_entry *out = &ip_rt_acct[tag & 0xff];
	out->o_packets++;
	out->o_bytes += skb->len;
	ip_rt_acct_entry *in = &ip_rt_acct[(tag >> 16) & 0xff];
	in->i_packets++;
	in->i_bytes += skb->len;
}

// A source-routed packet is let through only where both the device and "all" accept source
// routes (a device without IPv4 state has no say). 0, or -EINVAL to drop.
[[gnu::noinline]] int
check_source_route(sk_buff *skb, net_device *dev)
{
	const in_device *in_dev = __in_dev_get_rcu(dev);
	if (in_dev && !in_dev_conf_and(in_dev, IPV4_DEVCONF_ACCEPT_SOURCE_ROUTE)) {
		if (in_dev_conf_or(in_dev, IPV4_DEVCONF_LOG_MARTIANS) && net_ratelimit()) {
			const iphdr *iph = ip_hdr(skb);
			printk(KERN_INFO "IPv4: source route option %pI4 -> %pI4\n", &iph->saddr,
			       &iph->daddr);
		}
		return -EINVAL;
	}
	return ip_options_rcv_srr(skb);
}

// Compiles the options of a header longer than 20 bytes: 0, or the counter to drop with.
[[gnu::noinline]] ipv4_stat
receive_options(net_namespace *net, sk_buff *skb)
{
	if (skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC))
		return IPSTATS_MIB_INDISCARDS;
	ip_option_info *opt = &IPCB(skb)->opt;
	opt->optlen = static_cast<u8>(ip_hdrlen(skb) - sizeof(iphdr));
	if (ip_options_compile(net, opt, skb))
		return IPSTATS_MIB_INHDRERRORS;
	return IPSTATS_MIB_NUM;
}

} // namespace

namespace {

// The packet's route once the steps it asks for before its input are done: the route's class,
// the options and the counters of its kind; null when the packet was dropped. dev is the
// buffer's device and iph its header, which the early demultiplexing may move (iph then
// follows it).
// PlainForwardFirst: on receive's own path, where the buffer is an IPv4 packet by its
// dispatch; a flow remembered as plainly forwarded, without options, has none, and
// *plain_forward says it was one.
template <bool PlainForwardFirst>
[[gnu::always_inline]] inline const ipv4_route *
route_checked(sk_buff *skb, net_device *dev, iphdr *&iph, unsigned hlen,
	      bool *plain_forward = nullptr)
{
	net_namespace *net = dev_net(dev);
	if (!skb_dst(skb) && run_early_demux(skb, iph, hlen))
		iph = ip_hdr(skb);
	if (!skb_dst(skb)) {
		const input_memo_hit hit =
			input_memo_attach<PlainForwardFirst>(skb, iph->daddr, iph->saddr, iph->tos,
							     dev);
		if (PlainForwardFirst && hit == input_memo_hit::plain_forward &&
		    hlen == sizeof(iphdr)) {
			*plain_forward = true;
			return skb_route(skb);
		}
		const int err = hit != input_memo_hit::none
					? 0
					: ip_route_input_decide(skb, iph->daddr, iph->saddr,
								iph->tos, dev);
		if (err) {
			if (err == -EXDEV)
				net_ext_stats_inc(net, NET_EXT_IP_RPFILTER);
			(void)drop(skb);
			return nullptr;
		}
	}

	if (const u32 tag = skb_dst(skb)->class_id)
		account_route_class(tag, skb);

	if (hlen > sizeof(iphdr)) {
		const ipv4_stat failure = receive_options(net, skb);
		if (failure != IPSTATS_MIB_NUM) {
			(void)drop_counted(net, skb, failure);
			return nullptr;
		}
		if (IPCB(skb)->opt.srr && check_source_route(skb, dev)) {
			(void)drop(skb);
			return nullptr;
		}
	}

	const ipv4_route *rt = skb_route(skb);
	if (ipv4_route_is_mcast_or_bcast(rt)) [[unlikely]] {
		if (rt->route_type == RTN_MULTICAST)
			ip_stats_packet(net, IPSTATS_MIB_INMCASTPKTS, IPSTATS_MIB_INMCASTOCTETS,
					skb->len);
		else
			ip_stats_packet(net, IPSTATS_MIB_INBCASTPKTS, IPSTATS_MIB_INBCASTOCTETS,
					skb->len);
	}
	return rt;
}

// In line where no pre-routing hook runs (with mib, the namespace's counters), out of line as
// the hook point's continuation.
template <bool ForwardInLine>
[[gnu::always_inline]] inline int
route_received(sk_buff *skb, net_device *dev, iphdr *iph, unsigned hlen, ipv4_mib *mib)
{
	bool plain_forward = false;
	const ipv4_route *rt = route_checked<ForwardInLine>(skb, dev, iph, hlen, &plain_forward);
	if (!rt)
		return NET_RX_DROP;
	// A plainly forwarded flow in line: one frame from here to the neighbour.
	if (ForwardInLine && plain_forward)
		return ipv4_forward_plain_steps(skb, iph, mib);
	return rt->entry.input(skb);
}

} // namespace

int
ipv4_route_received(sk_buff *skb)
{
	iphdr *iph = ip_hdr(skb);
	return route_received<false>(skb, skb->dev, iph, iph->ihl * 4u, nullptr);
}

namespace {

// No handler took the protocol: a raw socket's copy makes it delivered, otherwise the
// sender learns the protocol is unreachable.
void
deliver_unknown(net_namespace *net, sk_buff *skb, bool raw_took)
{
	if (raw_took) {
		ip_stats_inc(net, IPSTATS_MIB_INDELIVERS);
		consume_skb(skb);
		return;
	}
	ip_stats_inc(net, IPSTATS_MIB_INUNKNOWNPROTOS);
	icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PROT_UNREACH, 0);
	kfree_skb(skb);
}

} // namespace

void
ipv4_release_netfilter_refs(sk_buff *skb)
{
	if (skb_counted *ct = skb->conntrack_ref) {
		skb->conntrack_ref = nullptr;
		if (atomic_dec_and_test(&ct->refs))
			nf_conntrack_destroy(ct);
	}
	if (skb_counted *info = skb->bridge_nf_info) {
		skb->bridge_nf_info = nullptr;
		if (atomic_dec_and_test(&info->refs))
			kfree(info);
	}
}

namespace {

// Raw sockets of the protocol get their copies, then its handler the packet: 0 when the
// packet was delivered or dropped, or the negated protocol of an encapsulation the handler
// unwrapped, to be delivered next. Protocols that do not check inbound IPsec policies with
// their sockets are checked here.
[[gnu::always_inline]] inline int
deliver_one(net_namespace *net, sk_buff *skb, int protocol)
{
	// Most protocols have no raw socket: no call for those.
	const bool raw_took = raw4_has_sockets(protocol) && raw4_local_deliver(skb, protocol);
	const inet_protocol *ipprot = inet_protocol_table[protocol];
	if (!ipprot) {
		deliver_unknown(net, skb, raw_took);
		return 0;
	}
	if (!(ipprot->flags & INET_PROTO_NOPOLICY)) {
		if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb)) {
			kfree_skb(skb);
			return 0;
		}
		ipv4_release_netfilter_refs(skb);
	}
	const int ret = ipprot->handler(skb);
	if (ret >= 0) {
		ip_stats_inc(net, IPSTATS_MIB_INDELIVERS);
		return 0;
	}
	return ret;
}

// The encapsulations after the first: as many passes as handlers unwrap.
[[gnu::noinline]] int
deliver_unwrapped(net_namespace *net, sk_buff *skb, int ret)
{
	while (ret < 0)
		ret = deliver_one(net, skb, -ret & 0xff);
	return 0;
}

// In line where no local-input hook runs, out of line as the hook point's continuation.
[[gnu::always_inline]] inline int
deliver_to_protocol(sk_buff *skb)
{
	net_namespace *net = dev_net(skb->dev);
	skb_pull(skb, ip_hdrlen(skb));
	const int ret = deliver_one(net, skb, ip_hdr(skb)->protocol);
	return ret < 0 ? deliver_unwrapped(net, skb, ret) : 0;
}

// A fragment waits for the rest of its datagram, which then goes on whole.
[[gnu::noinline]] int
deliver_fragment(sk_buff *skb)
{
	if (ip_defrag(skb, IP_DEFRAG_LOCAL_DELIVER))
		return 0;
	return nf_hook_lean(NFPROTO_IPV4, NF_INET_LOCAL_IN, skb, skb->dev, nullptr,
			    ipv4_deliver_to_protocol);
}

} // namespace

int
ipv4_deliver_to_protocol(sk_buff *skb)
{
	return deliver_to_protocol(skb);
}

int
ipv4_deliver_local(sk_buff *skb)
{
	if (ip_is_fragment(ip_hdr(skb))) [[unlikely]]
		return deliver_fragment(skb);
	if (nf_hooks_none(NFPROTO_IPV4, NF_INET_LOCAL_IN))
		return deliver_to_protocol(skb);
	return nf_hook_walk(NFPROTO_IPV4, NF_INET_LOCAL_IN, skb, skb->dev, nullptr,
			    ipv4_deliver_to_protocol);
}

} // namespace kernel
