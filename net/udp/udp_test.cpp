// The UDP table from kernel sockets: which second bind of a port is refused, which sock a
// datagram's quadruple finds (also through the secondary array of a crowded port), how
// reuse-port socks share flows, and that random ports stay inside the local range and off
// the reserved ones. Non-local binding is switched on so that any address can be bound.
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/ktest.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/udp/udp.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <ktest/user_program_check.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>

#include "udp_internal.h"

extern "C" const kernel::u8 user_program_udp_sockets[], user_program_udp_sockets_end[];

namespace kernel {

namespace {

constexpr u32
addr(u8 a, u8 b, u8 c, u8 d)
{
	return u32(a) | u32(b) << 8 | u32(c) << 16 | u32(d) << 24;	// network order
}

struct udp_test_sock_spec {
	u32 addr;
	bool reuseaddr;
	bool reuseport;
	int ifindex;
	u32 uid;
};

socket *
udp_test_sock(const udp_test_sock_spec &spec)
{
	socket *s = nullptr;
	if (sock_create_kern(AF_INET, SOCK_DGRAM, IPPROTO_UDP, &s))
		return nullptr;
	const int one = 1;
	if (spec.reuseaddr)
		(void)kernel_setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	if (spec.reuseport)
		(void)kernel_setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
	s->sk->common.bound_dev_if = spec.ifindex;
	socket_inode(s)->uid = spec.uid;
	return s;
}

int
udp_test_bind(socket *s, u32 a, u16 port)
{
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = cpu_to_be16(port);
	memcpy(sin.sin_addr, &a, 4);
	return kernel_bind(s, reinterpret_cast<sockaddr *>(&sin), sizeof(sin));
}

struct nonlocal_bind_guard {
	int saved = init_net.ipv4.sysctl_ip_nonlocal_bind;
	nonlocal_bind_guard() { init_net.ipv4.sysctl_ip_nonlocal_bind = 1; }
	~nonlocal_bind_guard() { init_net.ipv4.sysctl_ip_nonlocal_bind = saved; }
};

} // namespace

KTEST(udp, the_any_address_hash_is_the_fixed_constant)
{
	KTEST_EXPECT_EQ(udp4_addr_port_hash(0, 0), UDP_ANY_ADDR_HASH);
	KTEST_EXPECT_EQ(udp4_addr_port_hash(0, 5000), UDP_ANY_ADDR_HASH ^ 5000);
}

KTEST(udp, a_second_bind_is_refused_exactly_where_the_reuse_rules_say)
{
	nonlocal_bind_guard guard;
	const u32 any = 0, a1 = addr(10, 0, 0, 1), a2 = addr(10, 0, 0, 2);
	struct row {
		udp_test_sock_spec first, second;
		int expect;
	};
	const row rows[] = {
		{{any, false, false, 0, 0}, {any, false, false, 0, 0}, -EADDRINUSE},
		{{any, true, false, 0, 0}, {any, true, false, 0, 0}, 0},
		{{any, true, false, 0, 0}, {any, false, false, 0, 0}, -EADDRINUSE},
		{{any, false, true, 0, 1000}, {any, false, true, 0, 1000}, 0},
		{{any, false, true, 0, 1000}, {any, false, true, 0, 1001}, -EADDRINUSE},
		{{any, false, true, 0, 0}, {any, false, false, 0, 0}, -EADDRINUSE},
		{{a1, false, false, 0, 0}, {a2, false, false, 0, 0}, 0},
		{{a1, false, false, 0, 0}, {any, false, false, 0, 0}, -EADDRINUSE},
		{{any, false, false, 0, 0}, {a1, false, false, 0, 0}, -EADDRINUSE},
		{{a1, false, false, 0, 0}, {a1, false, false, 0, 0}, -EADDRINUSE},
		{{any, false, false, 2, 0}, {any, false, false, 3, 0}, 0},
		{{any, false, false, 2, 0}, {any, false, false, 0, 0}, -EADDRINUSE},
		{{any, false, false, 2, 0}, {any, false, false, 2, 0}, -EADDRINUSE},
	};
	for (const row &r : rows) {
		socket *first = udp_test_sock(r.first);
		socket *second = udp_test_sock(r.second);
		KTEST_ASSERT(first && second);
		KTEST_EXPECT_EQ(udp_test_bind(first, r.first.addr, 5000), 0);
		const int got = udp_test_bind(second, r.second.addr, 5000);
		KTEST_EXPECT_EQ(got, r.expect);
		// A refused bind leaves the sock unbound.
		if (got)
			KTEST_EXPECT_EQ(second->sk->common.rcv_saddr, 0u);
		sock_release(second);
		sock_release(first);
	}
}

KTEST(udp, the_best_scoring_sock_wins_also_through_the_secondary_array)
{
	nonlocal_bind_guard guard;
	const u32 local = addr(10, 0, 0, 1), peer = addr(10, 0, 0, 9);
	const u16 port = 5001;
	const int crowds[] = {0, 11};
	for (int crowd : crowds) {
		socket *crowded[11] = {};
		for (int i = 0; i < crowd; i++) {
			crowded[i] = udp_test_sock({0, true, false, 0, 0});
			KTEST_EXPECT(crowded[i] && !udp_test_bind(crowded[i], addr(10, 1, 0, u8(i)), port));
		}
		socket *wild = udp_test_sock({0, true, false, 0, 0});
		socket *bound = udp_test_sock({0, true, false, 0, 0});
		KTEST_EXPECT(wild && bound);
		KTEST_EXPECT_EQ(udp_test_bind(wild, 0, port), 0);
		KTEST_EXPECT_EQ(udp_test_bind(bound, local, port), 0);
		auto find = [&](u32 saddr, u16 sport, u32 daddr) {
			sock *sk = udp4_lib_lookup(&init_net, saddr, cpu_to_be16(sport), daddr,
						   cpu_to_be16(port), 0);
			if (sk)
				sock_put(sk);
			return sk;
		};
		KTEST_EXPECT(find(peer, 7, local) == bound->sk);
		KTEST_EXPECT(find(peer, 7, addr(10, 0, 0, 2)) == wild->sk);
		// A connected sock beats both.
		socket *conn = udp_test_sock({0, true, false, 0, 0});
		KTEST_EXPECT(conn && !udp_test_bind(conn, local, port));
		conn->sk->common.daddr = peer;
		conn->sk->common.dport = cpu_to_be16(7);
		KTEST_EXPECT(find(peer, 7, local) == conn->sk);
		KTEST_EXPECT(find(peer, 8, local) == bound->sk);
		KTEST_EXPECT(find(peer, 7, addr(10, 3, 3, 3)) == wild->sk);
		KTEST_EXPECT(!udp4_lib_lookup(&init_net, peer, cpu_to_be16(7), local,
					      cpu_to_be16(port + 1), 0));
		sock_release(conn);
		sock_release(bound);
		sock_release(wild);
		for (int i = 0; i < crowd; i++)
			sock_release(crowded[i]);
	}
}

// A port's slot with one sock is judged by that sock's score alone: every field it is bound
// or connected to must match, and a port that only shares the slot finds nothing; a second
// sock in the slot gives the general scan the same answers.
KTEST(udp, a_lone_sock_in_its_slot_is_found_only_by_a_matching_quadruple)
{
	nonlocal_bind_guard guard;
	const u32 local = addr(10, 0, 0, 1), peer = addr(10, 0, 0, 9), other = addr(10, 0, 0, 2);
	const u16 port = 5003;
	const u16 twin = u16(port + udp_table.mask + 1);	// the same primary slot
	socket *lone = udp_test_sock({0, false, false, 0, 0});
	KTEST_ASSERT(lone);
	KTEST_EXPECT_EQ(udp_test_bind(lone, local, port), 0);
	lone->sk->common.daddr = peer;
	lone->sk->common.dport = cpu_to_be16(7);
	struct lookup_case {
		u32 saddr;
		u16 sport;
		u32 daddr;
		u16 dport;
		int dif;
		bool found;
	};
	const lookup_case cases[] = {
		{peer, 7, local, port, 0, true},
		{peer, 7, local, port, 3, true},	// an unbound sock takes any device
		{peer, 8, local, port, 0, false},
		{other, 7, local, port, 0, false},
		{peer, 7, other, port, 0, false},
		{peer, 7, local, twin, 0, false},
	};
	auto run_cases = [&] {
		for (const lookup_case &c : cases) {
			sock *sk = udp4_lib_lookup(&init_net, c.saddr, cpu_to_be16(c.sport), c.daddr,
						   cpu_to_be16(c.dport), c.dif);
			KTEST_EXPECT(sk == (c.found ? lone->sk : nullptr));
			if (sk)
				sock_put(sk);
		}
	};
	run_cases();
	socket *neighbour = udp_test_sock({0, false, false, 0, 0});
	KTEST_ASSERT(neighbour);
	KTEST_EXPECT_EQ(udp_test_bind(neighbour, other, twin), 0);
	run_cases();
	sock_release(neighbour);
	sock_release(lone);
}

KTEST(udp, reuseport_socks_share_flows_and_keep_each_flow_on_one)
{
	socket *a = udp_test_sock({0, false, true, 0, 0});
	socket *b = udp_test_sock({0, false, true, 0, 0});
	KTEST_EXPECT(a && b);
	KTEST_EXPECT_EQ(udp_test_bind(a, 0, 5002), 0);
	KTEST_EXPECT_EQ(udp_test_bind(b, 0, 5002), 0);
	int hits_a = 0;
	for (u16 sport = 1000; sport < 1064; sport++) {
		sock *first = udp4_lib_lookup(&init_net, addr(10, 0, 0, 9), cpu_to_be16(sport),
					      addr(10, 0, 0, 1), cpu_to_be16(5002), 0);
		sock *again = udp4_lib_lookup(&init_net, addr(10, 0, 0, 9), cpu_to_be16(sport),
					      addr(10, 0, 0, 1), cpu_to_be16(5002), 0);
		KTEST_EXPECT(first && first == again);
		hits_a += first == a->sk;
		if (first)
			sock_put(first);
		if (again)
			sock_put(again);
	}
	KTEST_EXPECT(hits_a > 8 && hits_a < 56);
	sock_release(b);
	sock_release(a);
}

KTEST(udp, random_ports_stay_in_the_range_and_skip_reserved_ones)
{
	net_namespace *net = &init_net;
	const int saved[2] = {net->ipv4.ip_local_ports.range[0], net->ipv4.ip_local_ports.range[1]};
	unsigned long *bits = net->ipv4.sysctl_local_reserved_ports;
	KTEST_ASSERT(bits != nullptr);
	net->ipv4.ip_local_ports.range[0] = 40000;
	net->ipv4.ip_local_ports.range[1] = 40009;
	constexpr unsigned word_bits = sizeof(unsigned long) * 8;
	const unsigned reserved[] = {40003, 40005};
	for (unsigned port : reserved)
		bits[port / word_bits] |= 1ul << (port % word_bits);
	socket *socks[9] = {};
	bool seen[10] = {};
	for (int i = 0; i < 8; i++) {
		socks[i] = udp_test_sock({0, false, false, 0, 0});
		KTEST_EXPECT(socks[i] && !udp_test_bind(socks[i], 0, 0));
		const unsigned port = socks[i] ? socks[i]->sk->common.num : 0;
		KTEST_EXPECT(port >= 40000 && port <= 40009 && port != 40003 && port != 40005);
		if (port >= 40000 && port <= 40009) {
			KTEST_EXPECT(!seen[port - 40000]);
			seen[port - 40000] = true;
		}
	}
	// The range is used up.
	socks[8] = udp_test_sock({0, false, false, 0, 0});
	KTEST_EXPECT(socks[8] && udp_test_bind(socks[8], 0, 0) == -EADDRINUSE);
	for (socket *s : socks)
		if (s)
			sock_release(s);
	for (unsigned port : reserved)
		bits[port / word_bits] &= ~(1ul << (port % word_bits));
	net->ipv4.ip_local_ports.range[0] = saved[0];
	net->ipv4.ip_local_ports.range[1] = saved[1];
}

KTEST(udp, the_socket_program_passes_every_case)
{
	(void)user_program_expect_passes(ktest_self, user_program_udp_sockets,
					 user_program_udp_sockets_end, 2000);
}

namespace {

// A received datagram on lo from 10.0.0.9:4000 to 10.0.0.1:port, data at the UDP header as
// local delivery leaves it. len_field and cover change what the header says.
struct udp_frame {
	bool lite;
	u16 port;
	unsigned payload;
	int len_field = -1;	// -1: the true length (UDP) or full coverage 0 (UDP-Lite)
	int extra = 0;		// padding past the UDP length
	u16 check_xor = 0;	// spoils the checksum
	bool zero_check = false;
	int corrupt_at = -1;	// a payload byte changed after the checksum was taken
	int paged_from = -1;	// the payload's bytes from here on in a page fragment
};

// Moves the datagram's bytes from offset on (counted from the UDP header) into a page
// fragment, as a driver that splits its buffers leaves them.
bool
udp_frame_page_tail(sk_buff *skb, unsigned offset)
{
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	if (!pg)
		return false;
	const unsigned rest = skb->len - offset;
	skb_shared_block *shinfo = skb_shinfo(skb);
	shinfo->page_frags[0] = {pg, 100, static_cast<u16>(rest)};
	shinfo->frag_count = 1;
	memcpy(skb_frag_address(&shinfo->page_frags[0]), skb->data + offset, rest);
	memset(skb->data + offset, 0, rest);
	skb->tail -= rest;
	skb->data_len = rest;
	return true;
}

sk_buff *
udp_frame_build(const udp_frame &f)
{
	const unsigned ulen = 8 + f.payload;
	const unsigned total = ulen + unsigned(f.extra);
	sk_buff *skb = alloc_skb(64 + 20 + total, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 64);
	u8 *ip = skb_put(skb, 20 + total);
	memset(ip, 0, 20 + total);
	auto *iph = reinterpret_cast<iphdr *>(ip);
	iph->ihl = 5;
	iph->version = 4;
	iph->ttl = 64;
	iph->protocol = f.lite ? IPPROTO_UDPLITE : IPPROTO_UDP;
	iph->tot_len = cpu_to_be16(u16(20 + total));
	iph->saddr = addr(10, 0, 0, 9);
	iph->daddr = addr(10, 0, 0, 1);
	auto *uh = reinterpret_cast<udphdr *>(ip + 20);
	uh->source = cpu_to_be16(4000);
	uh->dest = cpu_to_be16(f.port);
	for (unsigned i = 0; i < f.payload; i++)
		ip[28 + i] = u8(i * 3 + 1);
	unsigned covered = ulen;
	if (f.lite) {
		const int cov = f.len_field < 0 ? 0 : f.len_field;
		uh->len = cpu_to_be16(u16(cov));
		if (cov >= 8 && unsigned(cov) < ulen)
			covered = unsigned(cov);
	} else {
		uh->len = cpu_to_be16(u16(f.len_field < 0 ? int(ulen) : f.len_field));
	}
	const u32 sum = csum_partial(uh, covered, 0);
	uh->check = csum_fold(udp_pseudo_sum(iph->saddr, iph->daddr, f.lite ? total : ulen,
					     f.lite ? IPPROTO_UDPLITE : IPPROTO_UDP, sum));
	if (!uh->check)
		uh->check = 0xffff;
	uh->check ^= f.check_xor;
	if (f.zero_check)
		uh->check = 0;
	if (f.corrupt_at >= 0)
		ip[28 + f.corrupt_at] ^= 0x55;
	skb->dev = init_net.loopback_dev;
	skb->l3_off = u16(skb->data - skb->head);
	skb->l4_off = u16(skb->l3_off + 20);
	skb->ip_summed = CSUM_NONE;
	skb_pull(skb, 20);
	if (f.paged_from >= 0 && !udp_frame_page_tail(skb, 8 + unsigned(f.paged_from))) {
		kfree_skb(skb);
		return nullptr;
	}
	return skb;
}

u32
udp_counter(bool lite, udp_stat field)
{
	ipv4_mib *mib = net_ipv4_mib(&init_net);
	return (lite ? mib->udplite : mib->udp)[field];
}

} // namespace

// Early demultiplexing attaches only a sock fully connected to the datagram (10.0.0.9:4000
// to 10.0.0.1), and nothing where the port has no sock at all.
KTEST(udp, early_demux_attaches_only_a_fully_connected_sock)
{
	nonlocal_bind_guard guard;
	socket *conn = udp_test_sock({0, false, false, 0, 0});
	socket *bound = udp_test_sock({0, false, false, 0, 0});
	KTEST_ASSERT(conn && bound);
	KTEST_EXPECT_EQ(udp_test_bind(conn, addr(10, 0, 0, 1), 7200), 0);
	conn->sk->common.daddr = addr(10, 0, 0, 9);
	conn->sk->common.dport = cpu_to_be16(4000);
	KTEST_EXPECT_EQ(udp_test_bind(bound, addr(10, 0, 0, 1), 7201), 0);
	struct row {
		u16 port;
		u8 packet_type;
		sock *expect;
	};
	const row rows[] = {
		{7200, PACKET_HOST, conn->sk},
		{7200, PACKET_OTHERHOST, nullptr},
		{7201, PACKET_HOST, nullptr},	// bound, not connected
		{7202, PACKET_HOST, nullptr},	// no sock on the port
	};
	for (const row &r : rows) {
		sk_buff *skb = udp_frame_build({false, r.port, 8});
		KTEST_ASSERT(skb);
		skb_push(skb, 20);
		skb->packet_type = r.packet_type;
		local_bh_disable();
		udp4_early_demux(skb);
		local_bh_enable();
		if (skb->sock != r.expect)
			ktest_fail(ktest_self, __FILE__, __LINE__, "port %u type %u: wrong sock",
				   unsigned(r.port), unsigned(r.packet_type));
		kfree_skb(skb);
	}
	sock_release(bound);
	sock_release(conn);
}

// The port summary early demultiplexing is skipped by holds a port's low byte exactly
// while some sock is bound to a port with that byte: two ports sharing it, released one
// after the other, and a random bind.
KTEST(udp, the_port_summary_follows_every_bind_and_release)
{
	const u8 *taken = udp_table.ports.taken;
	unsigned low = 0;
	while (low < 256 && taken[low])
		low++;
	KTEST_ASSERT(low < 256);
	const u16 first = u16(0x7000 | low), second = u16(0x7100 | low);
	socket *a = udp_test_sock({0, false, false, 0, 0});
	socket *b = udp_test_sock({0, false, false, 0, 0});
	socket *any = udp_test_sock({0, false, false, 0, 0});
	KTEST_ASSERT(a && b && any);
	KTEST_EXPECT_EQ(udp_test_bind(a, 0, first), 0);
	KTEST_EXPECT(taken[low]);
	KTEST_EXPECT_EQ(udp_test_bind(b, 0, second), 0);
	sock_release(a);
	KTEST_EXPECT(taken[low]);
	sock_release(b);
	KTEST_EXPECT(!taken[low]);
	const inet_port_summary before = udp_table.ports;
	KTEST_EXPECT_EQ(udp_test_bind(any, 0, 0), 0);
	const unsigned port = udp_sk(any->sk)->port_hash;
	KTEST_EXPECT(port && taken[port & 0xff]);
	sock_release(any);
	KTEST_EXPECT(!memcmp(&before, &udp_table.ports, sizeof(before)));
}

KTEST(udp, bad_datagrams_are_dropped_with_their_counters_and_good_ones_queued)
{
	nonlocal_bind_guard guard;
	socket *u = nullptr, *lite = nullptr;
	KTEST_EXPECT(!sock_create_kern(AF_INET, SOCK_DGRAM, IPPROTO_UDP, &u));
	KTEST_EXPECT(!sock_create_kern(AF_INET, SOCK_DGRAM, IPPROTO_UDPLITE, &lite));
	if (!u || !lite)
		return;
	KTEST_EXPECT_EQ(udp_test_bind(u, 0, 7100), 0);
	KTEST_EXPECT_EQ(udp_test_bind(lite, 0, 7101), 0);
	struct row {
		const char *name;
		udp_frame f;
		int queued_len;		// -1: dropped
		bool csum_error;
	};
	const row rows[] = {
		{"good", {false, 7100, 20}, 28, false},
		{"no checksum", {false, 7100, 20, -1, 0, 0, true}, 28, false},
		{"bad checksum", {false, 7100, 20, -1, 0, 1}, -1, true},
		{"paged", {false, 7100, 20, -1, 0, 0, false, -1, 6}, 28, false},
		{"paged, bad byte in the page", {false, 7100, 20, -1, 0, 0, false, 15, 6}, -1, true},
		{"length 7", {false, 7100, 20, 7}, -1, false},
		{"length past the data", {false, 7100, 20, 40}, -1, false},
		{"length short of the data", {false, 7100, 12, -1, 8}, 20, false},
		{"lite, full coverage", {true, 7101, 30}, 38, false},
		{"lite, coverage 20", {true, 7101, 30, 20, 0, 0, false, 25}, 38, false},
		{"lite, coverage 5", {true, 7101, 30, 5}, -1, true},
		// A coverage past the data is a short packet, as a UDP length would be.
		{"lite, coverage past the length", {true, 7101, 30, 60}, -1, false},
		{"lite, zero checksum", {true, 7101, 30, -1, 0, 0, true}, -1, true},
		{"lite, bad checksum", {true, 7101, 30, 20, 0, 1}, -1, true},
	};
	for (const row &r : rows) {
		socket *s = r.f.lite ? lite : u;
		const u32 in_errors = udp_counter(r.f.lite, UDP_MIB_INERRORS);
		const u32 csum_errors = udp_counter(r.f.lite, UDP_MIB_CSUMERRORS);
		const u32 queued = skb_queue_len(&s->sk->receive_queue);
		sk_buff *skb = udp_frame_build(r.f);
		KTEST_EXPECT(skb != nullptr);
		if (!skb)
			continue;
		local_bh_disable();
		KTEST_EXPECT_EQ(r.f.lite ? udplite4_receive(skb) : udp4_receive(skb), 0);
		local_bh_enable();
		const bool dropped = r.queued_len < 0;
		if (skb_queue_len(&s->sk->receive_queue) != queued + (dropped ? 0 : 1))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: queued wrongly", r.name);
		if (!dropped && int(skb_peek_tail(&s->sk->receive_queue)->len) != r.queued_len)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: queued length", r.name);
		if (udp_counter(r.f.lite, UDP_MIB_INERRORS) - in_errors != (dropped ? 1u : 0u) ||
		    udp_counter(r.f.lite, UDP_MIB_CSUMERRORS) - csum_errors != (r.csum_error ? 1u : 0u))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: counters", r.name);
	}
	// A long datagram is checked only when read: the bad one is dropped then and the good
	// one behind it reported.
	skb_queue_purge(&u->sk->receive_queue);
	sk_buff *bad = udp_frame_build({false, 7100, 200, -1, 0, 1});
	sk_buff *good = udp_frame_build({false, 7100, 100});
	KTEST_EXPECT(bad && good);
	if (bad && good) {
		local_bh_disable();
		(void)udp4_receive(bad);
		(void)udp4_receive(good);
		local_bh_enable();
		KTEST_EXPECT_EQ(skb_queue_len(&u->sk->receive_queue), 2u);
		const u32 csum_errors = udp_counter(false, UDP_MIB_CSUMERRORS);
		KTEST_EXPECT_EQ(udp_first_datagram_length(u->sk), 108u);
		KTEST_EXPECT_EQ(skb_queue_len(&u->sk->receive_queue), 1u);
		KTEST_EXPECT_EQ(udp_counter(false, UDP_MIB_CSUMERRORS) - csum_errors, 1u);
	}
	sock_release(lite);
	sock_release(u);
}

// A datagram that arrives while a task owns the sock waits in the backlog and reaches the
// receive queue, with no error counted, when the owner lets the sock go: for UDP-Lite as
// for UDP.
KTEST(udp, a_datagram_backlogged_while_the_sock_is_owned_is_queued_on_release)
{
	nonlocal_bind_guard guard;
	const bool kinds[] = {false, true};
	for (const bool lite : kinds) {
		socket *s = nullptr;
		KTEST_EXPECT(!sock_create_kern(AF_INET, SOCK_DGRAM,
					       lite ? IPPROTO_UDPLITE : IPPROTO_UDP, &s));
		if (!s)
			continue;
		KTEST_EXPECT_EQ(udp_test_bind(s, 0, 7102), 0);
		const u32 in_errors = udp_counter(lite, UDP_MIB_INERRORS);
		sk_buff *skb = udp_frame_build({lite, 7102, 20});
		KTEST_EXPECT(skb != nullptr);
		if (skb) {
			lock_sock(s->sk);
			local_bh_disable();
			KTEST_EXPECT_EQ(lite ? udplite4_receive(skb) : udp4_receive(skb), 0);
			local_bh_enable();
			KTEST_EXPECT_EQ(skb_queue_len(&s->sk->receive_queue), 0u);
			release_sock(s->sk);
			KTEST_EXPECT_EQ(skb_queue_len(&s->sk->receive_queue), 1u);
			KTEST_EXPECT_EQ(udp_counter(lite, UDP_MIB_INERRORS) - in_errors, 0u);
		}
		sock_release(s);
	}
}

} // namespace kernel
