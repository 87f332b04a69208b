// UDP and UDP-Lite checksums over IPv6. Receive: UDP-Lite's coverage is checked, a device's
// complete sum is verified at once, otherwise the pseudo-header sum waits in the packet and
// short datagrams are verified now. Send: no sum, a sum per segment, the device's, or one
// computed here.
#include <kernel/checksum.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/udp/udp.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <uapi/net/in.h>

namespace kernel {

namespace {

// Datagrams up to this size are verified on arrival; longer ones while they are copied.
constexpr unsigned csum_now_max = 76;

bool
may_log()
{
	return net_msg_warn && net_ratelimit();
}

// UDP-Lite's coverage from the length field: false when the datagram must be dropped.
bool
udplite_coverage(sk_buff *skb, const udphdr *uh)
{
	udp_skb_cb *cb = UDP_SKB_CB(skb);
	if (!uh->check) {
		if (may_log())
			printk(KERN_DEBUG "UDPLite: zeroed checksum field\n");
		return false;
	}
	const unsigned cscov = be16_to_cpu(uh->len);
	if (!cscov)
		return true;
	if (cscov < sizeof(udphdr) || cscov > skb->len) {
		if (may_log())
			printk(KERN_DEBUG "UDPLite: bad csum coverage %d/%d\n", int(cscov),
			       int(skb->len));
		return false;
	}
	if (cscov < skb->len) {
		cb->partial_cov = 1;
		cb->cscov = static_cast<u16>(cscov);
		if (skb->ip_summed == CSUM_COMPLETE)
			skb->ip_summed = CSUM_NONE;
	}
	return true;
}

bool
verify_now(sk_buff *skb)
{
	const udp_skb_cb *cb = UDP_SKB_CB(skb);
	if (cb->partial_cov)
		return !__skb_checksum_complete_head(skb, cb->cscov);
	return !__skb_checksum_complete(skb);
}

} // namespace

// Ten words added in line: every datagram sent or received pays for this sum, and three
// general calls cost twice as much as the additions.
u32
ipv6_pseudo_sum(const in6_addr *saddr, const in6_addr *daddr, u32 len, u8 proto, u32 sum)
{
	const auto add = [](u32 s, u32 w) {
		s += w;
		return s + (s < w);
	};
	for (unsigned i = 0; i < 4; i++)
		sum = add(add(sum, saddr->s6_addr32[i]), daddr->s6_addr32[i]);
	return add(add(sum, cpu_to_be32(len)), cpu_to_be32(proto));
}

u16
csum_ipv6_magic(const in6_addr *saddr, const in6_addr *daddr, u32 len, u8 proto, u32 sum)
{
	return csum_fold(ipv6_pseudo_sum(saddr, daddr, len, proto, sum));
}

int
udp6_csum_init(sk_buff *skb, const udphdr *uh, u8 proto)
{
	udp_skb_cb *cb = UDP_SKB_CB(skb);
	cb->partial_cov = 0;
	cb->cscov = static_cast<u16>(skb->len);
	if (proto == IPPROTO_UDPLITE && !udplite_coverage(skb, uh))
		return 1;
	if (skb->ip_summed == CSUM_UNNECESSARY || skb->csum_verified)
		return 0;
	const ipv6hdr *hdr = ipv6_hdr(skb);
	const u32 pseudo = ipv6_pseudo_sum(&hdr->saddr, &hdr->daddr, skb->len, proto, 0);
	if (skb->ip_summed == CSUM_COMPLETE && !csum_fold(csum_block_add(skb->csum, pseudo, 0))) {
		skb->ip_summed = CSUM_UNNECESSARY;
		return 0;
	}
	skb->ip_summed = CSUM_NONE;
	skb->csum = pseudo;
	skb->csum_verified = 0;
	if (skb->len <= csum_now_max && !verify_now(skb))
		return 1;
	return 0;
}

void
udp6_set_csum(bool nocheck, sk_buff *skb, const in6_addr *saddr, const in6_addr *daddr, int len)
{
	auto *uh = reinterpret_cast<udphdr *>(skb->head + skb->l4_off);
	const u32 ulen = static_cast<u32>(len);
	if (nocheck) {
		uh->check = 0;
		return;
	}
	const dst *route = skb_dst(skb);
	if (skb_shinfo(skb)->gso_size) {
		uh->check = static_cast<u16>(~csum_ipv6_magic(saddr, daddr, ulen, IPPROTO_UDP, 0));
		return;
	}
	if (route && route->dev && (route->dev->features & NETIF_F_IPV6_CSUM)) {
		skb->ip_summed = CSUM_PARTIAL;
		skb->partial.csum_from = skb->l4_off;
		skb->partial.csum_at = __builtin_offsetof(udphdr, check);
		uh->check = static_cast<u16>(~csum_ipv6_magic(saddr, daddr, ulen, IPPROTO_UDP, 0));
		return;
	}
	uh->check = 0;
	const int start = skb->l4_off - static_cast<int>(skb->data - skb->head);
	const u32 sum = skb_checksum(skb, start, len, 0);
	const u16 check = csum_ipv6_magic(saddr, daddr, ulen, IPPROTO_UDP, sum);
	uh->check = check ? check : 0xffff;
	skb->ip_summed = CSUM_UNNECESSARY;
}

} // namespace kernel
