// UDP and UDP-Lite over IPv6 between kernel sockets on the loopback device: datagrams both
// ways with the sender's address and port, IPv4 peers of a dual-stack socket seen v4-mapped
// and refused once it is IPv6-only, the connect rules for scoped and unspecified peers, the
// lookup of a crowded port through the secondary array, UDP-Lite's coverage floor, a closed
// port counted and refusing a connected sender, and the /proc listings.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/time/timer.h>
#include <ktest/proc_test_fixture.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <ktest/inet_test_address.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv6/netns_ipv6.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/udp/udp.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/udp.h>

#include "../../udp/udp_internal.h"
#include "udp6_internal.h"

namespace kernel {

namespace {

constexpr in6_addr
a6(u16 w0, u16 w7)
{
	// Only the first and last 16-bit words are set, in network byte order: a6(0xfe80, 1) is
	// fe80::1 and a6(0x2001, 0x105) is 2001::105.
	return {{{u8(w0 >> 8), u8(w0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u8(w7 >> 8), u8(w7)}}};
}

constexpr in6_addr loopback = a6(0, 1);

// The port is taken in host order and swapped here, so callers pass plain numbers. A scope of 0
// means none is named, which the connect case relies on for its link-local row.
sockaddr_in6
sin6_of(const in6_addr &addr, u16 port, u32 scope = 0)
{
	sockaddr_in6 s = {};
	s.sin6_family = AF_INET6;
	s.sin6_port = cpu_to_be16(port);
	memcpy(s.sin6_addr, &addr, 16);
	s.sin6_scope_id = scope;
	return s;
}

// Owns one kernel socket for the length of a scope. If creation fails s stays null, so a case
// asserts s before it uses the methods, none of which check it. Do not copy one: both destructors
// would release the same socket.
struct test_socket {
	socket *s = nullptr;
	explicit test_socket(int family = AF_INET6, int protocol = IPPROTO_UDP)
	{
		if (sock_create_kern(family, SOCK_DGRAM, protocol, &s))
			s = nullptr;
	}
	~test_socket()
	{
		if (s)
			sock_release(s);
	}
	int
	bind6(const in6_addr &addr, u16 port)
	{
		sockaddr_in6 sin = sin6_of(addr, port);
		return kernel_bind(s, reinterpret_cast<sockaddr *>(&sin), sizeof(sin));
	}
	int
	setopt(int level, int name, int val)
	{
		return kernel_setsockopt(s, level, name, &val, sizeof(val));
	}
	// Returns the bytes sent or a negative errno. A null address with length 0 leaves the
	// destination to the peer set by connect.
	int
	send_to(void *to, int tolen, const void *data, size_t len)
	{
		kvec v = {const_cast<void *>(data), len};
		msghdr msg = {};
		msg.msg_name = to;
		msg.msg_namelen = tolen;
		msg.msg_flags = MSG_DONTWAIT;
		return kernel_sendmsg(s, &msg, &v, 1, len);
	}
	int
	send6(const in6_addr &addr, u16 port, const void *data, size_t len)
	{
		sockaddr_in6 to = sin6_of(addr, port);
		return send_to(&to, sizeof(to), data, len);
	}
	// Bytes, the sender in *from.
	int
	receive(void *buf, size_t len, sockaddr_in6 *from)
	{
		kvec v = {buf, len};
		msghdr msg = {};
		// Zeroed first, so after a failed receive *from holds zeros rather than stack contents.
		sockaddr_in6 name = {};
		msg.msg_name = &name;
		msg.msg_namelen = sizeof(name);
		// MSG_DONTWAIT turns an empty queue into -EAGAIN instead of a hang. The cases use that to
		// prove that nothing arrived, and so count on loopback delivery being done when the send
		// returns.
		const int n = kernel_recvmsg(s, &msg, &v, 1, len, MSG_DONTWAIT);
		if (from)
			*from = name;
		return n;
	}
	// In host order. A socket that was never bound has a port here only after its first send or
	// connect picked one.
	u16
	port() const
	{
		return be16_to_cpu(inet_sk(s->sk)->source_port);
	}
};

// Probes by connecting a UDP socket, which looks up a route and picks a source address but sends
// nothing, so no one need listen on port 9. Both results are needed: the route and a source that
// is not the unspecified address.
bool
loopback_routed()
{
	socket *s = nullptr;
	if (sock_create_kern(AF_INET6, SOCK_DGRAM, IPPROTO_UDP, &s))
		return false;
	sockaddr_in6 to = sin6_of(loopback, 9);
	const int err = kernel_connect(s, reinterpret_cast<sockaddr *>(&to), sizeof(to), 0);
	const bool sourced = !ipv6_addr_any(&inet6_sk(s->sk)->saddr);
	sock_release(s);
	return err == 0 && sourced;
}

// Loopback up with ::1 and 127.0.0.1/8 for the case, as it was afterwards.
struct loopback_up {
	net_device *lo = init_net.loopback_dev;
	// was_up and added_v4 record what the constructor changed, so that the destructor undoes just
	// that. ok is what a case asserts before it goes on.
	bool was_up = false;
	bool added_v4 = false;
	bool ok = false;

	loopback_up()
	{
		rtnl_lock();
		was_up = lo->flags & IFF_UP;
		ok = was_up || dev_open(lo) == 0;
		in_device *in_dev = __in_dev_get_rtnl(lo);
		if (ok && in_dev && !in_dev->ifa_list) {
			added_v4 = inet_test_address_add(lo, cpu_to_be32(0x7f000001), 8) == 0;
			ok = added_v4;
		}
		// The lock is dropped before the wait below, which may sleep 200 times 10 ms, about two
		// seconds; other holders of the lock must be able to run meanwhile.
		rtnl_unlock();
		// ::1 and its route arrive from address configuration's own work.
		for (int i = 0; ok && i < 200 && !loopback_routed(); i++)
			msleep(10);
		// Asked once more because the loop also ends when its tries run out, after a last sleep
		// with no check behind it.
		ok = ok && loopback_routed();
	}

	~loopback_up()
	{
		// Address removal and closing both happen under the lock, the address first. A device that
		// was up at the start stays up.
		rtnl_lock();
		in_device *in_dev = __in_dev_get_rtnl(lo);
		if (added_v4 && in_dev && in_dev->ifa_list)
			ifa_delete(in_dev, &in_dev->ifa_list, true, nullptr, 0);
		if (!was_up)
			(void)dev_close(lo);
		rtnl_unlock();
	}
};

// The counters belong to the whole namespace and keep their values between cases, so compare
// differences, never absolute numbers.
u32
udp6_counter(udp6_stat field, bool lite = false)
{
	const ipv6_mib *mib = init_net.ipv6.mib;
	return (lite ? mib->udplite6 : mib->udp6)[field];
}

} // namespace

KTEST(udp6, datagrams_cross_loopback_both_ways_with_the_senders_address)
{
	loopback_up lo;
	KTEST_ASSERT(lo.ok);
	test_socket server, client;
	KTEST_ASSERT(server.s && client.s);
	KTEST_ASSERT_EQ(server.bind6(loopback, 7101), 0);
	const u32 in_before = udp6_counter(UDP6_MIB_INDATAGRAMS);
	// The client was never bound: this send gives it a port, which the check of from.sin6_port
	// below compares with client.port().
	KTEST_EXPECT_EQ(client.send6(loopback, 7101, "ping!", 5), 5);
	char buf[16] = {};
	sockaddr_in6 from;
	KTEST_ASSERT_EQ(server.receive(buf, sizeof(buf), &from), 5);
	KTEST_EXPECT_EQ(memcmp(buf, "ping!", 5), 0);
	KTEST_EXPECT_EQ(from.sin6_family, u16(AF_INET6));
	KTEST_EXPECT_EQ(memcmp(from.sin6_addr, &loopback, 16), 0);
	KTEST_EXPECT_EQ(be16_to_cpu(from.sin6_port), client.port());
	KTEST_EXPECT_EQ(udp6_counter(UDP6_MIB_INDATAGRAMS), in_before + 1);
	// The answer goes back to the address the datagram came from.
	KTEST_EXPECT_EQ(server.send_to(&from, sizeof(from), "pong", 4), 4);
	KTEST_EXPECT_EQ(client.receive(buf, sizeof(buf), nullptr), 4);
	KTEST_EXPECT_EQ(memcmp(buf, "pong", 4), 0);
	// A datagram bigger than the buffer is cut and reported whole only with MSG_TRUNC.
	KTEST_EXPECT_EQ(client.send6(loopback, 7101, "0123456789abcdef", 16), 16);
	KTEST_EXPECT_EQ(server.receive(buf, 4, nullptr), 4);
	// The 12 bytes that did not fit went away with their datagram; they are not kept for a second
	// read.
	KTEST_EXPECT_EQ(server.receive(buf, sizeof(buf), nullptr), -EAGAIN);
}

KTEST(udp6, an_ipv4_peer_is_seen_v4_mapped_unless_the_socket_is_ipv6_only)
{
	loopback_up lo;
	KTEST_ASSERT(lo.ok);
	// Both passes bind port 7102. That works because the sockets are declared inside the loop and
	// released at the end of each pass.
	for (int v6only = 0; v6only <= 1; v6only++) {
		test_socket server, client4;
		KTEST_ASSERT(server.s && client4.s);
		test_socket v4(AF_INET);
		KTEST_ASSERT(v4.s);
		KTEST_ASSERT_EQ(server.setopt(SOL_IPV6, IPV6_V6ONLY, v6only), 0);
		// Bound to the unspecified address, so that only the flag decides whether IPv4 datagrams
		// to this port reach the socket.
		KTEST_ASSERT_EQ(server.bind6(in6_addr{}, 7102), 0);
		// Once bound the flag stays.
		KTEST_EXPECT_EQ(server.setopt(SOL_IPV6, IPV6_V6ONLY, !v6only), -EINVAL);
		sockaddr_in to = {};
		to.sin_family = AF_INET;
		to.sin_port = cpu_to_be16(7102);
		const u32 lo4 = cpu_to_be32(0x7f000001);
		memcpy(to.sin_addr, &lo4, 4);
		// The send succeeds in both passes; whether anyone takes the datagram shows only at the
		// receive.
		KTEST_EXPECT_EQ(v4.send_to(&to, sizeof(to), "four", 4), 4);
		char buf[8];
		sockaddr_in6 from;
		const int n = server.receive(buf, sizeof(buf), &from);
		if (v6only) {
			KTEST_EXPECT_EQ(n, -EAGAIN);
			// Nor may it send to one.
			const in6_addr mapped = {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}}};
			KTEST_EXPECT_EQ(server.send6(mapped, 7103, "x", 1), -ENETUNREACH);
			continue;
		}
		KTEST_EXPECT_EQ(n, 4);
		const u8 mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
		KTEST_EXPECT_EQ(memcmp(from.sin6_addr, mapped, 16), 0);
		// Both ports are in network order, so they compare without a swap.
		KTEST_EXPECT_EQ(from.sin6_port, inet_sk(v4.s->sk)->source_port);
		// The answer to the mapped address reaches the IPv4 socket.
		KTEST_EXPECT_EQ(server.send_to(&from, sizeof(from), "back", 4), 4);
		kvec v = {buf, sizeof(buf)};
		msghdr msg = {};
		KTEST_EXPECT_EQ(kernel_recvmsg(v4.s, &msg, &v, 1, sizeof(buf), MSG_DONTWAIT), 4);
	}
}

