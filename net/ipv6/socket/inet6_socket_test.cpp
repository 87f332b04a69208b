// PF_INET6 sockets of a test protocol: which switch entry creation takes, the IPv6 part at
// the end of the object with its defaults, the bind rules for scoped, foreign and
// v4-mapped addresses, and the names a socket reports.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

// The object a transport over IPv6 allocates: its INET socket, then the IPv6 part last.
struct test6_sock {
	// The INET socket comes first so that a sock pointer can be cast to this type.
	inet_sock inet;
	// Creation finds this part by counting back from obj_size, so nothing may follow it, not even
	// padding.
	ipv6_sock_state v6;
};

// Counts calls of test_get_port; a case resets it before the bind it wants to observe.
int ports_asked;

// Stands in for a port allocator: port 0 becomes 40000 and other ports are taken as given. It
// never refuses, so the address-in-use path of bind is not reached here.
int
test_get_port(sock *sk, unsigned short snum)
{
	ports_asked++;
	sk->common.num = snum ? snum : 40000;
	return 0;
}

void
test_close(sock *sk, long)
{
	sk_common_release(sk);
}

// Left without bind, init and hash. With no bind of its own, inet6_bind applies the family's
// rules; init is skipped when null, and hash is not called because a datagram socket starts with
// num 0.
proto test6_proto;

int
test6_bind(socket *sock, sockaddr *addr, int len)
{
	return inet6_bind(sock, addr, len);
}

const socket_ops test6_ops = {
	.family = AF_INET6,
	.release = inet6_release,
	.bind = test6_bind,
	.connect = sock_no_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = inet6_getname,
	.ioctl = sock_no_ioctl,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
};

inet_switch_entry permanent_entry = {
	.type = SOCK_DGRAM, .protocol = 253, .prot = &test6_proto, .ops = &test6_ops,
	.flags = INET_PROTOSW_PERMANENT,
};
// Shares the type with the permanent entry but not the protocol. Its reuse flag should show up as
// common.reuse on sockets made from it.
inet_switch_entry later_entry = {
	.type = SOCK_DGRAM, .protocol = 254, .prot = &test6_proto, .ops = &test6_ops,
	.flags = INET_PROTOSW_REUSE,
};
// The same type and protocol as the permanent entry, so registering it must fail.
inet_switch_entry override_entry = {
	.type = SOCK_DGRAM, .protocol = 253, .prot = &test6_proto, .ops = &test6_ops,
};
inet_switch_entry bad_type_entry = {
	.type = 11, .protocol = 1, .prot = &test6_proto, .ops = &test6_ops,
};

// A nonzero obj_size marks the protocol as already filled in. Registration is repeated on each
// call, because every case unregisters the protocol at its end.
bool
test_proto_up()
{
	if (!test6_proto.obj_size) {
		strlcpy(test6_proto.name, "KT_IPV6", sizeof(test6_proto.name));
		test6_proto.obj_size = sizeof(test6_sock);
		test6_proto.get_port = test_get_port;
		test6_proto.close = test_close;
	}
	return proto_register(&test6_proto, true) == 0;
}

// The parameter takes arrays of exactly 16 bytes, so an address of the wrong length does not
// compile.
sockaddr_in6
sin6(const char (&addr)[16], u16 port = 0, u32 scope = 0)
{
	sockaddr_in6 a{};
	a.sin6_family = AF_INET6;
	a.sin6_port = cpu_to_be16(port);
	memcpy(a.sin6_addr, addr, 16);
	a.sin6_scope_id = scope;
	return a;
}

// The length is separate from the structure so that a case can claim a shorter address than it
// passes.
int
bind6(socket *sock, sockaddr_in6 a, int len = sizeof(sockaddr_in6))
{
	return sock->ops->bind(sock, reinterpret_cast<sockaddr *>(&a), len);
}

// The place of entry in the datagram list, -1 when it is not there.
int
list_position(const inet_switch_entry *entry)
{
	int i = 0;
	// Compares addresses only and never reads the entry, so it can be asked about one that is no
	// longer listed.
	for (const list_link *pos = inet6_switch_lists[SOCK_DGRAM].next;
	     pos != &inet6_switch_lists[SOCK_DGRAM]; pos = pos->next, i++)
		if (pos == &entry->list)
			return i;
	return -1;
}

} // namespace

