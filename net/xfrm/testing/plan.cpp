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
#include <kernel/net/xfrm/xfrm4.h>
#include <kernel/printk/printk.h>
#include <kernel/tty/sysrq.h>
#include <lib/compiler.h>
#include <lib/byteorder.h>
#include <uapi/net/in.h>

#include "test_transforms.h"

namespace kernel::xfrm_testing {

namespace {

constexpr u16 inet = 2;
constexpr u16 inet6 = 10;

// The places of the plan; each family gives them its own addresses.
enum role : u8 {
	any,
	board,
	peer,
	board_inner,
	peer_inner,
	blocked,
	unanswered,
	negotiated,
	esp_required,
	esp_optional,
	roles
};

// A family's side of the plan: IPv4 addresses in host order, IPv6 ones as N << 16 | H for
// 2001:db8:N::H; its SPIs and request ids are IPv4's plus an offset.
struct family_plan {
	u16 family;
	u8 host_prefix, net_prefix;	// of a single address, of peer_inner's network
	u32 spi_offset, reqid_offset;
	u32 at[roles];
};

constexpr family_plan families[] = {
	{inet, 32, 24, 0, 0,
	 {0, 0xc0000202, 0xc0000201, 0xc6336402, 0xcb007100, 0xc0000242, 0xcb00714d, 0xc0000205,
	  0xc0000208, 0xc0000209}},
	{inet6, 128, 64, 0x5000, 10,
	 {0, 0x2, 0x1, 0x10002, 0x20000, 0x66, 0x30077, 0x5, 0x8, 0x9}},
};

xfrm_ip_address
address_of(const family_plan &f, role r)
{
	const u32 a = f.at[r];
	if (f.family == inet)
		return ipv4_address(a);
	xfrm_ip_address x{};
	if (r == any)
		return x;
	x.bytes[0] = 0x20, x.bytes[1] = 0x01, x.bytes[2] = 0x0d, x.bytes[3] = 0xb8;
	x.bytes[4] = u8(a >> 24), x.bytes[5] = u8(a >> 16);
	x.bytes[14] = u8(a >> 8), x.bytes[15] = u8(a);
	return x;
}

struct plan_state {
	u32 spi;	// IPv4's
	role saddr, daddr;
	u8 mode;
	u16 encap_type;	// ESP in UDP is IPv4's alone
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
enum class width : u8 { none, host, net };

struct plan_policy {
	int dir;
	role saddr;
	width sprefix;
	role daddr;
	width dprefix;
	wants what;
	u8 mode;
	u32 reqid;
	role tunnel_src, tunnel_dst;
};

constexpr plan_policy policies[] = {
	{XFRM_POLICY_OUT, board, width::host, peer, width::host, wants::esp, XFRM_MODE_TRANSPORT,
	 1, any, any},
	{XFRM_POLICY_IN, peer, width::host, board, width::host, wants::esp, XFRM_MODE_TRANSPORT, 1,
	 any, any},
	{XFRM_POLICY_OUT, board_inner, width::host, peer_inner, width::net, wants::esp,
	 XFRM_MODE_TUNNEL, 2, board, peer},
	{XFRM_POLICY_IN, peer_inner, width::net, board_inner, width::host, wants::esp,
	 XFRM_MODE_TUNNEL, 2, peer, board},
	{XFRM_POLICY_OUT, any, width::none, blocked, width::host, wants::block, 0, 0, any, any},
	{XFRM_POLICY_OUT, any, width::none, unanswered, width::host, wants::esp,
	 XFRM_MODE_TRANSPORT, 7, any, any},
	{XFRM_POLICY_OUT, any, width::none, negotiated, width::host, wants::esp,
	 XFRM_MODE_TRANSPORT, 5, any, any},
	{XFRM_POLICY_IN, esp_required, width::host, any, width::none, wants::esp,
	 XFRM_MODE_TRANSPORT, 8, any, any},
	{XFRM_POLICY_IN, esp_optional, width::host, any, width::none, wants::optional_esp,
	 XFRM_MODE_TRANSPORT, 9, any, any},
};

u8
prefix_of(const family_plan &f, width w)
{
	return w == width::host ? f.host_prefix : w == width::net ? f.net_prefix : 0;
}

int
install_state(xfrm_net *net, const family_plan &f, const plan_state &s)
{
	const null_sa sa = {f.family, s.spi + f.spi_offset, address_of(f, s.daddr),
			    address_of(f, s.saddr), s.mode, s.reqid + f.reqid_offset, s.encap_type,
			    {}, 0};
	return null_sa_add(net, sa) ? 0 : -EINVAL;
}

int
install_policy(xfrm_net *net, const family_plan &f, const plan_policy &p)
{
	xfrm_policy *pol = xfrm_policy_alloc(net);
	if (!pol)
		return -ENOMEM;
	pol->family = f.family;
	pol->selector.family = f.family;
	pol->selector.saddr = address_of(f, p.saddr);
	pol->selector.prefixlen_s = prefix_of(f, p.sprefix);
	pol->selector.daddr = address_of(f, p.daddr);
	pol->selector.prefixlen_d = prefix_of(f, p.dprefix);
	pol->action = p.what == wants::block ? XFRM_POLICY_BLOCK : XFRM_POLICY_ALLOW;
	pol->lft.soft_byte_limit = pol->lft.hard_byte_limit = ~0ull;
	pol->lft.soft_packet_limit = pol->lft.hard_packet_limit = ~0ull;
	if (p.what == wants::esp || p.what == wants::optional_esp) {
		xfrm_policy_template *t = &pol->xfrm_vec[0];
		t->proto = IPPROTO_ESP;
		t->mode = p.mode;
		t->reqid = p.reqid + f.reqid_offset;
		t->encap_family = f.family;
		t->aalgos_all = 1;
		t->optional = p.what == wants::optional_esp;
		t->saddr = address_of(f, p.tunnel_src);
		t->daddr = address_of(f, p.tunnel_dst);
		pol->xfrm_nr = 1;
	}
	const int err = xfrm_policy_insert(net, p.dir, pol, true);
	if (err)
		pol->dead = 1;
	xfrm_policy_put(pol);
	return err;
}

void
show_state(xfrm_net *net, const family_plan &f, u32 spi, role daddr)
{
	const xfrm_ip_address a = address_of(f, daddr);
	xfrm_state *x = xfrm_state_lookup(net, 0, &a, cpu_to_be32(spi), IPPROTO_ESP, f.family);
	if (!x)
		return;
	u64 packets;
	xfrm_state_stats stats;
	xfrm_replay_window replay;
	{
		spin_bh_guard own(&x->lock);
		packets = x->curlft.packets;
		stats = x->stats;
		replay = x->replay;
	}
	printk(KERN_INFO "xfrm plan: family %u spi 0x%x packets %llu replay %u outside %u "
			 "oseq %u seq %u\n",
	       f.family, spi, static_cast<unsigned long long>(packets), stats.replay,
	       stats.replay_window, replay.oseq, replay.seq);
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
	for (const auto &f : families) {
		for (const auto &s : states)
			show_state(net, f, s.spi + f.spi_offset, s.daddr);
		// The state the key manager negotiates on demand.
		show_state(net, f, 0x1000 + (f.at[negotiated] & 0xff), negotiated);
	}
}

const sysrq_action show_plan_action = {show_plan, "show-xfrm-plan(x)", "Show IPsec plan",
				       SYSRQ_ENABLE_DUMP};

unsigned installed_states, installed_policies;

int
install_entries(xfrm_net *net)
{
	for (const auto &f : families) {
		for (const auto &s : states) {
			if (s.encap_type && f.family != inet)
				continue;
			if (const int err = install_state(net, f, s))
				return err;
			installed_states++;
		}
		for (const auto &p : policies) {
			if (const int err = install_policy(net, f, p))
				return err;
			installed_policies++;
		}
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
		       installed_states, installed_policies);
	return 0;
}
late_initcall(xfrm_plan_boot);

} // namespace

} // namespace kernel::xfrm_testing