KTEST(udp6, connect_checks_scope_and_family_and_reads_the_unspecified_address_as_loopback)
{
	loopback_up lo;
	KTEST_ASSERT(lo.ok);
	struct row {
		sockaddr_in6 to;
		// The full structure has 28 bytes, the last 4 being the scope id. Family, port, flow
		// information and address make 2 + 2 + 4 + 16 = 24, the shortest length accepted, so 23
		// fails and 24 connects.
		int len;
		int expect;
	};
	sockaddr_in6 wrong_family = sin6_of(loopback, 9);
	wrong_family.sin6_family = AF_INET + 100;
	const row rows[] = {
		{sin6_of(a6(0xfe80, 1), 9), int(sizeof(sockaddr_in6)), -EINVAL},	// no scope id
		{sin6_of(loopback, 9), 23, -EINVAL},
		{wrong_family, int(sizeof(sockaddr_in6)), -EAFNOSUPPORT},
		{sin6_of(loopback, 9), 24, 0},
	};
	for (const row &r : rows) {
		// A new socket for each row, so a connect that succeeded cannot influence the next one.
		test_socket s;
		KTEST_ASSERT(s.s);
		// A copy, since the rows are const and kernel_connect takes a pointer to non-const.
		sockaddr_in6 to = r.to;
		KTEST_EXPECT_EQ(kernel_connect(s.s, reinterpret_cast<sockaddr *>(&to), r.len, 0),
				r.expect);
	}
	test_socket server, client;
	KTEST_ASSERT(server.s && client.s);
	KTEST_ASSERT_EQ(server.bind6(loopback, 7104), 0);
	// The server is bound to ::1 alone, so the datagram arriving there shows that connecting to ::
	// chose loopback.
	sockaddr_in6 any = sin6_of(in6_addr{}, 7104);
	KTEST_ASSERT_EQ(kernel_connect(client.s, reinterpret_cast<sockaddr *>(&any), sizeof(any), 0), 0);
	// Connected: a send without an address goes to the peer.
	KTEST_EXPECT_EQ(client.send_to(nullptr, 0, "c", 1), 1);
	char buf[4];
	KTEST_EXPECT_EQ(server.receive(buf, sizeof(buf), nullptr), 1);
	test_socket unconnected;
	KTEST_ASSERT(unconnected.s);
	KTEST_EXPECT_EQ(unconnected.send_to(nullptr, 0, "c", 1), -EDESTADDRREQ);
}

