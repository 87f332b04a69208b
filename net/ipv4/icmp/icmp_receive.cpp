// Received ICMP (IP protocol 1): the checks every message passes, one handler per type for
// types 0 to 18, the answers to Echo and Timestamp, and the delivery of received errors to
// the transport whose packet they quote.
//
// Runs in the receive softirq; handlers copy what they keep and the packet is freed after.
#include <kernel/checksum.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/ping.h>
#include <kernel/net/ipv4/raw.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/xfrm/xfrm4.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>

#include "icmp_internal.h"

namespace kernel {

namespace {

using icmp_handler = void (*)(sk_buff *skb);

net_namespace *
icmp_net(const sk_buff *skb)
{
	return dev_net(skb_dst(skb)->dev);
}

void
icmp_count_error(const sk_buff *skb)
{
	icmp_stats_inc(icmp_net(skb), ICMP_MIB_INERRORS);
}

// Network messages print only while the switch is on and the rate limit allows.
bool
icmp_may_log()
{
	return net_msg_warn && net_ratelimit();
}

// The error goes to the quoted protocol's error handler; skb's data is at the quoted
// IPv4 header.
void
icmp_deliver_error(sk_buff *skb, u32 info)
{
	const auto *iph = reinterpret_cast<const iphdr *>(skb->data);
	if (!pskb_may_pull(skb, iph->ihl * 4u + 8u)) {
		icmp_count_error(skb);
		return;
	}
	iph = reinterpret_cast<const iphdr *>(skb->data);
	const u8 protocol = iph->protocol;
	raw4_icmp_error(skb, protocol, info);
	const inet_protocol *prot =
		__atomic_load_n(&inet_protocol_table[protocol], __ATOMIC_CONSUME);
	if (prot && prot->err_handler)
		prot->err_handler(skb, info);
}

void
icmp_ignore_message(sk_buff *)
{
}

void
icmp_handle_echo(sk_buff *skb)
{
	if (icmp_net(skb)->ipv4.sysctl_icmp_echo_ignore_all)
		return;
	icmp_message msg;
	const icmphdr *request = icmp_hdr(skb);
	msg.header = *request;
	msg.header.type = ICMP_ECHOREPLY;
	// The reply is the verified request with another type: its checksum follows from the
	// request's without summing the data again, unless the adjustment meets the one case
	// it gives differently (all-zero data), left to the full sum.
	u16 old_word, new_word;
	__builtin_memcpy(&old_word, request, 2);
	__builtin_memcpy(&new_word, &msg.header, 2);
	msg.header.checksum = csum_replace_word(request->checksum, old_word, new_word);
	msg.checksum_final = msg.header.checksum != 0;
	msg.quoted = skb;
	msg.offset = 0;
	msg.data_len = int(skb->len);
	msg.header_len = sizeof(icmphdr);
	icmp_send_reply(&msg, skb);
}

void
icmp_handle_timestamp(sk_buff *skb)
{
	if (skb->len < 4) {
		icmp_count_error(skb);
		return;
	}
	icmp_message msg;
	if (skb_copy_bits(skb, 0, &msg.times[0], 4)) {
		icmp_count_error(skb);
		return;
	}
	msg.times[1] = inet_current_timestamp();
	msg.times[2] = msg.times[1];
	msg.header = *icmp_hdr(skb);
	msg.header.type = ICMP_TIMESTAMPREPLY;
	msg.header.code = 0;
	msg.checksum_final = false;
	msg.quoted = skb;
	msg.offset = 0;
	msg.data_len = 0;
	msg.header_len = sizeof(icmphdr) + sizeof(msg.times);
	icmp_send_reply(&msg, skb);
}

// Fragmentation needed under ip_no_pmtu_disc: whether to go on, with *info set.
bool
icmp_frag_needed_info(net_namespace *net, const icmphdr *icmph, const iphdr *quoted,
		      u32 *info)
{
	switch (net->ipv4.sysctl_ip_no_pmtu_disc) {
	case 0:
		*info = be16_to_cpu(icmph->un.frag.mtu);
		return true;
	case 2:
		return false;
	case 3: {
		const inet_protocol *prot =
			__atomic_load_n(&inet_protocol_table[quoted->protocol], __ATOMIC_CONSUME);
		if (!prot || !(prot->flags & INET_PROTO_ICMP_STRICT_TAG))
			return false;
		*info = be16_to_cpu(icmph->un.frag.mtu);
		return true;
	}
	default:
		if (icmp_may_log())
			printk(KERN_INFO "icmp: %pI4: fragmentation needed and DF set\n",
			       &quoted->daddr);
		*info = 0;
		return true;
	}
}

// Destination Unreachable, Source Quench, Time Exceeded and Parameter Problem.
void
icmp_handle_unreachable(sk_buff *skb)
{
	net_namespace *net = icmp_net(skb);
	if (!pskb_may_pull(skb, sizeof(iphdr))) {
		icmp_count_error(skb);
		return;
	}
	const icmphdr *icmph = icmp_hdr(skb);
	const auto *iph = reinterpret_cast<const iphdr *>(skb->data);
	if (iph->ihl < 5) {
		icmp_count_error(skb);
		return;
	}
	u32 info = 0;
	if (icmph->type == ICMP_DEST_UNREACH) {
		switch (icmph->code & 15) {
		case ICMP_FRAG_NEEDED:
			if (!icmp_frag_needed_info(net, icmph, iph, &info))
				return;
			break;
		case ICMP_SR_FAILED:
			if (icmp_may_log())
				printk(KERN_INFO "icmp: %pI4: Source Route Failed\n", &iph->daddr);
			break;
		default:
			break;
		}
		if (icmph->code > NR_ICMP_UNREACH)
			return;
	} else if (icmph->type == ICMP_PARAMETERPROB) {
		info = be32_to_cpu(icmph->un.gateway) >> 24;
	}
	// Errors quoting a broadcast are bogus; they are dropped only when the setting does
	// not ignore bogus responses anyway.
	if (!net->ipv4.sysctl_icmp_ignore_bogus_error_responses &&
	    inet_addr_type(net, iph->daddr) == RTN_BROADCAST) {
		if (icmp_may_log())
			printk(KERN_WARNING "icmp: %pI4 sent an invalid ICMP type %u, code %u error "
					    "to a broadcast: %pI4 on %s\n",
			       &ip_hdr(skb)->saddr, unsigned(icmph->type), unsigned(icmph->code),
			       &iph->daddr, skb->dev->name);
		return;
	}
	icmp_deliver_error(skb, info);
}

void
icmp_handle_redirect(sk_buff *skb)
{
	if (skb->len < sizeof(iphdr)) {
		icmp_count_error(skb);
		return;
	}
	if (!pskb_may_pull(skb, sizeof(iphdr))) {
		icmp_count_error(skb);
		return;
	}
	icmp_deliver_error(skb, icmp_hdr(skb)->un.gateway);
}

const icmp_handler icmp_handler_table[NR_ICMP_TYPES + 1] = {
	ping_rcv,			// 0 Echo Reply
	icmp_ignore_message,		// 1
	icmp_ignore_message,		// 2
	icmp_handle_unreachable,	// 3 Destination Unreachable
	icmp_handle_unreachable,	// 4 Source Quench
	icmp_handle_redirect,		// 5 Redirect
	icmp_ignore_message,		// 6
	icmp_ignore_message,		// 7
	icmp_handle_echo,		// 8 Echo Request
	icmp_ignore_message,		// 9 router advertisement
	icmp_ignore_message,		// 10 router solicitation
	icmp_handle_unreachable,	// 11 Time Exceeded
	icmp_handle_unreachable,	// 12 Parameter Problem
	icmp_handle_timestamp,		// 13 Timestamp
	icmp_ignore_message,		// 14 Timestamp Reply
	icmp_ignore_message,		// 15 Information Request
	icmp_ignore_message,		// 16 Information Reply
	icmp_ignore_message,		// 17 Address Mask Request
	icmp_ignore_message,		// 18 Address Mask Reply
};

bool
icmp_checksum_ok(sk_buff *skb)
{
	if (skb->ip_summed == CSUM_UNNECESSARY)
		return true;
	if (skb->ip_summed == CSUM_COMPLETE && !csum_fold(skb->csum))
		return true;
	skb->csum = 0;
	return __skb_checksum_complete(skb) == 0;
}

// Broadcast and multicast messages other than these requests are dropped.
bool
icmp_type_answers_broadcast(u8 type)
{
	return type == ICMP_ECHO || type == ICMP_TIMESTAMP || type == ICMP_ADDRESS ||
	       type == ICMP_ADDRESSREPLY;
}

} // namespace

int
icmp_receive(sk_buff *skb)
{
	const ipv4_route *rt = skb_route(skb);
	net_namespace *net = dev_net(rt->entry.dev);
	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb)) {
		kfree_skb(skb);
		return 0;
	}
	icmp_stats_inc(net, ICMP_MIB_INMSGS);
	skb_reset_transport_header(skb);
	if (!icmp_checksum_ok(skb)) {
		icmp_stats_inc(net, ICMP_MIB_INCSUMERRORS);
		icmp_stats_inc(net, ICMP_MIB_INERRORS);
		kfree_skb(skb);
		return 0;
	}
	if (!pskb_may_pull(skb, sizeof(icmphdr)) || !skb_pull(skb, sizeof(icmphdr))) {
		icmp_stats_inc(net, ICMP_MIB_INERRORS);
		kfree_skb(skb);
		return 0;
	}
	const u8 type = icmp_hdr(skb)->type;
	icmp_msg_stats_inc(net, false, type);
	if (type > NR_ICMP_TYPES) {
		icmp_stats_inc(net, ICMP_MIB_INERRORS);
		kfree_skb(skb);
		return 0;
	}
	if (rt->route_flags & (RTCF_BROADCAST | RTCF_MULTICAST)) {
		const bool request = type == ICMP_ECHO || type == ICMP_TIMESTAMP;
		if ((request && net->ipv4.sysctl_icmp_echo_ignore_broadcasts) ||
		    !icmp_type_answers_broadcast(type)) {
			icmp_stats_inc(net, ICMP_MIB_INERRORS);
			kfree_skb(skb);
			return 0;
		}
	}
	icmp_handler_table[type](skb);
	consume_skb(skb);
	return 0;
}

void
icmp_error_handler(sk_buff *skb, u32 info)
{
	const auto *iph = reinterpret_cast<const iphdr *>(skb->data);
	const int offset = iph->ihl * 4;
	const auto *quoted = reinterpret_cast<const icmphdr *>(skb->data + offset);
	// A quoted Echo Request belongs to a ping socket.
	if (quoted->type != ICMP_ECHOREPLY) {
		ping_err(skb, offset, info);
		return;
	}
	// An Echo Reply this host sent teaches its route.
	net_namespace *net = dev_net(skb->dev);
	const icmphdr *icmph = icmp_hdr(skb);
	if (icmph->type == ICMP_DEST_UNREACH && icmph->code == ICMP_FRAG_NEEDED)
		ipv4_update_pmtu(skb, net, info, 0, 0, IPPROTO_ICMP, 0);
	else if (icmph->type == ICMP_REDIRECT)
		ipv4_redirect(skb, net, 0, 0, IPPROTO_ICMP, 0);
}

} // namespace kernel
