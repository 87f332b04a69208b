// The test image's fixed address plan on the wire, installed at boot when the command line
// holds "xfrm_plan": the null ESP types and modes, the plan's key manager, and the
// states and policies a host peer mirrors with its own IPsec. The board is 192.0.2.2 and
// 2001:db8::2, its peer 192.0.2.1 and 2001:db8::1 on eth0's link:
//
//   transport  192.0.2.2 <-> 192.0.2.1, SPI 0x1001 out, 0x1002 in (0x1102 in, in UDP)
//              2001:db8::2 <-> 2001:db8::1, SPI 0x6001 out, 0x6002 in
//   tunnel     198.51.100.2 <-> 203.0.113.0/24 between the same two, SPI 0x2001 / 0x2002
//              2001:db8:1::2 <-> 2001:db8:2::/64, SPI 0x7001 / 0x7002
//   block      anything to 192.0.2.66 or 2001:db8::66
//   no peer    ESP to 203.0.113.77 or 2001:db8:3::77, which no key manager answers
//   negotiated ESP to 192.0.2.5 or 2001:db8::5, whose state the key manager supplies after
//              its delay
//   required   ESP from 192.0.2.8 or 2001:db8::8; optional ESP from 192.0.2.9 or 2001:db8::9
//
// SysRq 'x' prints the namespace's drop counters and the plan states' counts, so that a test
// reads from the console what the paths counted.
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/init/initcall.h>
#include <kernel/net/xfrm4.h>
#include <kernel/printk/printk.h>
#include <kernel/tty/sysrq.h>
#include <lib/compiler.h>
#include <lib/byteorder.h>
#include <uapi/in.h>

#include "test_transforms.h"

