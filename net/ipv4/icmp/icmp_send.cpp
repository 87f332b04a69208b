// Sending ICMP: errors about received packets (icmp_send, with its refusals in a fixed
// order and a quote of at most 576 bytes in all), the replies to Echo and Timestamp, and the
// building of one message behind an IPv4 header on the namespace's control socket.
//
// Runs in softirq context or with bottom halves off; the control socket serves one message
// at a time.
#include <lib/err.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/checksum.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>

#include "icmp_internal.h"

namespace kernel {

namespace {

// Errors quote as much as fits in 576 bytes in all (RFC 1812).
constexpr unsigned icmp_max_message = 576;
constexpr u8 ip_tos_mask = 0x1e;
constexpr u8 ip_prec_internetwork_control = 0xc0;

// Whether the known type is an error message (unknown types above 18 never reach here).
bool
icmp_type_is_error(u8 type)
{
	switch (type) {
	case ICMP_ECHOREPLY:
	case ICMP_ECHO:
	case ICMP_TIMESTAMP:
	case ICMP_TIMESTAMPREPLY:
	case ICMP_INFO_REQUEST:
	case ICMP_INFO_REPLY:
	case ICMP_ADDRESS:
	case ICMP_ADDRESSREPLY:
		return false;
	default:
		return true;
	}
}

// The network header's place relative to the data pointer (negative once IPv4 pulled it).
int
icmp_network_offset(const sk_buff *skb)
{
	return int(skb->l3_off) - int(skb->data - skb->head);
}

// Copies len bytes from offset (relative to data, possibly negative: the pulled headers
// are still in the linear area). 0 or -EFAULT.
int
icmp_copy_quoted(const sk_buff *skb, int offset, u8 *to, int len)
{
	if (offset < 0) {
		const int linear = -offset < len ? -offset : len;
		memcpy(to, skb->data + offset, static_cast<size_t>(linear));
		to += linear;
		len -= linear;
		offset = 0;
	}
	return len ? skb_copy_bits(skb, offset, to, len) : 0;
}

// The type of the ICMP message skb carries, or -1 when it cannot be read.
int
icmp_quoted_type(const sk_buff *skb)
{
	u8 type;
	const int at = icmp_network_offset(skb) + int(ip_hdrlen(skb));
	if (at + 1 > int(skb->len) || icmp_copy_quoted(skb, at, &type, 1))
		return -1;
	return type;
}

// The refusals that need nothing but the packet: true when an error may be sent.
bool
icmp_error_wanted(const sk_buff *skb, const ipv4_route *rt, u8 type)
{
	const iphdr *iph = ip_hdr(skb);
	const u8 *p = reinterpret_cast<const u8 *>(iph);
	if (p < skb->head || p + sizeof(iphdr) > skb->tail)
		return false;
	if (skb->packet_type != PACKET_HOST)
		return false;
	if (rt->route_flags & (RTCF_BROADCAST | RTCF_MULTICAST))
		return false;
	if (iph->frag_off & cpu_to_be16(IP_OFFSET))
		return false;
	if (icmp_type_is_error(type) && iph->protocol == IPPROTO_ICMP) {
		const int inner = icmp_quoted_type(skb);
		if (inner < 0 || inner > NR_ICMP_TYPES || icmp_type_is_error(static_cast<u8>(inner)))
			return false;
	}
	return true;
}

u32
icmp_error_source(net_namespace *net, const sk_buff *skb, const ipv4_route *rt)
{
	if (rt->route_flags & RTCF_LOCAL)
		return ip_hdr(skb)->daddr;
	if (rt->is_input && net->ipv4.sysctl_icmp_errors_use_inbound_ifaddr) {
		const net_device *in = rt->iif ? dev_get_by_index_rcu(net, rt->iif) : nullptr;
		return inet_select_addr(in ? in : skb->dev, 0, RT_SCOPE_LINK);
	}
	return 0;
}

void
icmp_fill_flow(flow_key *fl, u32 daddr, u32 saddr, u32 mark, u8 tos, u8 type, u8 code)
{
	flow_key_ipv4_clear(fl);
	fl->u.ip4.daddr = daddr;
	fl->u.ip4.saddr = saddr;
	fl->common.mark = mark;
	fl->common.tos = tos & ip_tos_mask;
	fl->common.proto = IPPROTO_ICMP;
	fl->u.ip4.transport.icmp.type = type;
	fl->u.ip4.transport.icmp.code = code;
}

// The quote's room on route: its MTU up to 576, less the headers and options.
int
icmp_quote_room(const ipv4_route *rt, unsigned optlen)
{
	unsigned room = rt->entry.ops->mtu(&rt->entry);
	if (room > icmp_max_message)
		room = icmp_max_message;
	return int(room) - int(sizeof(iphdr)) - int(optlen) - int(sizeof(icmphdr));
}

// Link headroom the output device wants, as the neighbour output rounds it.
unsigned
icmp_link_reserve(const net_device *dev)
{
	return ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16u;
}

} // namespace

void
icmp_push_message(icmp_message *msg, sock *sk, u32 saddr, u32 daddr, ipv4_route *route)
{
	net_device *dev = route->entry.dev;
	net_namespace *net = dev_net(dev);
	const unsigned optlen = msg->options.holder.opt.optlen;
	const unsigned headroom = icmp_link_reserve(dev) + sizeof(iphdr) + optlen;
	const unsigned len = unsigned(msg->header_len) + unsigned(msg->data_len);
	sk_buff *skb = alloc_skb(headroom + len + dev->needed_tailroom, GFP_ATOMIC);
	if (!skb) {
		icmp_stats_inc(net, ICMP_MIB_OUTERRORS);
		return;
	}
	skb_reserve(skb, headroom);
	skb_reset_transport_header(skb);
	u8 *p = skb_put(skb, len);
	__builtin_memcpy(p, &msg->header, sizeof(icmphdr));
	if (msg->header_len > int(sizeof(icmphdr)))
		memcpy(p + sizeof(icmphdr), msg->times, unsigned(msg->header_len) - sizeof(icmphdr));
	if (msg->data_len &&
	    icmp_copy_quoted(msg->quoted, msg->offset, p + msg->header_len, msg->data_len)) {
		icmp_stats_inc(net, ICMP_MIB_OUTERRORS);
		kfree_skb(skb);
		return;
	}
	if (!msg->checksum_final) {
		auto *icmph = reinterpret_cast<icmphdr *>(p);
		icmph->checksum = 0;
		icmph->checksum = csum_fold(csum_partial(p, len, 0));
	}
	skb->ip_summed = CSUM_NONE;
	skb->priority = sk->priority;
	dst_hold(&route->entry);
	skb->dst_ref = reinterpret_cast<uintptr_t>(&route->entry);
	skb->sock = nullptr;
	icmp_count_output(net, msg->header.type);
	(void)ip_build_and_send_pkt(skb, sk, saddr, daddr, optlen ? &msg->options.holder : nullptr);
}

void
icmp_send(sk_buff *skb, int type, int code, u32 info)
{
	ipv4_route *rt = skb_route(skb);
	if (!rt || !rt->entry.dev || type < 0 || type > NR_ICMP_TYPES)
		return;
	if (!icmp_error_wanted(skb, rt, static_cast<u8>(type)))
		return;
	auto *msg = static_cast<icmp_message *>(kmalloc(sizeof(icmp_message), GFP_ATOMIC));
	if (!msg)
		return;
	net_namespace *net = dev_net(rt->entry.dev);
	const iphdr *iph = ip_hdr(skb);
	local_bh_disable();
	rcu_read_lock();
	sock *sk = icmp_control_sock(net);
	const u32 saddr = icmp_error_source(net, skb, rt);
	const u8 tos = icmp_type_is_error(static_cast<u8>(type))
			       ? static_cast<u8>((iph->tos & ip_tos_mask) | ip_prec_internetwork_control)
			       : iph->tos;
	const u32 mark = net->ipv4.sysctl_fwmark_reflect ? skb->mark : 0;
	if (ip_options_echo_for_reply(icmp_message_options(msg), skb, &IPCB(skb)->opt) == 0) {
		msg->header = {};
		msg->header.type = static_cast<u8>(type);
		msg->header.code = static_cast<u8>(code);
		msg->header.un.gateway = info;
		msg->header_len = sizeof(icmphdr);
		msg->checksum_final = false;
		msg->quoted = skb;
		msg->offset = icmp_network_offset(skb);
		inet_sk(sk)->type_of_service = tos;
		sk->mark = mark;
		const ip_option_info &opt = msg->options.holder.opt;
		flow_key fl;
		icmp_fill_flow(&fl, opt.srr ? opt.faddr : iph->saddr, saddr, mark, tos,
			       static_cast<u8>(type), static_cast<u8>(code));
		ipv4_route *out = ip_route_output_key(net, &fl);
		if (!IS_ERR(out)) {
			if (icmp_rate_allow(net, out, &fl, static_cast<u8>(type),
					    static_cast<u8>(code))) {
				const int room = icmp_quote_room(out, opt.optlen);
				const int rest = int(skb->len) - msg->offset;
				msg->data_len = rest < room ? rest : room;
				if (msg->data_len > 0)
					icmp_push_message(msg, sk, fl.u.ip4.saddr, iph->saddr, out);
			}
			dst_release(&out->entry);
		}
	}
	rcu_read_unlock();
	local_bh_enable();
	kfree(msg);
}

void
icmp_send_reply(icmp_message *msg, sk_buff *skb)
{
	if (ip_options_echo_for_reply(icmp_message_options(msg), skb, &IPCB(skb)->opt))
		return;
	const ipv4_route *rt = skb_route(skb);
	net_namespace *net = dev_net(rt->entry.dev);
	const iphdr *iph = ip_hdr(skb);
	local_bh_disable();
	sock *sk = icmp_control_sock(net);
	if (!msg->checksum_final)
		msg->header.checksum = 0;
	inet_sk(sk)->type_of_service = iph->tos;
	const u32 mark = net->ipv4.sysctl_fwmark_reflect ? skb->mark : 0;
	sk->mark = mark;
	const ip_option_info &opt = msg->options.holder.opt;
	flow_key fl;
	icmp_fill_flow(&fl, opt.srr ? opt.faddr : iph->saddr, fib_reply_spec_dst(skb), mark,
		       iph->tos, msg->header.type, msg->header.code);
	ipv4_route *out = ip_route_output_key(net, &fl);
	if (!IS_ERR(out)) {
		if (icmp_rate_allow(net, out, &fl, msg->header.type, msg->header.code))
			icmp_push_message(msg, sk, fl.u.ip4.saddr, iph->saddr, out);
		dst_release(&out->entry);
	}
	local_bh_enable();
}

} // namespace kernel
