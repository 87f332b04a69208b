// IPsec through the real stacks over the loopback device: an IPv6 UDP datagram leaves
// through a null-ESP transport state and is received back through it, the families' glue
// runs the netfilter hooks on both sides of the transform, an IPv4 header with options and
// a datagram corked into page fragments go through whole, a datagram inside ESP in UDP is
// verified on its own, plain TCP segments and raw datagrams of both families are refused
// by their sockets' inbound checks under a policy that requires ESP, and a device going
// down lets go of the bundles through it.
#include <kernel/checksum.h>
#include <kernel/ktest.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp_states.h>
#include <kernel/net/udp/udp.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <kernel/scope_exit.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/net/in.h>
#include <uapi/net/ip.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/udp.h>
#include <kernel/net/xfrm/xfrm_input.h>

#include "test_transforms.h"

namespace kernel {

using namespace xfrm_testing;

namespace {

constexpr u16 inet = AF_INET, inet6 = AF_INET6;
constexpr u8 raw_protocol = 253;	// for experiments: nothing else uses it

xfrm_net *
net()
{
	return xfrm_net_of(&init_net);
}

// Loopback up, with IPv4's exemption of its routes from IPsec lifted, for the case; left
// as it was found.
class loopback_guard {
public:
	loopback_guard()
	{
		net_device *lo = init_net.loopback_dev;
		was_up_ = lo->flags & IFF_UP;
		rtnl_lock();
		(void)dev_open(lo);
		idev_ = __in_dev_get_rtnl(lo);
		noxfrm_ = in_dev_conf_get(idev_, IPV4_DEVCONF_NOXFRM);
		nopolicy_ = in_dev_conf_get(idev_, IPV4_DEVCONF_NOPOLICY);
		ipv4_devconf_set(&idev_->conf, IPV4_DEVCONF_NOXFRM, 0);
		ipv4_devconf_set(&idev_->conf, IPV4_DEVCONF_NOPOLICY, 0);
		rtnl_unlock();
		ipv4_route_cache_flush(&init_net);
	}
	~loopback_guard()
	{
		rtnl_lock();
		ipv4_devconf_set(&idev_->conf, IPV4_DEVCONF_NOXFRM, noxfrm_);
		ipv4_devconf_set(&idev_->conf, IPV4_DEVCONF_NOPOLICY, nopolicy_);
		if (!was_up_)
			(void)dev_close(init_net.loopback_dev);
		rtnl_unlock();
		ipv4_route_cache_flush(&init_net);
		xfrm_garbage_collect(net());
		synchronize_rcu();
	}

private:
	in_device *idev_ = nullptr;
	int noxfrm_ = 0, nopolicy_ = 0;
	bool was_up_ = false;
};

xfrm_ip_address
loopback_address(u16 family)
{
	xfrm_ip_address a{};
	if (family == inet)
		a.a4 = cpu_to_be32(INADDR_LOOPBACK);
	else
		a.bytes[15] = 1;
	return a;
}

// A policy of dir for the family's loopback address (and a protocol and port when given),
// requiring one ESP transport state when esp; removed with remove_policy.
xfrm_policy *
insert_policy(int dir, u16 family, u8 proto, u16 dport, bool esp)
{
	xfrm_policy *p = xfrm_policy_alloc(net());
	if (!p)
		return nullptr;
	p->family = family;
	p->selector.family = family;
	p->selector.proto = proto;
	p->selector.daddr = loopback_address(family);
	p->selector.prefixlen_d = family == inet ? 32 : 128;
	if (dport) {
		p->selector.dport = cpu_to_be16(dport);
		p->selector.dport_mask = 0xffff;
	}
	p->lft.soft_byte_limit = p->lft.hard_byte_limit = ~0ull;
	p->lft.soft_packet_limit = p->lft.hard_packet_limit = ~0ull;
	if (esp) {
		p->xfrm_nr = 1;
		p->xfrm_vec[0].proto = IPPROTO_ESP;
		p->xfrm_vec[0].encap_family = family;
		p->xfrm_vec[0].mode = XFRM_MODE_TRANSPORT;
		p->xfrm_vec[0].aalgos_all = 1;
	}
	if (xfrm_policy_insert(net(), dir, p, false)) {
		p->dead = 1;
		xfrm_policy_put(p);
		return nullptr;
	}
	return p;
}

void
remove_policy(xfrm_policy *p, int dir)
{
	if (!p)
		return;
	(void)xfrm_policy_delete(net(), p, dir);
	xfrm_policy_put(p);
}

// The null-ESP transport state of the loopback address (both ends are the same host).
xfrm_state *
loopback_state(u16 family, u32 spi)
{
	null_sa sa = {};
	sa.family = family;
	sa.spi = spi;
	sa.daddr = sa.saddr = loopback_address(family);
	sa.mode = XFRM_MODE_TRANSPORT;
	return null_sa_add(net(), sa);
}

struct any_address {
	union {
		sockaddr_in in;
		sockaddr_in6 in6;
	};
	int len;
};

any_address
loopback_socket_address(u16 family, u16 port)
{
	any_address a{};
	if (family == inet) {
		a.in.sin_family = AF_INET;
		a.in.sin_port = cpu_to_be16(port);
		const u32 lo = cpu_to_be32(INADDR_LOOPBACK);
		memcpy(a.in.sin_addr, &lo, 4);
		a.len = sizeof(sockaddr_in);
	} else {
		a.in6.sin6_family = AF_INET6;
		a.in6.sin6_port = cpu_to_be16(port);
		a.in6.sin6_addr[15] = 1;
		a.len = sizeof(sockaddr_in6);
	}
	return a;
}

int
send_to(socket *s, any_address to, const void *bytes, unsigned len, unsigned flags = 0)
{
	msghdr msg = {};
	msg.msg_name = &to;
	msg.msg_namelen = to.len;
	msg.msg_flags = flags;
	kvec v = {const_cast<void *>(bytes), len};
	return kernel_sendmsg(s, &msg, &v, 1, len);
}

int
receive_now(socket *s, void *bytes, unsigned len)
{
	msghdr msg = {};
	kvec v = {bytes, len};
	return kernel_recvmsg(s, &msg, &v, 1, len, MSG_DONTWAIT);
}

// A bound reader and a writer of UDP datagrams on the family's loopback address.
struct udp_sockets {
	udp_sockets(u16 family, u16 port) : at(loopback_socket_address(family, port))
	{
		ok = !sock_create_kern(family, SOCK_DGRAM, IPPROTO_UDP, &reader) &&
		     !kernel_bind(reader, reinterpret_cast<sockaddr *>(&at.in), at.len) &&
		     !sock_create_kern(family, SOCK_DGRAM, IPPROTO_UDP, &writer);
	}
	~udp_sockets()
	{
		if (reader)
			sock_release(reader);
		if (writer)
			sock_release(writer);
	}
	any_address at;
	socket *reader = nullptr, *writer = nullptr;
	bool ok;
};

// Output and input policies that want ESP for UDP to port on the family's loopback
// address; either may be removed early (and set to null).
struct esp_policies {
	esp_policies(u16 family, u16 port)
		: out(insert_policy(XFRM_POLICY_OUT, family, IPPROTO_UDP, port, true)),
		  in(insert_policy(XFRM_POLICY_IN, family, IPPROTO_UDP, port, true))
	{
	}
	~esp_policies()
	{
		remove_policy(out, XFRM_POLICY_OUT);
		remove_policy(in, XFRM_POLICY_IN);
	}
	xfrm_policy *out, *in;
};

// A family's null-ESP transport state on loopback, with output and input policies for
// UDP to port and a reader bound there beside a writer; ready when all were made. Torn
// down in the reverse order.
struct esp_udp_loopback {
	struct registration {
		explicit registration(u16 f) : family(f), ok(!xfrm_testing_register_family(f)) {}
		~registration()
		{
			if (ok)
				xfrm_testing_unregister_family(family);
		}
		u16 family;
		bool ok;
	};
	struct loopback_sa {
		loopback_sa(bool make, u16 family, u32 spi)
			: x(make ? loopback_state(family, spi) : nullptr)
		{
		}
		~loopback_sa()
		{
			if (x)
				(void)xfrm_state_delete(x);
		}
		xfrm_state *x;
	};

