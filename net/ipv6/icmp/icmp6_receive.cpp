// Receiving ICMPv6 (next header 58): the checksum, the per-type counters and dispatch, and
// received errors handed to the upper layer of the packet they quote.
//
// Runs in the receive softirq under RCU.
#include <kernel/checksum.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_exthdrs.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mcast.h>
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include "../raw/ipv6_raw.h"
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/ping.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>

#include "icmp6_internal.h"

namespace kernel {

namespace {

// The sum of the message's pseudo-header: from the addresses' sum local delivery kept, else
// from the header.
u32
pseudo_header_sum(sk_buff *skb, const ipv6hdr *hdr, u32 len)
{
	const u32 addrs = IP6CB(skb)->addr_sum;
	if (!addrs)
		return ipv6_pseudo_sum(&hdr->saddr, &hdr->daddr, len, NEXTHDR_ICMP, 0);
	return csum_block_add(csum_block_add(addrs, cpu_to_be32(len), 0),
			      cpu_to_be32(u32{NEXTHDR_ICMP}), 0);
}

bool
checksum_ok(sk_buff *skb, const ipv6hdr *hdr)
{
	if (skb->ip_summed == CSUM_UNNECESSARY)
		return true;
	const u32 len = skb->len;
	if (skb->ip_summed == CSUM_COMPLETE &&
	    !csum_fold(csum_block_add(skb->csum, pseudo_header_sum(skb, hdr, len), 0)))
		return true;
	skb->csum = ipv6_pseudo_sum(&hdr->saddr, &hdr->daddr, len, NEXTHDR_ICMP, 0);
	if (skb->ip_summed == CSUM_COMPLETE || skb_is_nonlinear(skb) || skb_shared(skb))
		return __skb_checksum_complete(skb) == 0;
	// A linear message is summed in one pass over its bytes, and the buffer records the
	// sum as the general verification would.
	const u32 sum = csum_partial(skb->data, len, 0);
	const u16 result = csum_fold(csum_block_add(sum, skb->csum, 0));
	skb->csum = sum;
	skb->ip_summed = CSUM_COMPLETE;
	skb->csum_by_software = 1;
	skb->csum_verified = !result;
	return result == 0;
}

void
checksum_failed(const ipv6hdr *hdr)
{
	if (net_msg_warn && net_ratelimit())
		printk(KERN_DEBUG "ICMPv6 checksum failed [%pI6c > %pI6c]\n", &hdr->saddr,
		       &hdr->daddr);
}

// Where the quoted packet's upper-layer header starts (its Next Header in *nexthdr), or -1.
int
quoted_upper_offset(sk_buff *skb, u8 *nexthdr)
{
	if (!pskb_may_pull(skb, sizeof(ipv6hdr)))
		return -1;
	*nexthdr = reinterpret_cast<const ipv6hdr *>(skb->data)->nexthdr;
	int inner = sizeof(ipv6hdr);
	if (ipv6_ext_hdr(*nexthdr)) {
		u16 frag_off;
		inner = ipv6_skip_exthdr(skb, inner, nexthdr, &frag_off);
		if (inner < 0)
			return -1;
	}
	return pskb_may_pull(skb, static_cast<unsigned>(inner) + 8) ? inner : -1;
}

// Hands skb to the handler of its type: true when the handler took skb itself.
bool
dispatch(sk_buff *skb, net_namespace *net, inet6_device *idev, const icmp6hdr *hdr) REQUIRES(bh_off)
{
	switch (hdr->type) {
	case ICMPV6_ECHO_REQUEST:
		return icmp6_echo_reply(skb);
	case ICMPV6_ECHO_REPLY:
		ping_rcv(skb);
		return false;
	case ICMPV6_PKT_TOOBIG:
		if (!pskb_may_pull(skb, sizeof(ipv6hdr))) {
			icmp6_stats_inc(net, idev, ICMP6_MIB_INERRORS);
			return false;
		}
		[[fallthrough]];
	case ICMPV6_DEST_UNREACH:
	case ICMPV6_TIME_EXCEED:
	case ICMPV6_PARAMPROB:
		icmp6_deliver_error(skb, hdr->type, hdr->code, hdr->un.word);
		return false;
	case ICMPV6_ROUTER_SOLICIT:
	case ICMPV6_ROUTER_ADVERT:
	case ICMPV6_NEIGH_SOLICIT:
	case ICMPV6_NEIGH_ADVERT:
	case ICMPV6_REDIRECT:
		(void)ndisc_receive(skb);
		return false;
	case ICMPV6_MGM_QUERY:
		(void)mld_query_receive(skb);
		return false;
	case ICMPV6_MGM_REPORT:
		(void)mld_report_receive(skb);
		return false;
	default:
		break;
	}
	// The other informational types are not answered.
	if (hdr->type & ICMPV6_INFOMSG_MASK)
		return false;
	icmp6_debug("icmpv6: msg of unknown type\n");
	icmp6_deliver_error(skb, hdr->type, hdr->code, hdr->un.word);
	return false;
}

} // namespace

void
icmp6_deliver_error(sk_buff *skb, u8 type, u8 code, u32 info)
{
	u8 nexthdr;
	const int inner = quoted_upper_offset(skb, &nexthdr);
	if (inner < 0) {
		icmp6_stats_inc(dev_net(skb->dev), __in6_dev_get(skb->dev), ICMP6_MIB_INERRORS);
		return;
	}
	const inet6_protocol *ipprot = __atomic_load_n(&inet6_protos[nexthdr], __ATOMIC_ACQUIRE);
	if (ipprot && ipprot->err_handler)
		ipprot->err_handler(skb, nullptr, type, code, inner, info);
	raw6_icmp_error_fanout(skb, nexthdr, type, code, inner, info);
}

int
icmp6_receive(sk_buff *skb) REQUIRES(bh_off)
{
	net_device *dev = skb->dev;
	net_namespace *net = dev_net(dev);
	inet6_device *idev = __in6_dev_get(dev);
	if (!xfrm6_policy_check(nullptr, XFRM_POLICY_IN, skb)) {
		kfree_skb(skb);
		return 0;
	}
	// Every message counts into InMsgs: with its type's counter once it is found sound, else
	// with its errors.
	const ipv6hdr *ip6 = ipv6_hdr(skb);
	if (!checksum_ok(skb, ip6)) {
		checksum_failed(ip6);
		icmp6_stats_inc(net, idev, ICMP6_MIB_INMSGS);
		icmp6_stats_inc(net, idev, ICMP6_MIB_CSUMERRORS);
		icmp6_stats_inc(net, idev, ICMP6_MIB_INERRORS);
		kfree_skb(skb);
		return 0;
	}
	if (!pskb_may_pull(skb, sizeof(icmp6hdr))) {
		icmp6_stats_inc(net, idev, ICMP6_MIB_INMSGS);
		icmp6_stats_inc(net, idev, ICMP6_MIB_INERRORS);
		kfree_skb(skb);
		return 0;
	}
	icmp6hdr hdr;
	__builtin_memcpy(&hdr, skb->data, sizeof(hdr));
	skb_pull(skb, sizeof(hdr));
	icmp6_stats_inc_typed(net, idev, ICMP6_MIB_INMSGS, false, hdr.type);
	if (!dispatch(skb, net, idev, &hdr))
		consume_skb(skb);
	return 0;
}

} // namespace kernel
