// The test image's fixed address plan on the wire, installed at boot when the command line
// holds "xfrm_plan": the null ESP types and modes, the plan's key manager, and the
// states and policies a host peer mirrors with its own IPsec. The board is 192.0.2.2 and
// its peer 192.0.2.1 on eth0's link:
//
//   transport  192.0.2.2 <-> 192.0.2.1, SPI 0x1001 out, 0x1002 in (0x1102 in, in UDP)
//   tunnel     198.51.100.2 <-> 203.0.113.0/24 between the same two, SPI 0x2001 / 0x2002
//   block      anything to 192.0.2.66
//   no peer    ESP to 203.0.113.77, which no key manager answers
//   negotiated ESP to 192.0.2.5, whose state the key manager supplies after its delay
//   required   ESP from 192.0.2.8; optional ESP from 192.0.2.9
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

constexpr u32 board = 0xc0000202;		// 192.0.2.2
constexpr u32 peer = 0xc0000201;		// 192.0.2.1
constexpr u32 board_inner = 0xc6336402;		// 198.51.100.2
constexpr u32 peer_inner = 0xcb007100;		// 203.0.113.0/24
constexpr u32 blocked = 0xc0000242;		// 192.0.2.66
constexpr u32 unanswered = 0xcb00714d;		// 203.0.113.77
constexpr u32 negotiated = 0xc0000205;		// 192.0.2.5
constexpr u32 esp_required = 0xc0000208;	// 192.0.2.8
constexpr u32 esp_optional = 0xc0000209;	// 192.0.2.9
constexpr u16 inet = 2;

struct plan_state {
	u32 spi;
	u32 saddr, daddr;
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
};

enum class wants { nothing, esp, optional_esp, block };

struct plan_policy {
	int dir;
	u32 saddr;
	u8 sprefix;
	u32 daddr;
	u8 dprefix;
	wants what;
	u8 mode;
	u32 reqid;
	u32 tunnel_src, tunnel_dst;
};

constexpr plan_policy policies[] = {
	{XFRM_POLICY_OUT, board, 32, peer, 32, wants::esp, XFRM_MODE_TRANSPORT, 1, 0, 0},
	{XFRM_POLICY_IN, peer, 32, board, 32, wants::esp, XFRM_MODE_TRANSPORT, 1, 0, 0},
	{XFRM_POLICY_OUT, board_inner, 32, peer_inner, 24, wants::esp, XFRM_MODE_TUNNEL, 2,
	 board, peer},
	{XFRM_POLICY_IN, peer_inner, 24, board_inner, 32, wants::esp, XFRM_MODE_TUNNEL, 2,
	 peer, board},
	{XFRM_POLICY_OUT, 0, 0, blocked, 32, wants::block, 0, 0, 0, 0},
	{XFRM_POLICY_OUT, 0, 0, unanswered, 32, wants::esp, XFRM_MODE_TRANSPORT, 7, 0, 0},
	{XFRM_POLICY_OUT, 0, 0, negotiated, 32, wants::esp, XFRM_MODE_TRANSPORT, 5, 0, 0},
	{XFRM_POLICY_IN, esp_required, 32, 0, 0, wants::esp, XFRM_MODE_TRANSPORT, 8, 0, 0},
	{XFRM_POLICY_IN, esp_optional, 32, 0, 0, wants::optional_esp, XFRM_MODE_TRANSPORT, 9, 0,
	 0},
};

int
install_state(xfrm_net *net, const plan_state &s)
{
	const null_sa sa = {inet, s.spi, ipv4_address(s.daddr), ipv4_address(s.saddr),
			    s.mode, s.reqid, s.encap_type, {}};
	return null_sa_add(net, sa) ? 0 : -EINVAL;
}

int
install_policy(xfrm_net *net, const plan_policy &p)
{
	xfrm_policy *pol = xfrm_policy_alloc(net);
	if (!pol)
		return -ENOMEM;
	pol->family = inet;
	pol->selector.family = inet;
	pol->selector.saddr = ipv4_address(p.saddr);
	pol->selector.prefixlen_s = p.sprefix;
	pol->selector.daddr = ipv4_address(p.daddr);
	pol->selector.prefixlen_d = p.dprefix;
	pol->action = p.what == wants::block ? XFRM_POLICY_BLOCK : XFRM_POLICY_ALLOW;
	pol->lft.soft_byte_limit = pol->lft.hard_byte_limit = ~0ull;
	pol->lft.soft_packet_limit = pol->lft.hard_packet_limit = ~0ull;
	if (p.what == wants::esp || p.what == wants::optional_esp) {
		xfrm_policy_template *t = &pol->xfrm_vec[0];
		t->proto = IPPROTO_ESP;
		t->mode = p.mode;
		t->reqid = p.reqid;
		t->encap_family = inet;
		t->aalgos_all = 1;
		t->optional = p.what == wants::optional_esp;
		t->saddr = ipv4_address(p.tunnel_src);
		t->daddr = ipv4_address(p.tunnel_dst);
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
	const xfrm_ip_address daddr = ipv4_address(s.daddr);
	xfrm_state *x = xfrm_state_lookup(net, 0, &daddr, cpu_to_be32(s.spi), IPPROTO_ESP, inet);
	if (!x)
		return;
	printk(KERN_INFO "xfrm plan: spi 0x%x packets %llu replay %u outside %u oseq %u seq %u\n",
	       s.spi, static_cast<unsigned long long>(x->curlft.packets), x->stats.replay,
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
	// The state the key manager negotiates on demand.
	show_state(net, {0x1000 + (negotiated & 0xff), board, negotiated, XFRM_MODE_TRANSPORT, 0,
			 5});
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
	err = xfrm_register_km(&plan_km);
	if (err) {
		xfrm_testing_unregister_family(inet);
		return err;
	}
	xfrm_net *net = xfrm_net_of(&init_net);
	err = install_entries(net);
	if (err) {
		(void)xfrm_policy_flush(net, XFRM_POLICY_TYPE_MAIN);
		(void)xfrm_state_flush(net, IPSEC_PROTO_ANY);
		(void)xfrm_unregister_km(&plan_km);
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