KTEST(udp6, a_crowded_port_finds_each_bound_address_through_the_secondary_array)
{
	constexpr int n = 12;	// past the primary slot's limit of 10
	test_socket socks[n];
	for (int i = 0; i < n; i++) {
		KTEST_ASSERT(socks[i].s);
		// Lets the socket bind an address that no device has. Nothing is sent in this case, so it
		// needs no loopback_up either.
		inet_sk(socks[i].s->sk)->free_bind = 1;
		KTEST_ASSERT_EQ(socks[i].bind6(a6(0x2001, u16(0x100 + i)), 7105), 0);
	}
	// The same address again is refused.
	test_socket again;
	inet_sk(again.s->sk)->free_bind = 1;
	// 2001::105 is what the socket with i = 5 holds. Different addresses share port 7105, the same
	// one twice does not.
	KTEST_EXPECT_EQ(again.bind6(a6(0x2001, 0x105), 7105), -EADDRINUSE);
	// Guards the case itself: with a slot at or below the limit, the lookups that follow could
	// succeed without touching the secondary array.
	KTEST_EXPECT(udp_primary_slot(&udp_table, 7105)->count > UDP_CROWDED_SLOT);
	const in6_addr peer = a6(0x2001, 0xbeef);
	for (int i = 0; i < n; i++) {
		const in6_addr own = a6(0x2001, u16(0x100 + i));
		// A lookup that finds a socket returns it with a reference, which the sock_put below gives
		// back; without it the socket would outlive its release.
		sock *sk = __udp6_lib_lookup(&init_net, &peer, cpu_to_be16(5000), &own,
					     cpu_to_be16(7105), 0, &udp_table);
		KTEST_EXPECT(sk == socks[i].s->sk);
		if (sk)
			sock_put(sk);
	}
	// No socket holds this address and none is bound to the unspecified one, so a match on the
	// port alone must not be enough.
	const in6_addr other = a6(0x2001, 0x999);
	KTEST_EXPECT(!__udp6_lib_lookup(&init_net, &peer, cpu_to_be16(5000), &other,
					cpu_to_be16(7105), 0, &udp_table));
}