	esp_udp_loopback(u16 family, u16 port, u32 spi)
		: reg(family), sa(reg.ok, family, spi), policies(family, port), udp(family, port)
	{
	}
	bool
	ready() const
	{
		return reg.ok && sa.x && policies.out && policies.in && udp.ok;
	}

	registration reg;
	loopback_sa sa;
	esp_policies policies;
	udp_sockets udp;
};

u32
inbound_drops()
{
	const auto &s = net()->stats;
	return s.in_no_pols + s.in_pol_block + s.in_tmpl_mismatch;
}

// Counts the packets IPsec's glue hands a hook point: on the way out before the transform
// (still routed through its bundle), on the way in after it (carrying its security path).
// Drops them, or flips the first byte of an incoming datagram's payload, when asked. An
// incoming IPv4 header must be whole again: its length, protocol and checksum.
struct glue_hook {
	nf_hook reg;
	u32 seen;
	bool drop;
	bool corrupt;
	u32 bad_headers;
	unsigned ihl;
};

void
check_decapsulated_header(glue_hook *h, const sk_buff *skb)
{
	const iphdr *iph = ip_hdr(skb);
	h->ihl = iph->ihl;
	h->bad_headers += ip_fast_csum(iph, iph->ihl) != 0 || iph->protocol != IPPROTO_UDP ||
			  be16_to_cpu(iph->tot_len) != skb->len;
}

u32
count_at_the_glue(const nf_hook *reg, sk_buff *skb, net_device *, net_device *, nf_okfn)
{
	auto *h = static_cast<glue_hook *>(reg->priv);
	const bool ipsec = reg->hooknum == NF_INET_POST_ROUTING
				   ? skb_dst(skb) && skb_dst(skb)->xfrm_state
				   : skb_secpath(skb) != nullptr;
	if (!ipsec)
		return NF_ACCEPT;
	h->seen++;
	if (reg->pf == NFPROTO_IPV4 && reg->hooknum == NF_INET_PRE_ROUTING)
		check_decapsulated_header(h, skb);
	if (h->corrupt) {
		const unsigned ip = reg->pf == NFPROTO_IPV4 ? 20 : 40;
		skb->head[skb->l3_off + ip + 8] ^= 0x40;
	}
	return h->drop ? NF_DROP : NF_ACCEPT;
}

} // namespace

KTEST(xfrm_loopback, the_glue_runs_the_hooks_on_both_sides_of_the_transform)
{
	loopback_guard lo;
	const u16 families[] = {inet, inet6};
	for (u16 family : families) {
		esp_udp_loopback esp(family, family == inet ? 7300 : 7306,
				     family == inet ? 0x4003 : 0x6003);
		KTEST_ASSERT(esp.ready());
		xfrm_state *x = esp.sa.x;
		xfrm_state_assume_unshared(x);
		const udp_sockets &udp = esp.udp;
		glue_hook post = {}, pre = {};
		const u8 pf = family == inet ? NFPROTO_IPV4 : NFPROTO_IPV6;
		post.reg = {{}, count_at_the_glue, nullptr, &post, pf, NF_INET_POST_ROUTING, 0};
		pre.reg = {{}, count_at_the_glue, nullptr, &pre, pf, NF_INET_PRE_ROUTING, 0};
		KTEST_ASSERT_EQ(nf_register_hook(&post.reg), 0);
		scope_exit no_post([&] { nf_unregister_hook(&post.reg); });
		KTEST_ASSERT_EQ(nf_register_hook(&pre.reg), 0);
		scope_exit no_pre([&] { nf_unregister_hook(&pre.reg); });
		u8 bytes[64] = {0x5a}, got[64];
		KTEST_EXPECT_EQ(send_to(udp.writer, udp.at, bytes, 64), 64);
		KTEST_EXPECT_EQ(receive_now(udp.reader, got, 64), 64);
		KTEST_EXPECT_EQ(post.seen, 1u);
		KTEST_EXPECT_EQ(pre.seen, 1u);
		KTEST_EXPECT_EQ(pre.bad_headers, 0u);
		KTEST_EXPECT_EQ(x->replay.seq, 1u);
		// The bundle now holds the state too; a datagram read gives back the reference
		// its security path held.
		const int held = atomic_read(&x->refcnt);
		KTEST_EXPECT_EQ(send_to(udp.writer, udp.at, bytes, 64), 64);
		KTEST_EXPECT_EQ(receive_now(udp.reader, got, 64), 64);
		KTEST_EXPECT_EQ(atomic_read(&x->refcnt), held);
		KTEST_EXPECT_EQ(x->replay.seq, 2u);
		// A hook's verdict counts: the decapsulated datagram dropped before delivery,
		// after its state took it.
		pre.drop = true;
		KTEST_EXPECT_EQ(send_to(udp.writer, udp.at, bytes, 64), 64);
		KTEST_EXPECT_EQ(receive_now(udp.reader, got, 64), -EAGAIN);
		KTEST_EXPECT_EQ(post.seen, 3u);
		KTEST_EXPECT_EQ(pre.seen, 3u);
		KTEST_EXPECT_EQ(x->replay.seq, 3u);
		// A datagram damaged after its state took it fails its own checksum: nothing
		// arrives, and UDP counts it.
		pre.drop = false;
		pre.corrupt = true;
		const u32 csum_errors = net_ipv4_mib(&init_net)->udp[UDP_MIB_CSUMERRORS];
		KTEST_EXPECT_EQ(send_to(udp.writer, udp.at, bytes, 64), 64);
		KTEST_EXPECT_EQ(receive_now(udp.reader, got, 64), -EAGAIN);
		KTEST_EXPECT_EQ(pre.seen, 4u);
		KTEST_EXPECT_EQ(x->replay.seq, 4u);
		if (family == inet)
			KTEST_EXPECT_EQ(net_ipv4_mib(&init_net)->udp[UDP_MIB_CSUMERRORS], csum_errors + 1);
	}
}

// A header with options is moved and summed byte by byte, not as the usual five words.
KTEST(xfrm_loopback, a_header_with_options_comes_out_of_the_transform_whole)
{
	loopback_guard lo;
	esp_udp_loopback esp(inet, 7320, 0x4007);
	KTEST_ASSERT(esp.ready());
	const udp_sockets &udp = esp.udp;
	xfrm_state_assume_unshared(esp.sa.x);
	const u8 options[4] = {IPOPT_NOOP, IPOPT_NOOP, IPOPT_NOOP, IPOPT_NOOP};
	KTEST_ASSERT_EQ(kernel_setsockopt(udp.writer, SOL_IP, IP_OPTIONS, options, sizeof(options)),
			0);
	glue_hook pre = {};
	pre.reg = {{}, count_at_the_glue, nullptr, &pre, NFPROTO_IPV4, NF_INET_PRE_ROUTING, 0};
	KTEST_ASSERT_EQ(nf_register_hook(&pre.reg), 0);
	scope_exit no_pre([&] { nf_unregister_hook(&pre.reg); });
	u8 bytes[64], got[64];
	for (unsigned i = 0; i < sizeof(bytes); i++)
		bytes[i] = static_cast<u8>(i * 7);
	KTEST_EXPECT_EQ(send_to(udp.writer, udp.at, bytes, 64), 64);
	KTEST_EXPECT_EQ(receive_now(udp.reader, got, 64), 64);
	KTEST_EXPECT(memcmp(got, bytes, 64) == 0);
	KTEST_EXPECT_EQ(pre.seen, 1u);
	KTEST_EXPECT_EQ(pre.ihl, 6u);
	KTEST_EXPECT_EQ(pre.bad_headers, 0u);
	KTEST_EXPECT_EQ(esp.sa.x->replay.seq, 1u);
}

namespace {

// An ESP-in-UDP payload carrying one ESP header (SPI, sequence) in front of a UDP datagram
// from 127.0.0.1:4000 to port with 20 bytes, padded, with its trailer; its checksum spoilt
// when asked. 40 bytes.
void
esp_in_udp_payload(u8 (&d)[40], u32 spi, u32 seq, u16 port, bool spoil)
{
	const u32 s = cpu_to_be32(spi), q = cpu_to_be32(seq);
	memcpy(d, &s, 4);
	memcpy(d + 4, &q, 4);
	u8 *udp = d + 8;
	const u16 ports[2] = {cpu_to_be16(4000), cpu_to_be16(port)};
	const u16 len = cpu_to_be16(28), zero = 0;
	memcpy(udp, ports, 4);
	memcpy(udp + 4, &len, 2);
	memcpy(udp + 6, &zero, 2);
	for (unsigned i = 0; i < 20; i++)
		udp[8 + i] = static_cast<u8>(i * 5 + 3);
	const u8 pseudo[12] = {127, 0, 0, 1, 127, 0, 0, 1, 0, IPPROTO_UDP, 0, 28};
	u16 check = csum_fold(csum_partial(udp, 28, csum_partial(pseudo, 12, 0)));
	if (!check)
		check = 0xffff;
	check ^= spoil ? 0x0101 : 0;
	memcpy(udp + 6, &check, 2);
	const u8 trailer[4] = {1, 2, 2, IPPROTO_UDP};	// pad to 4 bytes, pad length, next
	memcpy(d + 36, trailer, 4);
}

} // namespace

// The checksum state of an ESP-in-UDP datagram is the outer datagram's: the one inside is
// verified on its own, counted and dropped when bad, read when good.
KTEST(xfrm_loopback, esp_in_udp_verifies_the_datagram_inside)
{
	loopback_guard lo;
	esp_udp_loopback::registration reg(inet);
	KTEST_ASSERT(reg.ok);
	null_sa sa = {};
	sa.family = inet;
	sa.spi = 0x4009;
	sa.daddr = sa.saddr = loopback_address(inet);
	sa.mode = XFRM_MODE_TRANSPORT;
	sa.encap_type = UDP_ENCAP_ESPINUDP;
	xfrm_state *x = null_sa_add(net(), sa);
	xfrm_state_assume_unshared(x);
	KTEST_ASSERT(x);
	scope_exit no_state([&] { (void)xfrm_state_delete(x); });
	udp_sockets inner(inet, 7330), outer(inet, 7331);
	KTEST_ASSERT(inner.ok && outer.ok);
	const int encap = UDP_ENCAP_ESPINUDP;
	KTEST_ASSERT_EQ(kernel_setsockopt(outer.reader, SOL_UDP, UDP_ENCAP, &encap, sizeof(encap)),
			0);
	u8 d[40], got[40];
	const u32 csum_errors = net_ipv4_mib(&init_net)->udp[UDP_MIB_CSUMERRORS];
	esp_in_udp_payload(d, 0x4009, 1, 7330, true);
	KTEST_EXPECT_EQ(send_to(outer.writer, outer.at, d, sizeof(d)), 40);
	KTEST_EXPECT_EQ(receive_now(inner.reader, got, sizeof(got)), -EAGAIN);
	KTEST_EXPECT_EQ(net_ipv4_mib(&init_net)->udp[UDP_MIB_CSUMERRORS], csum_errors + 1);
	esp_in_udp_payload(d, 0x4009, 2, 7330, false);
	KTEST_EXPECT_EQ(send_to(outer.writer, outer.at, d, sizeof(d)), 40);
	KTEST_EXPECT_EQ(receive_now(inner.reader, got, sizeof(got)), 20);
	KTEST_EXPECT(memcmp(got, d + 16, 20) == 0);
	KTEST_EXPECT_EQ(x->curlft.packets, 2u);
	KTEST_EXPECT_EQ(receive_now(outer.reader, got, sizeof(got)), -EAGAIN);
}

// A datagram built in pieces keeps the later ones in page fragments: the transform must
// take its bytes whole, trailer and all, not only those of the linear part.
KTEST(xfrm_loopback, a_datagram_corked_into_page_fragments_goes_through_whole)
{
	loopback_guard lo;
	const u16 families[] = {inet, inet6};
	for (u16 family : families) {
		esp_udp_loopback esp(family, family == inet ? 7310 : 7316,
				     family == inet ? 0x4005 : 0x6005);
		KTEST_ASSERT(esp.ready());
		xfrm_state *x = esp.sa.x;
		xfrm_state_assume_unshared(x);
		const udp_sockets &udp = esp.udp;
		static u8 out[1500], in[1600];
		for (unsigned i = 0; i < sizeof(out); i++)
			out[i] = static_cast<u8>(i * 13 + family);
		KTEST_EXPECT_EQ(send_to(udp.writer, udp.at, out, 100, MSG_MORE), 100);
		KTEST_EXPECT_EQ(send_to(udp.writer, udp.at, out + 100, 700, MSG_MORE), 700);
		KTEST_EXPECT_EQ(send_to(udp.writer, udp.at, out + 800, 700), 700);
		KTEST_EXPECT_EQ(receive_now(udp.reader, in, sizeof(in)), 1500);
		KTEST_EXPECT(memcmp(in, out, sizeof(out)) == 0);
		KTEST_EXPECT_EQ(x->replay.oseq, 1u);
		KTEST_EXPECT_EQ(x->replay.seq, 1u);
	}
}

KTEST(xfrm_loopback, ipv6_udp_datagram_through_null_esp_transport)
{
	loopback_guard lo;
	KTEST_ASSERT_EQ(xfrm_testing_register_family(inet6), 0);
	scope_exit unregister([] { xfrm_testing_unregister_family(inet6); });
	constexpr u16 port = 7000;
	xfrm_state *x = loopback_state(inet6, 0x6001);
	xfrm_state_assume_unshared(x);
	KTEST_ASSERT(x);
	scope_exit no_state([&] { (void)xfrm_state_delete(x); });
	esp_policies policies(inet6, port);
	KTEST_ASSERT(policies.out && policies.in);
	udp_sockets udp(inet6, port);
	KTEST_ASSERT(udp.ok);
	socket *reader = udp.reader, *writer = udp.writer;
	const any_address at = udp.at;

	u8 out_bytes[64], in_bytes[64];
	for (unsigned i = 0; i < sizeof(out_bytes); i++)
		out_bytes[i] = static_cast<u8>(i);
	for (u32 seq = 1; seq <= 2; seq++) {
		KTEST_EXPECT_EQ(send_to(writer, at, out_bytes, 64), 64);
		KTEST_EXPECT_EQ(receive_now(reader, in_bytes, 64), 64);
		KTEST_EXPECT(memcmp(in_bytes, out_bytes, 64) == 0);
		// Sent with the next sequence number and received through the same state.
		KTEST_EXPECT_EQ(x->replay.oseq, seq);
		KTEST_EXPECT_EQ(x->replay.seq, seq);
	}
	// Without the output policy the datagram leaves plain; the inbound policy wants ESP.
	remove_policy(policies.out, XFRM_POLICY_OUT);
	policies.out = nullptr;
	const u32 drops = inbound_drops();
	KTEST_EXPECT_EQ(send_to(writer, at, out_bytes, 64), 64);
	KTEST_EXPECT_EQ(receive_now(reader, in_bytes, 64), -EAGAIN);
	KTEST_EXPECT_EQ(inbound_drops(), drops + 1);
	KTEST_EXPECT_EQ(x->replay.seq, 2u);
}

KTEST(xfrm_loopback, plain_tcp_and_raw_are_refused_by_a_require_esp_policy)
{
	loopback_guard lo;
	const u16 families[] = {inet, inet6};
	for (u16 family : families) {
		// Raw: the reader's copy is refused and counted as its drop; without the
		// policy the same datagram arrives.
		{
			xfrm_policy *in = insert_policy(XFRM_POLICY_IN, family, raw_protocol, 0, true);
			KTEST_ASSERT(in);
			socket *raw = nullptr;
			KTEST_ASSERT_EQ(sock_create_kern(family, SOCK_RAW, raw_protocol, &raw), 0);
			const u8 bytes[16] = {0x5a};
			u8 got[64];
			any_address to = loopback_socket_address(family, 0);
			KTEST_EXPECT_EQ(send_to(raw, to, bytes, sizeof(bytes)), 16);
			KTEST_EXPECT_EQ(receive_now(raw, got, sizeof(got)), -EAGAIN);
			KTEST_EXPECT_EQ(atomic_read(&raw->sk->drops), 1);
			remove_policy(in, XFRM_POLICY_IN);
			KTEST_EXPECT_EQ(send_to(raw, to, bytes, sizeof(bytes)), 16);
			KTEST_EXPECT(receive_now(raw, got, sizeof(got)) >= 16);
			sock_release(raw);
		}
		// TCP: a SYN to a listener is refused before the listener sees it, and a SYN
		// to a closed port gets no reset: both connections stay in SYN-SENT.
		{
			const u16 port = family == inet ? 7100 : 7106;
			xfrm_policy *in = insert_policy(XFRM_POLICY_IN, family, IPPROTO_TCP, 0, true);
			KTEST_ASSERT(in);
			socket *listener = nullptr, *to_listener = nullptr, *to_closed = nullptr;
			any_address at = loopback_socket_address(family, port);
			any_address closed = loopback_socket_address(family, port + 1);
			KTEST_ASSERT_EQ(sock_create_kern(family, SOCK_STREAM, IPPROTO_TCP, &listener), 0);
			KTEST_EXPECT_EQ(kernel_bind(listener, reinterpret_cast<sockaddr *>(&at.in), at.len),
					0);
			KTEST_EXPECT_EQ(kernel_listen(listener, 4), 0);
			KTEST_ASSERT_EQ(sock_create_kern(family, SOCK_STREAM, IPPROTO_TCP, &to_listener), 0);
			KTEST_ASSERT_EQ(sock_create_kern(family, SOCK_STREAM, IPPROTO_TCP, &to_closed), 0);
			const u32 drops = inbound_drops();
			KTEST_EXPECT_EQ(kernel_connect(to_listener, reinterpret_cast<sockaddr *>(&at.in),
						       at.len, O_NONBLOCK),
					-EINPROGRESS);
			KTEST_EXPECT_EQ(kernel_connect(to_closed, reinterpret_cast<sockaddr *>(&closed.in),
						       closed.len, O_NONBLOCK),
					-EINPROGRESS);
			KTEST_EXPECT_EQ(inbound_drops(), drops + 2);
			KTEST_EXPECT_EQ(to_listener->sk->common.state, TCP_SYN_SENT);
			KTEST_EXPECT_EQ(to_closed->sk->common.state, TCP_SYN_SENT);
			socket *accepted = nullptr;
			KTEST_EXPECT_EQ(kernel_accept(listener, &accepted, O_NONBLOCK), -EAGAIN);
			remove_policy(in, XFRM_POLICY_IN);
			sock_release(to_closed);
			sock_release(to_listener);
			sock_release(listener);
		}
	}
}

KTEST(xfrm_loopback, a_device_going_down_lets_go_of_its_bundles)
{
	loopback_guard lo;
	KTEST_ASSERT_EQ(xfrm_testing_register_family(inet6), 0);
	scope_exit unregister([] { xfrm_testing_unregister_family(inet6); });
	xfrm_state *x = loopback_state(inet6, 0x6002);
	KTEST_ASSERT(x);
	scope_exit no_state([&] { (void)xfrm_state_delete(x); });
	xfrm_policy *out = insert_policy(XFRM_POLICY_OUT, inet6, IPPROTO_UDP, 7200, true);
	KTEST_ASSERT(out);
	scope_exit no_policy([&] { remove_policy(out, XFRM_POLICY_OUT); });
	// A connected socket keeps the bundle its flow got.
	socket *s = nullptr;
	KTEST_ASSERT_EQ(sock_create_kern(AF_INET6, SOCK_DGRAM, IPPROTO_UDP, &s), 0);
	scope_exit no_socket([&] { sock_release(s); });
	any_address to = loopback_socket_address(inet6, 7200);
	KTEST_ASSERT_EQ(kernel_connect(s, reinterpret_cast<sockaddr *>(&to.in6), to.len, 0), 0);
	dst *b = s->sk->dst_cache;
	KTEST_ASSERT(b);
	KTEST_EXPECT(b->xfrm_state == x);
	dst_hold(b);
	// Ours, the socket's and the flow cache's.
	KTEST_EXPECT_EQ(atomic_read(&b->refs), 3);
	rtnl_lock();
	(void)dev_close(init_net.loopback_dev);
	rtnl_unlock();
	KTEST_EXPECT_EQ(atomic_read(&b->refs), 2);
	dst_release(b);
	rtnl_lock();
	(void)dev_open(init_net.loopback_dev);
	rtnl_unlock();
}

} // namespace kernel
