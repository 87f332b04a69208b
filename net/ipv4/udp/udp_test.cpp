// The UDP table from kernel sockets: which second bind of a port is refused, which sock a
// datagram's quadruple finds (also through the secondary array of a crowded port), how
// reuse-port socks share flows, and that random ports stay inside the local range and off
// the reserved ones. Non-local binding is switched on so that any address can be bound.
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/ktest.h>
#include <kernel/net/net_namespace.h>
#include <kernel/net/socket.h>
#include <kernel/net/udp.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/in.h>
#include <uapi/sockaddr.h>
#include <uapi/socket.h>
#include <ktest/user_program_check.h>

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
		KTEST_EXPECT(first && second);
		if (!first || !second)
			return;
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
	KTEST_EXPECT(bits != nullptr);
	if (!bits)
		return;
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

} // namespace kernel