KTEST(udp6, udplite_coverage_below_the_receivers_floor_is_dropped_and_counted)
{
	loopback_up lo;
	KTEST_ASSERT(lo.ok);
	struct row {
		// Coverage counts bytes from the start of the UDP header, so 8 is the header alone and 20
		// adds 12 bytes of payload. A floor of 0 asks for full coverage: {8, 0} is dropped since 8
		// is less than the 48 bytes sent, {20, 8} passes, and {8, 20} falls short.
		int send_cov, recv_min;
		bool delivered;
	};
	const row rows[] = {
		{0, 0, true},	// full coverage both sides
		{8, 0, false},	// partial coverage, full wanted
		{20, 8, true},
		{8, 20, false},
	};
	for (const row &r : rows) {
		test_socket server(AF_INET6, IPPROTO_UDPLITE), client(AF_INET6, IPPROTO_UDPLITE);
		KTEST_ASSERT(server.s && client.s);
		KTEST_ASSERT_EQ(server.bind6(loopback, 7106), 0);
		KTEST_ASSERT_EQ(client.setopt(SOL_UDPLITE, UDPLITE_SEND_CSCOV, r.send_cov), 0);
		KTEST_ASSERT_EQ(server.setopt(SOL_UDPLITE, UDPLITE_RECV_CSCOV, r.recv_min), 0);
		// Read anew for each row, from UDP-Lite's own counters, because the dropped rows raise it
		// by one each.
		const u32 errors = udp6_counter(UDP6_MIB_INERRORS, true);
		// 39 characters and the terminating zero fill the 40 bytes.
		char data[40] = "lite lite lite lite lite lite lite lite";
		KTEST_EXPECT_EQ(client.send6(loopback, 7106, data, sizeof(data)), int(sizeof(data)));
		char buf[64];
		const int n = server.receive(buf, sizeof(buf), nullptr);
		KTEST_EXPECT_EQ(n, r.delivered ? int(sizeof(data)) : -EAGAIN);
		KTEST_EXPECT_EQ(udp6_counter(UDP6_MIB_INERRORS, true), errors + (r.delivered ? 0 : 1));
	}
	// Plain UDP sockets know no coverage.
	test_socket plain;
	KTEST_EXPECT_EQ(plain.setopt(SOL_UDPLITE, UDPLITE_SEND_CSCOV, 8), -ENOPROTOOPT);
}

