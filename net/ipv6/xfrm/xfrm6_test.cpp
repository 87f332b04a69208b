// IPv6's glue on its own: the size check that never goes below the IPv6 minimum MTU, flows
// decoded across extension headers, the orders of states and templates, the depth a
// state taken by address may not pass, and the larval state of a flow.
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <kernel/scope_exit.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/errno.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <kernel/net/xfrm/xfrm_family.h>
#include <kernel/net/xfrm/xfrm_input.h>
#include <kernel/net/xfrm/xfrm_type.h>

#include "xfrm6_private.h"

namespace kernel {

namespace {

// Checks the IPv6 glue with hand-made packets, routes and states, so no traffic is needed.
// ip6_packet builds the packets, and fixed_mtu is the path MTU that the stack route reports
// through mtu_ops, so it has to be set before each size check. The decoding and larval-state tests
// reach their functions through the operations registered for AF_INET6, and so need the glue to be
// registered first.
u32 fixed_mtu;

unsigned
route_mtu(const dst *)
{
	return fixed_mtu;
}

dst_operations mtu_ops = {.family = AF_INET6, .mtu = route_mtu};

// The next headers of a test packet: 8-byte extension headers, then UDP.
struct header_chain {
	// Each entry is the value of one next-header byte, starting with the fixed header's. The list
	// has to contain IPPROTO_UDP, since that is what ends the loop in ip6_packet.
	u8 next[4];
};
constexpr header_chain udp_only = {{IPPROTO_UDP}};

// An IPv6 packet from and to ::1 of len bytes, the chain in front of a UDP header; data at
// the network header.
sk_buff *
ip6_packet(unsigned len, const header_chain &headers = udp_only)
{
	sk_buff *skb = alloc_skb(len + 128, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 64);
	skb_reset_network_header(skb);
	u8 *p = skb_put(skb, len);
	memset(p, 0, len);
	auto *h = reinterpret_cast<ipv6hdr *>(p);
	h->version = 6;
	h->hop_limit = 64;
	h->saddr.s6_addr[15] = 1;
	h->daddr.s6_addr[15] = 1;
	h->payload_len = cpu_to_be16(static_cast<u16>(len - 40));
	unsigned at = 40;
	u8 *next = &h->nexthdr;
	// next is the byte to fill and at the offset of the header it announces. For {0, 60, UDP} the
	// bytes at 6, 40 and 48 become 0, 60 and 17, and the UDP ports land at 56.
	for (u8 nh : headers.next) {
		*next = nh;
		if (nh == IPPROTO_UDP)
			break;
		next = p + at;	// the extension header's own next-header byte; length 0
		at += 8;
	}
	// The UDP ports: 1000 to 2000.
	p[at] = 0x03, p[at + 1] = 0xe8, p[at + 2] = 0x07, p[at + 3] = 0xd0;
	// Points just past the fixed header even when extension headers follow, so a decoder has to
	// walk them itself.
	skb->l4_off = static_cast<u16>(skb->l3_off + 40);
	IP6CB(skb)->nhoff = __builtin_offsetof(ipv6hdr, nexthdr);
	skb->protocol = cpu_to_be16(0x86DD);
	return skb;
}

} // namespace

KTEST(xfrm6, the_size_check_never_uses_an_mtu_below_1280)
{
	dst route{};
	route.ops = &mtu_ops;
	route.dev = init_net.loopback_dev;
	struct {
		u32 mtu;
		unsigned len;
		bool may_fragment;
		// A route MTU of 1000 is raised to 1280, so 1280 bytes pass and 1281 do not. With
		// may_fragment set the size is not compared at all, which lets 1400 through. The packets
		// have no socket, so a refusal takes the ICMPv6 branch.
		int result;
	} const cases[] = {
		{1000, 1200, false, 0},		// the route's 1000 counts as 1280
		{1000, 1280, false, 0},
		{1000, 1281, false, -EMSGSIZE},
		{1500, 1500, false, 0},
		{1500, 1501, false, -EMSGSIZE},
		{1000, 1400, true, 0},		// fragmented locally later
	};
	for (const auto &c : cases) {
		fixed_mtu = c.mtu;
		sk_buff *skb = ip6_packet(c.len);
		KTEST_ASSERT(skb);
		skb->dst_ref = reinterpret_cast<uintptr_t>(&route) | 1;	// borrowed
		skb->ignore_dont_fragment = c.may_fragment;
		skb->dev = init_net.loopback_dev;
		KTEST_EXPECT_EQ(xfrm6_output_extract(nullptr, skb), c.result);
		// The next header is stored only after the size check passes, so a refused packet has
		// nothing to compare.
		if (!c.result)
			KTEST_EXPECT_EQ(XFRM_CB(skb)->protocol, IPPROTO_UDP);
		// The route lives on this stack and was never counted, so the packet lets go of it before
		// being freed.
		skb->dst_ref = 0;
		kfree_skb(skb);
	}
}

KTEST(xfrm6, flows_are_decoded_across_extension_headers)
{
	xfrm_policy_afinfo *a = xfrm_policy_ops_for_family(AF_INET6);
	KTEST_ASSERT(a && a->decode_session);
	struct {
		header_chain headers;
		u16 sport, dport;
	} const cases[] = {
		{udp_only, 1000, 2000},
		{{{0, 60, IPPROTO_UDP}}, 1000, 2000},	// hop-by-hop, destination options
		{{{44, IPPROTO_UDP}}, 0, 0},		// behind a fragment header: no ports
	};
	for (const auto &c : cases) {
		// In reverse the ports swap, so 1000 to 2000 decodes as 2000 to 1000. Both addresses are
		// ::1, so the address check holds in either direction.
		for (int reverse = 0; reverse <= 1; reverse++) {
			sk_buff *skb = ip6_packet(80, c.headers);
			KTEST_ASSERT(skb);
			flow_key fl;
			a->decode_session(skb, &fl, reverse);
			KTEST_EXPECT_EQ(fl.common.proto, IPPROTO_UDP);
			const u16 s = be16_to_cpu(fl.u.ip6.transport.ports.sport);
			const u16 d = be16_to_cpu(fl.u.ip6.transport.ports.dport);
			KTEST_EXPECT_EQ(s, reverse ? c.dport : c.sport);
			KTEST_EXPECT_EQ(d, reverse ? c.sport : c.dport);
			KTEST_EXPECT_EQ(fl.u.ip6.daddr[15], 1);
			kfree_skb(skb);
		}
	}
	// A header chain cut short leaves the protocol unknown.
	sk_buff *cut = ip6_packet(48, {{0, 60, IPPROTO_UDP}});
	KTEST_ASSERT(cut);
	flow_key fl;
	// The 48 bytes end right after the hop-by-hop header, where the destination options header
	// would begin. ip6_packet still writes that header and the ports into the spare room behind
	// the data, so only the packet's length tells the decoder to stop.
	a->decode_session(cut, &fl, 0);
	KTEST_EXPECT_EQ(fl.common.proto, 0);
	kfree_skb(cut);
}

KTEST(xfrm6, states_and_templates_sort_transport_first_and_stably)
{
	xfrm_state tunnel{}, esp{}, ah{}, esp2{};
	tunnel.mode = XFRM_MODE_TUNNEL;
	esp.proto = IPPROTO_ESP;
	ah.proto = IPPROTO_AH;
	esp2.proto = IPPROTO_ESP;
	// The modes left at zero mean transport. The classes are 4, 1, 3 and 1, so the running counts
	// end at 2 for class 1, 3 for class 3 and 4 for class 4. Filling from the back puts esp2 at 1,
	// ah at 2, esp at 0 and tunnel at 3.
	xfrm_state *src[] = {&tunnel, &esp, &ah, &esp2};
	xfrm_state *dst[4] = {};
	KTEST_EXPECT_EQ(xfrm6_state_sort(dst, src, 4), 0);
	KTEST_EXPECT(dst[0] == &esp && dst[1] == &esp2 && dst[2] == &ah && dst[3] == &tunnel);
	// The sort moves the pointers and clears each source slot.
	KTEST_EXPECT(!src[0] && !src[3]);

	xfrm_policy_template t_tunnel{}, t_beet{}, t_transport{}, t_other{};
	t_tunnel.mode = XFRM_MODE_TUNNEL;
	t_beet.mode = 4;
	t_other.mode = 2;
	// Tunnel and mode 4 share a class, so their unchanged order shows stability; mode 2 falls into
	// the last class.
	xfrm_policy_template *tsrc[] = {&t_other, &t_tunnel, &t_transport, &t_beet};
	xfrm_policy_template *tdst[4] = {};
	KTEST_EXPECT_EQ(xfrm6_template_sort(tdst, tsrc, 4), 0);
	KTEST_EXPECT(tdst[0] == &t_transport && tdst[1] == &t_tunnel && tdst[2] == &t_beet &&
		     tdst[3] == &t_other);
}

KTEST(xfrm6, a_state_by_address_is_refused_past_five_in_the_path)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	xfrm_state *x = xfrm_state_alloc(&net);
	KTEST_ASSERT(x);
	sk_buff *skb = ip6_packet(64);
	KTEST_ASSERT(skb);
	secpath *sp = secpath_dup(nullptr);
	KTEST_ASSERT(sp);
	for (int i = 0; i < XFRM_MAX_DEPTH - 1; i++) {
		xfrm_state_hold(x);
		sp->xvec[sp->len++] = x;
	}
	// The packet now owns the path and the holds taken in the loop. Freeing it drops them, so sp
	// is read before kfree_skb and the count is back to 1 after it.
	skb->ipsec_path = reinterpret_cast<skb_counted *>(sp);
	xfrm_ip_address a{};
	a.bytes[15] = 1;
	KTEST_EXPECT_EQ(xfrm6_input_addr(skb, &a, &a, 60), -1);
	KTEST_EXPECT_EQ(sp->len, XFRM_MAX_DEPTH - 1);
	kfree_skb(skb);
	KTEST_EXPECT_EQ(atomic_read(&x->refcnt), 1);
	x->km_state = XFRM_STATE_DEAD;
	xfrm_state_put(x);
}

