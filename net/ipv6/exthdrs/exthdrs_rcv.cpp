// The receive side of the extension headers: the option walk shared by hop-by-hop and
// destination options, the hop-by-hop options this host knows (Router Alert, Jumbo
// Payload), and the handlers for routing, destination-options and no-next-header headers.
// A malformed header frees the packet; the caller counts it.
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_exthdrs.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <uapi/net/if_packet.h>

#include "../ipv6_rcv.h"

namespace kernel {

namespace {

// A known option: true to go on, false when it dropped (and freed) the packet.
struct tlv_option {
	u8 type;
	// optoff counts from the IPv6 header, not from skb->data. A handler that returns false must
	// already have disposed of the packet, because parse_tlv then returns without freeing it.
	bool (*func)(sk_buff *skb, int optoff);
};

u8 *
nh(const sk_buff *skb)
{
	// Computed afresh from skb->head on each call, so the result is right even after a pull has
	// moved the buffer. A pointer kept across such a call would not be.
	return skb->head + skb->l3_off;
}

int
transport_offset(const sk_buff *skb)
{
	return skb->l4_off - skb->l3_off;
}

// An option nobody here knows, by the two high bits of its type.
bool
unknown_option(sk_buff *skb, int optoff)
{
	// Type 0x1e gives 0 and is skipped; 0xc9 gives 3 and is reported unless the destination is
	// multicast. Value 1 matches no case and reaches the silent free below, while value 2 is
	// reported even for multicast.
	switch ((nh(skb)[optoff] & 0xc0) >> 6) {
	case 0:
		return true;
	case 3:
		if (ipv6_addr_is_multicast(&ipv6_hdr(skb)->daddr))
			break;
		[[fallthrough]];
	case 2:
		// No kfree_skb follows: icmpv6_param_prob takes the packet over, here and in the other
		// handlers.
		icmpv6_param_prob(skb, ICMPV6_UNK_OPTION, optoff);
		return false;
	}
	kfree_skb(skb);
	return false;
}

bool
padding_is_zero(const u8 *data, int len)
{
	for (int i = 0; i < len; i++)
		if (data[i])
			return false;
	return true;
}

// Walks the options of the header at the transport position, which must be linear. False
// when the packet was dropped.
bool
parse_tlv(const tlv_option *known, unsigned nknown, sk_buff *skb)
{
	int off = transport_offset(skb);
	int len = static_cast<int>(ipv6_optlen(reinterpret_cast<ipv6_opt_hdr *>(nh(skb) + off)));
	// Both sides are offsets from skb->head; skb_headlen counts from skb->data, so the headroom is
	// added to it.
	if (skb->l4_off + len > (skb->data - skb->head) + static_cast<int>(skb_headlen(skb)))
		goto bad;
	// Steps over the Next Header and length bytes, which ipv6_optlen includes.
	off += 2;
	len -= 2;
	// padlen is the length of the current run of padding, across Pad1 and PadN alike. One Pad1 and
	// a PadN with length byte 4 make 1 + 6 = 7 and pass; one more padding byte is refused.
	for (int padlen = 0; len > 0;) {
		const u8 *p = nh(skb) + off;
		if (p[0] == IPV6_TLV_PAD1) {
			if (++padlen > 7)
				goto bad;
			off++;
			len--;
			continue;
		}
		// A single byte left that is not Pad1 has no room for its length byte, so p[1] must not be
		// read.
		if (len < 2)
			goto bad;
		const int optlen = p[1] + 2;
		if (optlen > len)
			goto bad;
		if (p[0] == IPV6_TLV_PADN) {
			padlen += optlen;
			if (padlen > 7 || !padding_is_zero(p + 2, optlen - 2))
				goto bad;
		} else {
			padlen = 0;
			const tlv_option *opt = known;
			// With nknown 0 the loop ends before reading known, which is why destopt_rcv may pass
			// null.
			while (opt < known + nknown && opt->type != p[0])
				opt++;
			const bool go_on = opt < known + nknown ? opt->func(skb, off)
								: unknown_option(skb, off);
			if (!go_on)
				return false;
		}
		off += optlen;
		len -= optlen;
	}
	return true;
// Only malformed layouts come here. A refusing handler has already given the packet up, so joining
// this path would free it twice.
bad:
	kfree_skb(skb);
	return false;
}

bool
warnings_allowed()
{
	// The switch is tested first, so that disabled warnings do not use up the rate limit.
	return net_msg_warn && net_ratelimit();
}

bool
hop_router_alert(sk_buff *skb, int optoff)
{
	const u8 *p = nh(skb) + optoff;
	if (p[1] == 2) {
		ipv6_packet_state *opt = IP6CB(skb);
		opt->flags |= IP6SKB_ROUTERALERT;
		// The value is copied as raw bytes and stays in network byte order.
		__builtin_memcpy(&opt->ra, p + 2, 2);
		return true;
	}
	if (warnings_allowed())
		printk(KERN_DEBUG "ipv6_hop_ra: wrong RA length %d\n", p[1]);
	kfree_skb(skb);
	return false;
}

bool
hop_jumbo(sk_buff *skb, int optoff)
{
	const u8 *p = nh(skb) + optoff;
	// The option must start at 4n + 2 so that its 32-bit length is aligned. As the first option
	// behind a 40-byte IPv6 header it sits at 42, and 42 & 3 is 2.
	if (p[1] != 4 || (optoff & 3) != 2) {
		if (warnings_allowed())
			printk(KERN_DEBUG "ipv6_hop_jumbo: wrong jumbo opt length/alignment %d\n",
			       p[1]);
		kfree_skb(skb);
		return false;
	}
	// Bytes 00 01 00 00 give 65536, the smallest length accepted; anything that fits the ordinary
	// payload length field is refused. That error points at the value (optoff + 2), the next one
	// at the option itself.
	const u32 pkt_len = static_cast<u32>(get_be16(p + 2)) << 16 | get_be16(p + 4);
	if (pkt_len <= IPV6_MAXPLEN) {
		icmpv6_param_prob(skb, ICMPV6_HDR_FIELD, optoff + 2);
		return false;
	}
	if (ipv6_hdr(skb)->payload_len) {
		icmpv6_param_prob(skb, ICMPV6_HDR_FIELD, optoff);
		return false;
	}
	// The jumbo length leaves out the fixed header while skb->len includes it. Passing this test
	// also keeps the sum in the trim below from overflowing.
	if (pkt_len > skb->len - sizeof(ipv6hdr)) {
		ip6_stats_inc(dev_net(skb->dev), ip6_rcv_idev(skb), IPSTATS6_INTRUNCATEDPKTS);
		kfree_skb(skb);
		return false;
	}
	if (ip6_trim_to(skb, pkt_len + sizeof(ipv6hdr)) < 0) {
		kfree_skb(skb);
		return false;
	}
	return true;
}

// Consulted for hop-by-hop headers only; in a destination-options header these types go through
// unknown_option.
constexpr tlv_option hop_options[] = {
	{IPV6_TLV_ROUTERALERT, hop_router_alert},
	{IPV6_TLV_JUMBO, hop_jumbo},
};

// Makes the option or routing header at the transport position linear: its length, or 0.
unsigned
pull_ext_header(sk_buff *skb)
{
	// pskb_may_pull counts from skb->data, hence the conversion. The first 8 bytes are pulled to
	// make the length byte readable, then the whole header: length byte 1 means 16 bytes. A header
	// is never shorter than 8, so 0 can only mean failure, and the packet is still the caller's to
	// free.
	const unsigned start = skb->l4_off - (skb->data - skb->head);
	if (!pskb_may_pull(skb, start + 8))
		return 0;
	const unsigned len = ipv6_optlen(reinterpret_cast<ipv6_opt_hdr *>(skb->head + skb->l4_off));
	if (!pskb_may_pull(skb, start + len))
		return 0;
	return len;
}

int
drop_hdr_error(sk_buff *skb, ipv6_stat field)
{
	// Counted before the free, since the device is read from the packet.
	ip6_stats_inc(dev_net(skb->dev), ip6_rcv_idev(skb), field);
	kfree_skb(skb);
	return -1;
}

int
destopt_rcv(sk_buff *skb)
{
	const unsigned len = pull_ext_header(skb);
	if (!len)
		return drop_hdr_error(skb, IPSTATS6_INHDRERRORS);
	ipv6_packet_state *opt = IP6CB(skb);
	const u16 off = static_cast<u16>(transport_offset(skb));
	// dst1 is provisional: if a routing header follows, rthdr_rcv moves the offset to dst0.
	opt->lastopt = opt->dst1 = off;
	// Fetched before the walk because parse_tlv may free the packet, and the error count still
	// needs them.
	net_namespace *net = dev_net(skb->dev);
	inet6_device *idev = ip6_rcv_idev(skb);
	if (!parse_tlv(nullptr, 0, skb)) {
		ip6_stats_inc(net, idev, IPSTATS6_INHDRERRORS);
		return -1;
	}
	// On 1, l4_off stands at the following header and nhoff at the byte naming its type, the first
	// byte of the header just handled.
	skb->l4_off = static_cast<u16>(skb->l4_off + len);
	IP6CB(skb)->nhoff = off;
	return 1;
}

// No routing type is processed: a header with segments left is refused.
int
rthdr_rcv(sk_buff *skb)
{
	const unsigned len = pull_ext_header(skb);
	if (!len)
		return drop_hdr_error(skb, IPSTATS6_INHDRERRORS);
	if (ipv6_addr_is_multicast(&ipv6_hdr(skb)->daddr) || skb->packet_type != PACKET_HOST)
		return drop_hdr_error(skb, IPSTATS6_INADDRERRORS);
	const u16 off = static_cast<u16>(transport_offset(skb));
	const auto *hdr = reinterpret_cast<ipv6_rt_hdr *>(skb->head + skb->l4_off);
	if (hdr->segments_left) {
		ip6_stats_inc(dev_net(skb->dev), ip6_rcv_idev(skb), IPSTATS6_INHDRERRORS);
		// Points at the routing type byte: 42 for a routing header right behind the fixed header.
		// The counter comes first because this call gives the packet away.
		icmpv6_param_prob(skb, ICMPV6_HDR_FIELD, off + 2);
		return -1;
	}
	ipv6_packet_state *opt = IP6CB(skb);
	opt->lastopt = opt->srcrt = off;
	// Destination options seen so far turn out to precede a routing header, so dst1 is freed for a
	// set that may come after it.
	if (opt->dst1) {
		opt->dst0 = opt->dst1;
		opt->dst1 = 0;
	}
	skb->l4_off = static_cast<u16>(skb->l4_off + len);
	opt->nhoff = off;
	return 1;
}

int
nonxt_rcv(sk_buff *skb)
{
	// A normal end of the chain, not a drop, hence consume_skb and 0 rather than -1.
	consume_skb(skb);
	return 0;
}

constexpr inet6_protocol rthdr_protocol = {
	.handler = rthdr_rcv,
	.flags = INET6_PROTO_NOPOLICY,
};

constexpr inet6_protocol destopt_protocol = {
	.handler = destopt_rcv,
	.flags = INET6_PROTO_NOPOLICY,
};

constexpr inet6_protocol nonxt_protocol = {
	.handler = nonxt_rcv,
	.flags = INET6_PROTO_NOPOLICY,
};

} // namespace

int
ipv6_parse_hopopts(sk_buff *skb)
{
	const unsigned len = pull_ext_header(skb);
	if (!len) {
		// pull_ext_header leaves the packet alone on failure, whereas a failed parse_tlv has
		// already disposed of it.
		kfree_skb(skb);
		return -1;
	}
	IP6CB(skb)->hop = sizeof(ipv6hdr);
	if (!parse_tlv(hop_options, sizeof(hop_options) / sizeof(hop_options[0]), skb))
		return -1;
	skb->l4_off = static_cast<u16>(skb->l4_off + len);
	IP6CB(skb)->nhoff = sizeof(ipv6hdr);
	return 1;
}

int
ipv6_exthdrs_init()
{
	// A failed registration undoes the earlier ones through the labels, newest first, so nothing
	// stays registered on -1.
	if (inet6_add_protocol(&rthdr_protocol, NEXTHDR_ROUTING))
		return -1;
	if (inet6_add_protocol(&destopt_protocol, NEXTHDR_DEST))
		goto out_rthdr;
	if (inet6_add_protocol(&nonxt_protocol, NEXTHDR_NONE))
		goto out_destopt;
	return 0;
out_destopt:
	inet6_del_protocol(&destopt_protocol, NEXTHDR_DEST);
out_rthdr:
	inet6_del_protocol(&rthdr_protocol, NEXTHDR_ROUTING);
	return -1;
}

void
ipv6_exthdrs_exit()
{
	inet6_del_protocol(&nonxt_protocol, NEXTHDR_NONE);
	inet6_del_protocol(&destopt_protocol, NEXTHDR_DEST);
	inet6_del_protocol(&rthdr_protocol, NEXTHDR_ROUTING);
}

} // namespace kernel
