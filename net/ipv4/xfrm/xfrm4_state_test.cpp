// IPv4's state operations on their own: the no-PMTU-discovery flag a state takes from
// ip_no_pmtu_disc, and the larval state of a flow: its selector (exact addresses, the
// "ports" each protocol gives, masks 0xFFFF even where they are 0) and its identity from
// the template, whose zero addresses the flow's replace.
#include <kernel/ktest.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/xfrm/xfrm4.h>
#include <kernel/net/xfrm/xfrm_type.h>
#include <kernel/scope_exit.h>
#include <lib/byteorder.h>
#include <uapi/net/in.h>

namespace kernel {

KTEST(xfrm4, states_take_no_pmtu_discovery_from_the_setting)
{
	const xfrm_state_afinfo *ops = xfrm_state_ops_for_family(2);
	KTEST_ASSERT(ops && ops->init_flags);
	const int saved = init_net.ipv4.sysctl_ip_no_pmtu_disc;
	scope_exit restore([&] { init_net.ipv4.sysctl_ip_no_pmtu_disc = saved; });
	const int settings[] = {0, 1, 3};
	for (const int setting : settings) {
		init_net.ipv4.sysctl_ip_no_pmtu_disc = setting;
		xfrm_state *x = xfrm_state_alloc(xfrm_net_of(&init_net));
		KTEST_ASSERT(x);
		x->flags = XFRM_STATE_ESN;
		KTEST_EXPECT_EQ(ops->init_flags(x), 0);
		KTEST_EXPECT_EQ(x->flags, XFRM_STATE_ESN | (setting ? XFRM_STATE_NOPMTUDISC : 0));
		x->km_state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
	}
}

KTEST(xfrm4, a_larval_selector_names_the_flow_with_full_masks)
{
	const xfrm_state_afinfo *ops = xfrm_state_ops_for_family(2);
	KTEST_ASSERT(ops && ops->init_tempsel);
	struct {
		u8 proto;
		u32 transport;	// as the flow key holds it, in memory order
		u16 sport, dport;	// host order
	} const cases[] = {
		{IPPROTO_TCP, cpu_to_be32(0x04d20050), 1234, 80},
		{IPPROTO_UDP, cpu_to_be32(0x00350000), 53, 0},
		{IPPROTO_ICMP, cpu_to_be32(0x08000000), 8, 0},	// echo request: type 8, code 0
		{IPPROTO_ICMP, cpu_to_be32(0x0304ffff), 3, 4},
		{IPPROTO_GRE, cpu_to_be32(0x12345678), 0x1234, 0x5678},
		{89, cpu_to_be32(0xffffffff), 0, 0},	// OSPF: no ports
	};
	for (const auto &c : cases) {
		flow_key fl;
		flow_key_clear(&fl);
		fl.common.proto = c.proto;
		fl.common.oif = 3;
		fl.u.ip4.saddr = cpu_to_be32(0xc0000201);
		fl.u.ip4.daddr = cpu_to_be32(0xc6336402);
		__builtin_memcpy(&fl.u.ip4.transport, &c.transport, 4);
		xfrm_traffic_selector sel{};
		sel.sport = 0x5555;
		ops->init_tempsel(&sel, &fl);
		KTEST_EXPECT_EQ(be16_to_cpu(sel.sport), c.sport);
		KTEST_EXPECT_EQ(be16_to_cpu(sel.dport), c.dport);
		KTEST_EXPECT_EQ(sel.sport_mask, 0xffff);
		KTEST_EXPECT_EQ(sel.dport_mask, 0xffff);
		KTEST_EXPECT_EQ(sel.saddr.a4, fl.u.ip4.saddr);
		KTEST_EXPECT_EQ(sel.daddr.a4, fl.u.ip4.daddr);
		KTEST_EXPECT(sel.prefixlen_s == 32 && sel.prefixlen_d == 32 && sel.family == 2);
		KTEST_EXPECT(sel.proto == c.proto && sel.ifindex == 3);
		// The selector it made is one the flow matches.
		KTEST_EXPECT(xfrm_selector_matches_flow(&sel, &fl, 2));
	}
}

KTEST(xfrm4, a_larval_identity_comes_from_the_template)
{
	const xfrm_state_afinfo *ops = xfrm_state_ops_for_family(2);
	KTEST_ASSERT(ops && ops->init_temprop);
	xfrm_ip_address flow_d{}, flow_s{}, tunnel_d{}, tunnel_s{};
	flow_d.a4 = cpu_to_be32(0xc6336402);
	flow_s.a4 = cpu_to_be32(0xc0000201);
	tunnel_d.a4 = cpu_to_be32(0xcb007101);
	tunnel_s.a4 = cpu_to_be32(0xcb007102);
	const bool kinds[] = {false, true};
	for (const bool tunnel : kinds) {
		xfrm_policy_template t{};
		t.spi = cpu_to_be32(0x2000);
		t.proto = IPPROTO_ESP;
		t.mode = tunnel ? XFRM_MODE_TUNNEL : XFRM_MODE_TRANSPORT;
		t.reqid = 9;
		t.encap_family = 2;
		if (tunnel) {
			t.daddr = tunnel_d;
			t.saddr = tunnel_s;
		}
		xfrm_state *x = xfrm_state_alloc(xfrm_net_of(&init_net));
		KTEST_ASSERT(x);
		ops->init_temprop(x, &t, &flow_d, &flow_s);
		KTEST_EXPECT_EQ(x->daddr.a4, (tunnel ? tunnel_d : flow_d).a4);
		KTEST_EXPECT_EQ(x->saddr.a4, (tunnel ? tunnel_s : flow_s).a4);
		KTEST_EXPECT(x->spi == t.spi && x->proto == IPPROTO_ESP && x->mode == t.mode);
		KTEST_EXPECT(x->reqid == 9 && x->family == 2);
		x->km_state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
	}
}

} // namespace kernel