KTEST(ipv6_socket, creation_takes_the_entry_and_lays_out_the_ipv6_part)
{
	KTEST_ASSERT(test_proto_up());
	const u32 mark = ktest_log_mark();
	// The ordinary entry is registered first on purpose; otherwise the order check below would
	// hold without the permanent rule.
	KTEST_EXPECT_EQ(inet6_register_protosw(&later_entry), 0);
	KTEST_EXPECT_EQ(inet6_register_protosw(&permanent_entry), 0);
	KTEST_EXPECT_EQ(inet6_register_protosw(&override_entry), -EPERM);
	KTEST_EXPECT(ktest_logged_since(mark, "IPv6: Attempt to override permanent protocol 253"));
	KTEST_EXPECT_EQ(inet6_register_protosw(&bad_type_entry), -EINVAL);
	KTEST_EXPECT(ktest_logged_since(mark, "IPv6: Ignoring attempt to register invalid socket type 11"));
	// The permanent entry stands before the later one though it came second.
	KTEST_EXPECT(list_position(&permanent_entry) < list_position(&later_entry));

	socket *sock = nullptr;
	KTEST_EXPECT_EQ(sock_create_kern(AF_INET6, SOCK_DGRAM, 253, &sock), 0);
	if (sock) {
		struct sock *sk = sock->sk;
		KTEST_EXPECT_EQ(sk->protocol, 253u);
		KTEST_EXPECT_EQ(sk->common.family, AF_INET6);
		ipv6_sock_state *np = inet6_sk(sk);
		// Compares the place computed from the object's end with the place the compiler gave the
		// member.
		KTEST_EXPECT(np == &reinterpret_cast<test6_sock *>(sk)->v6);
		KTEST_EXPECT_EQ(np->hop_limit, -1);
		KTEST_EXPECT_EQ(np->mcast_hops, 1);
		KTEST_EXPECT_EQ(np->mc_loop, 1u);
		KTEST_EXPECT_EQ(np->pmtudisc, IPV6_PMTUDISC_WANT);
		KTEST_EXPECT_EQ(inet_sk(sk)->unicast_ttl, -1);
		sock_release(sock);
	}
	sock = nullptr;
	KTEST_EXPECT_EQ(sock_create_kern(AF_INET6, SOCK_DGRAM, 254, &sock), 0);
	if (sock) {
		KTEST_EXPECT_EQ(sock->sk->common.reuse, 1);
		sock_release(sock);
	}
	sock = nullptr;
	// The datagram list has entries but none for 251, so the protocol is at fault; no entry exists
	// for SEQPACKET, so there it is the type. Both answers come only after the two module
	// requests.
	KTEST_EXPECT_EQ(sock_create_kern(AF_INET6, SOCK_DGRAM, 251, &sock), -EPROTONOSUPPORT);
	KTEST_EXPECT_EQ(sock_create_kern(AF_INET6, SOCK_SEQPACKET, 0, &sock), -ESOCKTNOSUPPORT);

	// Unregistering a permanent entry only logs and leaves it in the list, hence the removal by
	// hand.
	inet6_unregister_protosw(&permanent_entry);
	KTEST_EXPECT(ktest_logged_since(mark, "IPv6: Attempt to unregister permanent protocol 253"));
	list_del(&permanent_entry.list);	// the case's own entry goes all the same
	inet6_unregister_protosw(&later_entry);
	KTEST_EXPECT(list_position(&permanent_entry) < 0 && list_position(&later_entry) < 0);
	// The entries point to the protocol, so it is unregistered only after both have left the list.
	proto_unregister(&test6_proto);
}