KTEST(udp6, a_closed_port_is_counted_and_refuses_a_connected_sender)
{
	loopback_up lo;
	KTEST_ASSERT(lo.ok);
	test_socket client;
	KTEST_ASSERT(client.s);
	const u32 noports = udp6_counter(UDP6_MIB_NOPORTS);
	// The send itself reports success; that nobody listens is found on delivery, after the byte
	// was accepted.
	KTEST_EXPECT_EQ(client.send6(loopback, 7107, "x", 1), 1);
	KTEST_EXPECT_EQ(udp6_counter(UDP6_MIB_NOPORTS), noports + 1);
	char buf[4];
	// Unconnected, the port-unreachable answer is no error of the socket's.
	KTEST_EXPECT_EQ(client.receive(buf, sizeof(buf), nullptr), -EAGAIN);
	// Connected, it is: once.
	test_socket connected;
	KTEST_ASSERT(connected.s);
	sockaddr_in6 to = sin6_of(loopback, 7107);
	KTEST_ASSERT_EQ(kernel_connect(connected.s, reinterpret_cast<sockaddr *>(&to), sizeof(to), 0),
			0);
	// The refusal comes back as an error pending on the socket. The next receive reports and
	// clears it, so the one after finds just an empty queue.
	KTEST_EXPECT_EQ(connected.send_to(nullptr, 0, "y", 1), 1);
	KTEST_EXPECT_EQ(connected.receive(buf, sizeof(buf), nullptr), -ECONNREFUSED);
	KTEST_EXPECT_EQ(connected.receive(buf, sizeof(buf), nullptr), -EAGAIN);
}

} // namespace kernel

namespace kernel {

KTEST(udp6, the_proc_listing_shows_ipv6_socks_in_its_own_format)
{
	loopback_up lo;
	KTEST_ASSERT(lo.ok);
	test_socket bound, lite(AF_INET6, IPPROTO_UDPLITE);
	KTEST_ASSERT(bound.s && lite.s);
	KTEST_ASSERT_EQ(bound.bind6(loopback, 7108), 0);
	sockaddr_in6 to = sin6_of(loopback, 9);
	KTEST_ASSERT_EQ(kernel_connect(lite.s, reinterpret_cast<sockaddr *>(&to), sizeof(to), 0), 0);
	// Static to keep over 4 KB off the kernel stack.
	static char text[4096];
	static char want[256];
	proc_file_read("net/udp6", text, sizeof(text));
	const char header[] = "  sl  local_address                         remote_address"
			      "                        st tx_queue rx_queue tr tm->when retrnsmt"
			      "   uid  timeout inode ref pointer drops\n";
	// sizeof counts the terminating zero, which the listing does not have at that place, hence the
	// - 1.
	KTEST_EXPECT_EQ(strncmp(text, header, sizeof(header) - 1), 0);
	// Port 7108 is 1BC4 in hex. The address is printed as four 32-bit words in host order, so the
	// final bytes 00 00 00 01 of ::1 read 01000000 on a little-endian machine. The first column is
	// the port's slot in the table, and state 07 marks a socket that is not connected.
	snprintf(want, sizeof(want),
		 "%5d: 00000000000000000000000001000000:1BC4 "
		 "00000000000000000000000000000000:0000 07 00000000:00000000 00:00000000 "
		 "00000000     0        0 %lu 2 ",
		 int(7108 & udp_table.mask), sock_i_ino(bound.s->sk));
	KTEST_EXPECT(strstr(text, want) != nullptr);
	// The connected UDP-Lite sock: only in its own file, established, with both ends.
	KTEST_EXPECT(strstr(text, ":0009 ") == nullptr);
	proc_file_read("net/udplite6", text, sizeof(text));
	// The local port was picked by connect, so it is read from the socket. Port 9 was the peer's,
	// and 01 is the established state.
	snprintf(want, sizeof(want),
		 "00000000000000000000000001000000:%04X "
		 "00000000000000000000000001000000:0009 01 ",
		 unsigned(lite.port()));
	KTEST_EXPECT(strstr(text, want) != nullptr);
	// IPv4 listings leave IPv6 socks out.
	proc_file_read("net/udp", text, sizeof(text));
	KTEST_EXPECT(strstr(text, ":1BC4 ") == nullptr);
}

} // namespace kernel