namespace kernel::xfrm_testing {

namespace {

constexpr u16 inet = 2;
constexpr u16 inet6 = 10;

// An address of the plan: IPv4 in host order, or for IPv6 2001:db8:N::H as N << 16 | H.
struct plan_address {
	u16 family;
	u32 value;
};

constexpr plan_address
v4(u32 a)
{
	return {inet, a};
}

constexpr plan_address
v6(u16 subnet, u16 host)
{
	return {inet6, u32(subnet) << 16 | host};
}

xfrm_ip_address
address_of(const plan_address &a)
{
	if (a.family == inet)
		return ipv4_address(a.value);
	xfrm_ip_address r{};
	r.bytes[0] = 0x20, r.bytes[1] = 0x01, r.bytes[2] = 0x0d, r.bytes[3] = 0xb8;
	r.bytes[4] = u8(a.value >> 24), r.bytes[5] = u8(a.value >> 16);
	r.bytes[14] = u8(a.value >> 8), r.bytes[15] = u8(a.value);
	return r;
}

constexpr plan_address board = v4(0xc0000202);		// 192.0.2.2
constexpr plan_address peer = v4(0xc0000201);		// 192.0.2.1
constexpr plan_address board_inner = v4(0xc6336402);	// 198.51.100.2
constexpr plan_address peer_inner = v4(0xcb007100);	// 203.0.113.0/24
constexpr plan_address blocked = v4(0xc0000242);	// 192.0.2.66
constexpr plan_address unanswered = v4(0xcb00714d);	// 203.0.113.77
constexpr plan_address negotiated = v4(0xc0000205);	// 192.0.2.5
constexpr plan_address esp_required = v4(0xc0000208);	// 192.0.2.8
constexpr plan_address esp_optional = v4(0xc0000209);	// 192.0.2.9
constexpr plan_address any4 = v4(0);

constexpr plan_address board6 = v6(0, 2);
constexpr plan_address peer6 = v6(0, 1);
constexpr plan_address board6_inner = v6(1, 2);
constexpr plan_address peer6_inner = v6(2, 0);		// 2001:db8:2::/64
constexpr plan_address blocked6 = v6(0, 0x66);
constexpr plan_address unanswered6 = v6(3, 0x77);	// outside what the key manager serves
constexpr plan_address negotiated6 = v6(0, 5);
constexpr plan_address esp_required6 = v6(0, 8);
constexpr plan_address esp_optional6 = v6(0, 9);
constexpr plan_address any6 = {inet6, 0};

struct plan_state {
	u32 spi;
	plan_address saddr, daddr;
	u8 mode;
	u16 encap_type;
	u32 reqid;
};

constexpr plan_state states[] = {
	{0x1001, board, peer, XFRM_MODE_TRANSPORT, 0, 1},
	{0x1002, peer, board, XFRM_MODE_TRANSPORT, 0, 1},
	{0x1102, peer, board, XFRM_MODE_TRANSPORT, 2, 1},	// ESP in UDP, without marker
	{0x2001, board, peer, XFRM_MODE_TUNNEL, 0, 2},
	{0x2002, peer, board, XFRM_MODE_TUNNEL, 0, 2},
	{0x6001, board6, peer6, XFRM_MODE_TRANSPORT, 0, 11},
	{0x6002, peer6, board6, XFRM_MODE_TRANSPORT, 0, 11},
	{0x7001, board6, peer6, XFRM_MODE_TUNNEL, 0, 12},
	{0x7002, peer6, board6, XFRM_MODE_TUNNEL, 0, 12},
};

enum class wants { nothing, esp, optional_esp, block };

struct plan_policy {
	int dir;
	plan_address saddr;
	u8 sprefix;
	plan_address daddr;
	u8 dprefix;
	wants what;
	u8 mode;
	u32 reqid;
	plan_address tunnel_src, tunnel_dst;
};

constexpr plan_policy policies[] = {
	{XFRM_POLICY_OUT, board, 32, peer, 32, wants::esp, XFRM_MODE_TRANSPORT, 1, any4, any4},
	{XFRM_POLICY_IN, peer, 32, board, 32, wants::esp, XFRM_MODE_TRANSPORT, 1, any4, any4},
	{XFRM_POLICY_OUT, board_inner, 32, peer_inner, 24, wants::esp, XFRM_MODE_TUNNEL, 2,
	 board, peer},
	{XFRM_POLICY_IN, peer_inner, 24, board_inner, 32, wants::esp, XFRM_MODE_TUNNEL, 2,
	 peer, board},
	{XFRM_POLICY_OUT, any4, 0, blocked, 32, wants::block, 0, 0, any4, any4},
	{XFRM_POLICY_OUT, any4, 0, unanswered, 32, wants::esp, XFRM_MODE_TRANSPORT, 7, any4,
	 any4},
	{XFRM_POLICY_OUT, any4, 0, negotiated, 32, wants::esp, XFRM_MODE_TRANSPORT, 5, any4,
	 any4},
	{XFRM_POLICY_IN, esp_required, 32, any4, 0, wants::esp, XFRM_MODE_TRANSPORT, 8, any4,
	 any4},
	{XFRM_POLICY_IN, esp_optional, 32, any4, 0, wants::optional_esp, XFRM_MODE_TRANSPORT, 9,
	 any4, any4},
	{XFRM_POLICY_OUT, board6, 128, peer6, 128, wants::esp, XFRM_MODE_TRANSPORT, 11, any6,
	 any6},
	{XFRM_POLICY_IN, peer6, 128, board6, 128, wants::esp, XFRM_MODE_TRANSPORT, 11, any6,
	 any6},
	{XFRM_POLICY_OUT, board6_inner, 128, peer6_inner, 64, wants::esp, XFRM_MODE_TUNNEL, 12,
	 board6, peer6},
	{XFRM_POLICY_IN, peer6_inner, 64, board6_inner, 128, wants::esp, XFRM_MODE_TUNNEL, 12,
	 peer6, board6},
	{XFRM_POLICY_OUT, any6, 0, blocked6, 128, wants::block, 0, 0, any6, any6},
	{XFRM_POLICY_OUT, any6, 0, unanswered6, 128, wants::esp, XFRM_MODE_TRANSPORT, 17, any6,
	 any6},
	{XFRM_POLICY_OUT, any6, 0, negotiated6, 128, wants::esp, XFRM_MODE_TRANSPORT, 15, any6,
	 any6},
	{XFRM_POLICY_IN, esp_required6, 128, any6, 0, wants::esp, XFRM_MODE_TRANSPORT, 18, any6,
	 any6},
	{XFRM_POLICY_IN, esp_optional6, 128, any6, 0, wants::optional_esp, XFRM_MODE_TRANSPORT,
	 19, any6, any6},
};

int
install_state(xfrm_net *net, const plan_state &s)
{
	const null_sa sa = {s.daddr.family, s.spi, address_of(s.daddr), address_of(s.saddr),
			    s.mode, s.reqid, s.encap_type, {}};
	return null_sa_add(net, sa) ? 0 : -EINVAL;
}

int
install_policy(xfrm_net *net, const plan_policy &p)
{
	xfrm_policy *pol = xfrm_policy_alloc(net);
	if (!pol)
		return -ENOMEM;
	const u16 family = p.daddr.family;
	pol->family = family;
	pol->selector.family = family;
	pol->selector.saddr = address_of(p.saddr);
	pol->selector.prefixlen_s = p.sprefix;
	pol->selector.daddr = address_of(p.daddr);
	pol->selector.prefixlen_d = p.dprefix;
	pol->action = p.what == wants::block ? XFRM_POLICY_BLOCK : XFRM_POLICY_ALLOW;
	pol->lft.soft_byte_limit = pol->lft.hard_byte_limit = ~0ull;
	pol->lft.soft_packet_limit = pol->lft.hard_packet_limit = ~0ull;
	if (p.what == wants::esp || p.what == wants::optional_esp) {
		xfrm_policy_template *t = &pol->xfrm_vec[0];
		t->proto = IPPROTO_ESP;
		t->mode = p.mode;
		t->reqid = p.reqid;
		t->encap_family = family;
		t->aalgos_all = 1;
		t->optional = p.what == wants::optional_esp;
		t->saddr = address_of(p.tunnel_src);
		t->daddr = address_of(p.tunnel_dst);
		pol->xfrm_nr = 1;
	}
	const int err = xfrm_policy_insert(net, p.dir, pol, true);
	if (err)
		pol->dead = 1;
	xfrm_policy_put(pol);
	return err;
}

void
show_state(xfrm_net *net, const plan_state &s)
{
	const xfrm_ip_address daddr = address_of(s.daddr);
	xfrm_state *x = xfrm_state_lookup(net, 0, &daddr, cpu_to_be32(s.spi), IPPROTO_ESP,
					  s.daddr.family);
	if (!x)
		return;
	printk(KERN_INFO "xfrm plan: family %u spi 0x%x packets %llu replay %u outside %u oseq %u seq %u\n",
	       s.daddr.family, s.spi, static_cast<unsigned long long>(x->curlft.packets), x->stats.replay,
	       x->stats.replay_window, x->replay.oseq, x->replay.seq);
	xfrm_state_put(x);
}

void
show_plan(int)
{
	xfrm_net *net = xfrm_net_of(&init_net);
	const auto &c = net->stats;
	printk(KERN_INFO "xfrm plan: in_replays %u in_no_states %u in_tmpl_mismatch %u "
			 "in_no_pols %u in_hdr_errors %u in_state_proto_errors %u\n",
	       c.in_replays, c.in_no_states, c.in_tmpl_mismatch, c.in_no_pols, c.in_hdr_errors,
	       c.in_state_proto_errors);
	printk(KERN_INFO "xfrm plan: out_no_states %u out_hold_drops %u out_pol_block %u "
			 "out_errors %u\n",
	       c.out_no_states, c.out_hold_drops, c.out_pol_block, c.out_errors);
	for (const auto &s : states)
		show_state(net, s);
	// The states the key manager negotiates on demand.
	show_state(net, {0x1000 + (negotiated.value & 0xff), board, negotiated,
			 XFRM_MODE_TRANSPORT, 0, 5});
	show_state(net, {0x1000 + (negotiated6.value & 0xff), board6, negotiated6,
			 XFRM_MODE_TRANSPORT, 0, 15});
}

const sysrq_action show_plan_action = {show_plan, "show-xfrm-plan(x)", "Show IPsec plan",
				       SYSRQ_ENABLE_DUMP};

int
install_entries(xfrm_net *net)
{
	for (const auto &s : states) {
		const int err = install_state(net, s);
		if (err)
			return err;
	}
	for (const auto &p : policies) {
		const int err = install_policy(net, p);
		if (err)
			return err;
	}
	return register_sysrq_key('x', &show_plan_action) ? -EBUSY : 0;
}

// All of the plan or, on an error, none of it.
int
install_plan()
{
	int err = xfrm_testing_register_family(inet);
	if (err)
		return err;
	err = xfrm_testing_register_family(inet6);
	if (err) {
		xfrm_testing_unregister_family(inet);
		return err;
	}
	err = xfrm_register_km(&plan_km);
	if (err) {
		xfrm_testing_unregister_family(inet6);
		xfrm_testing_unregister_family(inet);
		return err;
	}
	xfrm_net *net = xfrm_net_of(&init_net);
	err = install_entries(net);
	if (err) {
		(void)xfrm_policy_flush(net, XFRM_POLICY_TYPE_MAIN);
		(void)xfrm_state_flush(net, IPSEC_PROTO_ANY);
		(void)xfrm_unregister_km(&plan_km);
		xfrm_testing_unregister_family(inet6);
		xfrm_testing_unregister_family(inet);
	}
	return err;
}

bool plan_asked;

__init int
xfrm_plan_option(char *)
{
	plan_asked = true;
	return 1;
}
boot_option_register(xfrm_plan, "xfrm_plan", xfrm_plan_option);

__init int
xfrm_plan_boot()
{
	if (!plan_asked)
		return 0;
	const int err = install_plan();
	if (err)
		printk(KERN_ERR "xfrm plan: not installed (%d)\n", err);
	else
		printk(KERN_INFO "xfrm plan: %u states and %u policies installed\n",
		       static_cast<unsigned>(sizeof(states) / sizeof(states[0])),
		       static_cast<unsigned>(sizeof(policies) / sizeof(policies[0])));
	return 0;
}
late_initcall(xfrm_plan_boot);

} // namespace

} // namespace kernel::xfrm_testing