KTEST(ipv6_socket, bind_rules_and_names)
{
	KTEST_ASSERT(test_proto_up());
	KTEST_EXPECT_EQ(inet6_register_protosw(&later_entry), 0);
	constexpr char any[16] = {};
	// Bytes from 0x80 upwards are written as character literals, because an integer such as 0xfe
	// in braces does not fit a signed char.
	constexpr char link_local[16] = {'\xfe', '\x80', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	constexpr char global[16] = {0x20, 0x01, 0x0d, '\xb8', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	constexpr char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\xff', '\xff',
				     10, 9, 8, 7};
	socket *sock = nullptr;
	KTEST_ASSERT(sock_create_kern(AF_INET6, SOCK_DGRAM, 254, &sock) == 0);

	// One byte below the 24 that inet6_bind accepts. This and the next failures return before a
	// port is asked for, so num stays 0 and the same socket can be tried again.
	KTEST_EXPECT_EQ(bind6(sock, sin6(any), 23), -EINVAL);
	sockaddr_in6 wrong_family = sin6(any);
	wrong_family.sin6_family = AF_INET;
	KTEST_EXPECT_EQ(bind6(sock, wrong_family), -EAFNOSUPPORT);
	// No scope is given and the socket has no device to fall back on.
	KTEST_EXPECT_EQ(bind6(sock, sin6(link_local)), -EINVAL);
	KTEST_EXPECT_EQ(bind6(sock, sin6(link_local, 0, 9999)), -ENODEV);
	// bind_specific stores the scope before it looks the device up, so the call above left 9999
	// here.
	sock->sk->common.bound_dev_if = 0;
	KTEST_EXPECT_EQ(bind6(sock, sin6(global)), -EADDRNOTAVAIL);	// not this host's
	inet6_sk(sock->sk)->ipv6only = 1;
	// An IPv6-only socket refuses a mapped address before the IPv4 address is even looked at.
	KTEST_EXPECT_EQ(bind6(sock, sin6(mapped)), -EINVAL);
	inet6_sk(sock->sk)->ipv6only = 0;

	sockaddr_in6 name;
	int len = 0;
	// Without a destination port there is no peer to name.
	KTEST_EXPECT_EQ(sock->ops->getname(sock, reinterpret_cast<sockaddr *>(&name), &len, 1),
			-ENOTCONN);
	ports_asked = 0;
	KTEST_EXPECT_EQ(bind6(sock, sin6(any)), 0);
	KTEST_EXPECT_EQ(ports_asked, 1);
	KTEST_EXPECT_EQ(inet6_sk(sock->sk)->ipv6only, 0u);	// binding :: keeps IPv4
	KTEST_EXPECT_EQ(bind6(sock, sin6(any)), -EINVAL);	// bound already
	KTEST_EXPECT_EQ(sock->ops->getname(sock, reinterpret_cast<sockaddr *>(&name), &len, 0), 0);
	KTEST_EXPECT_EQ(len, static_cast<int>(sizeof(sockaddr_in6)));
	KTEST_EXPECT_EQ(name.sin6_family, AF_INET6);
	// The caller asked for port 0, so the name must show the port the protocol chose.
	KTEST_EXPECT_EQ(be16_to_cpu(name.sin6_port), 40000);
	KTEST_EXPECT(ipv6_addr_any(reinterpret_cast<const in6_addr *>(name.sin6_addr)));
	sock_release(sock);

	// A multicast group of link scope binds with its device; the name shows the scope.
	sock = nullptr;
	KTEST_ASSERT(sock_create_kern(AF_INET6, SOCK_DGRAM, 254, &sock) == 0);
	constexpr char all_nodes[16] = {'\xff', 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	// Without a loopback device there is no valid scope to give, and the group checks are left
	// out.
	const int lo = init_net.loopback_dev ? init_net.loopback_dev->ifindex : 0;
	if (lo) {
		KTEST_EXPECT_EQ(bind6(sock, sin6(all_nodes, 5000, static_cast<u32>(lo))), 0);
		// The group is neither :: nor v4-mapped, so the bind turns IPv4 off.
		KTEST_EXPECT_EQ(inet6_sk(sock->sk)->ipv6only, 1u);
		KTEST_EXPECT(ipv6_addr_any(&inet6_sk(sock->sk)->saddr));	// not a source
		KTEST_EXPECT_EQ(sock->ops->getname(sock, reinterpret_cast<sockaddr *>(&name), &len,
						   0),
				0);
		KTEST_EXPECT_EQ(name.sin6_scope_id, static_cast<u32>(lo));
		KTEST_EXPECT_EQ(be16_to_cpu(name.sin6_port), 5000);
	}
	sock_release(sock);
	inet6_unregister_protosw(&later_entry);
	proto_unregister(&test6_proto);
}

} // namespace kernel

namespace kernel {

// Runs ipv6_opt_accepted over a table of requests and packet states, on one socket and one packet.
KTEST(ipv6_socket, packets_carry_what_the_socket_asked_for)
{
	KTEST_ASSERT(test_proto_up());
	KTEST_EXPECT_EQ(inet6_register_protosw(&later_entry), 0);
	socket *sock = nullptr;
	KTEST_ASSERT(sock_create_kern(AF_INET6, SOCK_DGRAM, 254, &sock) == 0);
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	KTEST_ASSERT(skb);
	// 40 bytes is the fixed IPv6 header. Zeroed, it has no flow info until a row sets some.
	u8 *h = skb_put(skb, 40);
	memset(h, 0, 40);
	skb_reset_network_header(skb);
	struct row {
		const char *what;
		u16 rxopt;
		ipv6_packet_state state;
		u8 flow_byte;	// the label's last byte
		bool accepted;
	};
	// The state members are header offsets, of which only zero or nonzero matters here. The first
	// row has both an extension header and a flow label, so it shows that a socket that asked for
	// nothing is turned away whatever the packet holds.
	const row rows[] = {
		{"nothing asked", 0, {.hop = 40}, 1, false},
		{"hop-by-hop asked and present", IPV6_RXOPT_OHOPOPTS, {.hop = 40}, 0, true},
		{"hop-by-hop asked, absent", IPV6_RXOPT_HOPOPTS, {}, 0, false},
		{"flow info asked, label set", IPV6_RXOPT_RXFLOW, {}, 1, true},
		{"flow info asked, none", IPV6_RXOPT_RXFLOW, {}, 0, false},
		{"routing header", IPV6_RXOPT_SRCRT, {.srcrt = 48}, 0, true},
		{"destination options before routing", IPV6_RXOPT_DSTOPTS, {.dst0 = 48}, 0, true},
		{"destination options asked, routing header there", IPV6_RXOPT_ODSTOPTS,
		 {.srcrt = 48}, 0, false},
	};
	ipv6_sock_state *np = inet6_sk(sock->sk);
	for (const row &r : rows) {
		np->rxopt = r.rxopt;
		// The first four bytes hold version, traffic class and flow label, so a 1 here makes the
		// flow label 1.
		h[3] = r.flow_byte;
		if (ipv6_opt_accepted(sock->sk, skb, &r.state) != r.accepted)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s", r.what);
	}
	kfree_skb(skb);
	sock_release(sock);
	inet6_unregister_protosw(&later_entry);
	proto_unregister(&test6_proto);
}

} // namespace kernel