KTEST(xfrm6, a_larval_state_names_the_flow_and_the_template)
{
	const xfrm_state_afinfo *ops = xfrm_state_ops_for_family(AF_INET6);
	KTEST_ASSERT(ops && ops->init_tempsel && ops->init_temprop);
	flow_key fl;
	flow_key_clear(&fl);
	fl.common.proto = IPPROTO_ICMPV6;
	fl.u.ip6.daddr[0] = 0x20;
	fl.u.ip6.daddr[15] = 2;
	fl.u.ip6.saddr[0] = 0x20;
	fl.u.ip6.saddr[15] = 1;
	fl.u.ip6.transport.icmp.type = 128;	// echo request, code 0
	xfrm_traffic_selector sel{};
	ops->init_tempsel(&sel, &fl);
	KTEST_EXPECT(sel.prefixlen_d == 128 && sel.prefixlen_s == 128 && sel.family == AF_INET6);
	// ICMPv6 has no ports: the type stands in for the source port and the code for the destination
	// port.
	KTEST_EXPECT(be16_to_cpu(sel.sport) == 128 && sel.dport == 0);
	KTEST_EXPECT(sel.sport_mask == 0xffff && sel.dport_mask == 0xffff);
	KTEST_EXPECT(memcmp(sel.daddr.bytes, fl.u.ip6.daddr, 16) == 0);
	KTEST_EXPECT(xfrm_selector_matches_flow(&sel, &fl, AF_INET6));

	// A transport template leaves the unspecified addresses to the flow.
	xfrm_policy_template t{};
	t.proto = IPPROTO_ESP;
	t.reqid = 4;
	t.encap_family = AF_INET6;
	xfrm_ip_address d{}, s{};
	memcpy(d.bytes, fl.u.ip6.daddr, 16);
	memcpy(s.bytes, fl.u.ip6.saddr, 16);
	// Only the source is specified, so the state keeps ::7 from the template and takes its
	// destination from the flow.
	t.saddr.bytes[15] = 7;
	xfrm_state *x = xfrm_state_alloc(xfrm_net_of(&init_net));
	KTEST_ASSERT(x);
	ops->init_temprop(x, &t, &d, &s);
	KTEST_EXPECT(memcmp(x->daddr.bytes, d.bytes, 16) == 0);
	KTEST_EXPECT(x->saddr.bytes[15] == 7 && x->saddr.bytes[0] == 0);
	KTEST_EXPECT(x->family == AF_INET6 && x->reqid == 4 && x->proto == IPPROTO_ESP);
	x->km_state = XFRM_STATE_DEAD;
	xfrm_state_put(x);
}

} // namespace kernel
