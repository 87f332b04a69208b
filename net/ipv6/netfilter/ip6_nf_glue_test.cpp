// IPv6's filter helpers: upper-layer checksums by the packet's checksum state, and a
// locally made packet routed again after a hook changed its destination, through the
// IPsec lookup unless it was transformed already.
#include <kernel/checksum.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter_ipv6.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <kernel/scope_exit.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/errno.h>
#include <uapi/net/in.h>
#include <uapi/net/netfilter.h>

namespace kernel {

namespace {

constexpr unsigned payload = 24;

constexpr in6_addr loopback = {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
// 2001::99: no route leads there.
constexpr in6_addr unrouted = {{{0x20, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99}}};

// The UDP checksum of the packet's addresses and datagram.
void
set_udp_checksum(sk_buff *skb)
{
	ipv6hdr *h = ipv6_hdr(skb);
	u8 *udp = skb->data + sizeof(ipv6hdr);
	udp[6] = udp[7] = 0;
	const unsigned len = 8 + payload;
	u16 sum = csum_fold(csum_partial(udp, len, ipv6_pseudo_sum(&h->saddr, &h->daddr, len,
								   IPPROTO_UDP, 0)));
	if (!sum)
		sum = 0xffff;
	memcpy(udp + 6, &sum, 2);
}

// A UDP datagram from ::1 to daddr with a correct checksum, data at the IPv6 header.
sk_buff *
udp6(const in6_addr &daddr)
{
	sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 64);
	skb_reset_network_header(skb);
	u8 *p = skb_put(skb, sizeof(ipv6hdr) + 8 + payload);
	memset(p, 0, sizeof(ipv6hdr) + 8 + payload);
	auto *h = reinterpret_cast<ipv6hdr *>(p);
	h->version = 6;
	h->nexthdr = IPPROTO_UDP;
	h->hop_limit = 64;
	h->payload_len = cpu_to_be16(8 + payload);
	h->saddr = loopback;
	h->daddr = daddr;
	u8 *udp = p + sizeof(ipv6hdr);
	udp[1] = 7, udp[3] = 9, udp[5] = 8 + payload;
	for (unsigned i = 0; i < payload; i++)
		udp[8 + i] = static_cast<u8>(0x30 + i);
	set_udp_checksum(skb);
	skb->l4_off = static_cast<u16>(skb->l3_off + sizeof(ipv6hdr));
	IP6CB(skb)->nhoff = __builtin_offsetof(ipv6hdr, nexthdr);
	skb->protocol = cpu_to_be16(0x86DD);
	skb->ip_summed = CSUM_NONE;
	return skb;
}

// The packet's route for its own destination, attached.
void
attach_route(sk_buff *skb)
{
	flow_key fl;
	flow_key_clear(&fl);
	memcpy(fl.u.ip6.daddr, &ipv6_hdr(skb)->daddr, 16);
	memcpy(fl.u.ip6.saddr, &ipv6_hdr(skb)->saddr, 16);
	skb->dst_ref = reinterpret_cast<uintptr_t>(ip6_route_output(&init_net, nullptr, &fl));
}

// What a destination-rewriting hook does: the new address and the checksum made again.
void
rewrite_destination(sk_buff *skb, const in6_addr &daddr, bool fix_checksum)
{
	ipv6_hdr(skb)->daddr = daddr;
	if (fix_checksum)
		set_udp_checksum(skb);
}

} // namespace

KTEST(ip6_nf_glue, checksums_are_checked_by_the_packet_s_state)
{
	constexpr unsigned dataoff = sizeof(ipv6hdr);
	struct {
		u8 state;
		unsigned hook;
		bool corrupt;
		bool good;
	} const cases[] = {
		{CSUM_NONE, NF_INET_LOCAL_OUT, false, true},
		{CSUM_NONE, NF_INET_PRE_ROUTING, true, false},
		{CSUM_COMPLETE, NF_INET_PRE_ROUTING, false, true},
		{CSUM_COMPLETE, NF_INET_LOCAL_IN, true, false},
		{CSUM_COMPLETE, NF_INET_LOCAL_OUT, true, true},	// not checked at that hook
		{CSUM_UNNECESSARY, NF_INET_PRE_ROUTING, true, true},	// the device checked it
	};
	for (const auto &c : cases) {
		for (int part = 0; part <= 1; part++) {
			sk_buff *skb = udp6(loopback);
			KTEST_ASSERT(skb);
			if (c.corrupt)
				skb->data[dataoff + 8 + 3] ^= 0x10;
			skb->ip_summed = c.state;
			if (c.state == CSUM_COMPLETE)
				skb->csum = skb_checksum(skb, 0, static_cast<int>(skb->len), 0);
			const u16 r = part ? nf_ip6_checksum_part(skb, c.hook, dataoff,
								  skb->len - dataoff, IPPROTO_UDP)
					   : nf_ip6_checksum(skb, c.hook, dataoff, IPPROTO_UDP);
			KTEST_EXPECT_EQ(r == 0, c.good);
			kfree_skb(skb);
		}
	}
	// A rewritten destination breaks the sum until the hook makes it again.
	sk_buff *skb = udp6(loopback);
	KTEST_ASSERT(skb);
	rewrite_destination(skb, unrouted, false);
	KTEST_EXPECT(nf_ip6_checksum(skb, NF_INET_LOCAL_OUT, dataoff, IPPROTO_UDP) != 0);
	skb->ip_summed = CSUM_NONE;
	rewrite_destination(skb, unrouted, true);
	KTEST_EXPECT_EQ(nf_ip6_checksum(skb, NF_INET_LOCAL_OUT, dataoff, IPPROTO_UDP), 0);
	kfree_skb(skb);
}

KTEST(ip6_nf_glue, a_changed_destination_is_routed_again)
{
	net_device *lo = init_net.loopback_dev;
	const bool lo_was_up = lo->flags & IFF_UP;
	rtnl_lock();
	(void)dev_open(lo);
	rtnl_unlock();
	scope_exit restore([&] {
		if (lo_was_up)
			return;
		rtnl_lock();
		(void)dev_close(lo);
		rtnl_unlock();
	});
	// Away from ::1 to where no route leads: the route's error, counted.
	sk_buff *skb = udp6(loopback);
	KTEST_ASSERT(skb);
	attach_route(skb);
	KTEST_ASSERT(!skb_dst(skb)->error);
	const u64 no_routes = ip6_stats_read(&init_net, IPSTATS6_OUTNOROUTES);
	rewrite_destination(skb, unrouted, true);
	KTEST_EXPECT_EQ(ip6_route_me_harder(skb), -ENETUNREACH);
	KTEST_EXPECT_EQ(ip6_stats_read(&init_net, IPSTATS6_OUTNOROUTES), no_routes + 1);
	kfree_skb(skb);
	// From nowhere to ::1: the local route replaces the unreachable one.
	skb = udp6(unrouted);
	KTEST_ASSERT(skb);
	attach_route(skb);
	KTEST_EXPECT(skb_dst(skb)->error != 0);
	rewrite_destination(skb, loopback, true);
	KTEST_EXPECT_EQ(ip6_route_me_harder(skb), 0);
	KTEST_EXPECT_EQ(skb_dst(skb)->error, 0);
	KTEST_EXPECT(skb_dst(skb)->dev == lo);
	KTEST_EXPECT_EQ(nf_ip6_checksum(skb, NF_INET_LOCAL_OUT, sizeof(ipv6hdr), IPPROTO_UDP), 0);

	// A policy blocking the new flow refuses it, unless IPsec already transformed the
	// packet: then no second lookup is made.
	xfrm_net *xnet = xfrm_net_of(&init_net);
	xfrm_policy *block = xfrm_policy_alloc(xnet);
	KTEST_ASSERT(block);
	block->family = block->selector.family = AF_INET6;
	block->action = XFRM_POLICY_BLOCK;
	block->lft.soft_byte_limit = block->lft.hard_byte_limit = ~0ull;
	block->lft.soft_packet_limit = block->lft.hard_packet_limit = ~0ull;
	KTEST_ASSERT_EQ(xfrm_policy_insert(xnet, XFRM_POLICY_OUT, block, false), 0);
	scope_exit unblock([&] {
		(void)xfrm_policy_delete(xnet, block, XFRM_POLICY_OUT);
		xfrm_policy_put(block);
		xfrm_garbage_collect(xnet);
	});
	KTEST_EXPECT_EQ(ip6_route_me_harder(skb), -EPERM);
	kfree_skb(skb);
	skb = udp6(loopback);
	KTEST_ASSERT(skb);
	attach_route(skb);
	IP6CB(skb)->flags |= IP6SKB_XFRM_TRANSFORMED;
	KTEST_EXPECT_EQ(ip6_route_me_harder(skb), 0);
	KTEST_EXPECT(skb_dst(skb) && !skb_dst(skb)->xfrm_state);
	kfree_skb(skb);
}

} // namespace kernel
