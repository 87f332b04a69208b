// The IP socket level on a kernel raw socket beside a test link sockt0 with 192.0.2.2/24:
// the option table (values, one-byte forms, lengths), the parsing of a send's control
// messages, the error-queue records and their receive, the router-alert chain and the
// datagram connect with its route refresh.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/socket.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/errqueue.h>
#include <uapi/net/icmp.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <ktest/inet_test_link.h>
#include <ktest/syscall_test_helpers.h>

namespace kernel {

namespace {

// Drives the IP socket level through its kernel entry points, with kernel buffers passed as user
// pointers. Most cases build a sockopt_fixture, which owns a test link and a raw socket, then set
// options and check both the answer and the socket's fields. State carries over within a case, so
// the order of the steps matters: a refused value is checked by reading back the one before it.
// Helpers lay out control buffers, build an ICMP error packet and fill socket addresses, so that
// the cases can also hand in malformed input.
constexpr u32
v4(u8 a, u8 b, u8 c, u8 d)
{
	return cpu_to_be32(u32(a) << 24 | u32(b) << 16 | u32(c) << 8 | d);
}

// The link, its address and one raw socket of protocol.
class sockopt_fixture {
public:
	net_device *dev = nullptr;
	socket *sock = nullptr;
	// Needs the word struct because the member sock above hides the type of that name inside the
	// class.
	struct sock *sk = nullptr;

	// Cannot return an error, so a failure shows as sk left null, which WITH_SOCKOPT_FIXTURE
	// tests. The link may exist even then, and the destructor frees it.
	[[gnu::noinline]] explicit sockopt_fixture(int protocol = IPPROTO_ICMP)
	{
		dev = inet_test_link_up("sockt%d", ether_sink_test_setup, v4(192, 0, 2, 2), 24);
		if (!dev || sock_create_kern(AF_INET, SOCK_RAW, protocol, &sock) < 0) {
			// Keeps the destructor from releasing a socket that was not created.
			sock = nullptr;
			return;
		}
		sk = sock->sk;
	}
	// Undoes the setup in reverse: the socket goes before the link it was used with.
	[[gnu::noinline]] ~sockopt_fixture()
	{
		if (sock)
			sock_release(sock);
		if (dev)
			inet_test_link_free(dev);
	}
	// A copy would release the same socket and link a second time.
	sockopt_fixture(const sockopt_fixture &) = delete;
	sockopt_fixture &operator=(const sockopt_fixture &) = delete;

	int
	set(int name, const void *value, unsigned len, int level = SOL_IP)
	{
		return ip_setsockopt(sk, level, name, kernel_as_user(value), len);
	}

	int
	set_int(int name, int value)
	{
		return set(name, &value, sizeof value);
	}

	// getsockopt with a buffer of len bytes: the result; *got the length written back.
	int
	get(int name, void *buf, int len, int *got)
	{
		*got = len;
		// got goes both ways: it gives the buffer's size and receives the length written.
		return ip_getsockopt(sk, SOL_IP, name, kernel_as_user(buf), kernel_as_user(got));
	}

	// Folds the error and the value into one number, so it suits options whose values are not
	// negative. The odd starting value shows up if a successful call wrote nothing.
	int
	get_int(int name)
	{
		int value = -12345, len;
		const int err = get(name, &value, sizeof value, &len);
		return err ? err : value;
	}
};

// A macro because its return has to leave the test body itself; a function could not end the case.
#define WITH_SOCKOPT_FIXTURE(name, ...)                                                    \
	sockopt_fixture name{__VA_ARGS__};                                                  \
	if (!name.sk) {                                                                    \
		ktest_fail(ktest_self, __FILE__, __LINE__, "no link or socket");           \
		return;                                                                    \
	}

// Ends the case when cond fails (what follows would read through it).
#define SOCKOPT_REQUIRE(cond)                                                              \
	do {                                                                                \
		if (!(cond)) {                                                              \
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s", #cond);            \
			return;                                                             \
		}                                                                           \
	} while (0)

} // namespace

KTEST(ip_sockopt, integer_options_take_their_values_lengths_and_one_byte_forms)
{
	WITH_SOCKOPT_FIXTURE(f);
	struct row {
		const char *what;
		int name;
		int value;
		unsigned len;	// 1: the value as one byte
		int result;
		int reads;	// what getsockopt then answers, or a negative error
	};
	// The rows run in order on one socket, and a refused row expects the value left by the last
	// good one: TTL 0 and TTL 256 both still read 200.
	const row rows[] = {
		{"TTL as one byte", IP_TTL, 65, 1, 0, 65},
		{"TTL 200", IP_TTL, 200, 4, 0, 200},
		{"TTL 0", IP_TTL, 0, 4, -EINVAL, 200},
		{"TTL 256", IP_TTL, 256, 4, -EINVAL, 200},
		{"TTL without a value", IP_TTL, 7, 0, -EINVAL, 200},
		{"TTL -1 restores the default", IP_TTL, -1, 4, 0, 64},
		{"TOS", IP_TOS, 0x10, 4, 0, 0x10},
		{"MTU discovery probe", IP_MTU_DISCOVER, IP_PMTUDISC_PROBE, 4, 0, 3},
		{"MTU discovery 6", IP_MTU_DISCOVER, 6, 4, -EINVAL, 3},
		{"MTU discovery -1", IP_MTU_DISCOVER, -1, 4, -EINVAL, 3},
		{"minimum TTL", IP_MINTTL, 255, 4, 0, 255},
		{"minimum TTL 256", IP_MINTTL, 256, 4, -EINVAL, 255},
		{"minimum TTL without a value", IP_MINTTL, 1, 0, -EINVAL, 255},
		{"multicast TTL -1 means 1", IP_MULTICAST_TTL, -1, 4, 0, 1},
		{"multicast TTL 300", IP_MULTICAST_TTL, 300, 4, -EINVAL, 1},
		{"multicast all 2", IP_MULTICAST_ALL, 2, 4, -EINVAL, 1},
		{"multicast all 0", IP_MULTICAST_ALL, 0, 4, 0, 0},
		{"multicast loop as one byte", IP_MULTICAST_LOOP, 0, 1, 0, 0},
		{"free bind", IP_FREEBIND, 5, 4, 0, 1},
		{"free bind without a value", IP_FREEBIND, 0, 0, -EINVAL, 1},
		{"header included on raw", IP_HDRINCL, 1, 4, 0, 1},
		{"no defragmentation on raw", IP_NODEFRAG, 1, 4, 0, 1},
		{"transparent", IP_TRANSPARENT, 1, 4, 0, 1},
		{"packet information", IP_PKTINFO, 1, 4, 0, 1},
		{"receive TTL as one byte", IP_RECVTTL, 1, 1, 0, 1},
		{"receive TOS", IP_RECVTOS, 1, 4, 0, 1},
		{"receive options", IP_RECVOPTS, 1, 4, 0, 1},
		{"return options", IP_RETOPTS, 1, 4, 0, 1},
		{"original destination", IP_RECVORIGDSTADDR, 1, 4, 0, 1},
		{"receive errors", IP_RECVERR, 1, 4, 0, 1},
		{"set IP_MTU", IP_MTU, 1500, 4, -ENOPROTOOPT, -ENOTCONN},
		{"set IP_PKTOPTIONS", IP_PKTOPTIONS, 1, 4, -ENOPROTOOPT, -ENOPROTOOPT},
		{"unknown name", 99, 1, 4, -ENOPROTOOPT, -ENOPROTOOPT},
	};
	for (const row &r : rows) {
		// The one-byte form needs a separate byte, so that the test does not depend on which end
		// of the int comes first.
		const u8 byte = static_cast<u8>(r.value);
		const int got = r.len == 1 ? f.set(r.name, &byte, 1) : f.set(r.name, &r.value, r.len);
		KTEST_EXPECT_EQ(got, r.result);
		KTEST_EXPECT_EQ(f.get_int(r.name), r.reads);
		// The checks above do not say which row failed, so the comparison is repeated to print its
		// name.
		if (got != r.result || f.get_int(r.name) != r.reads)
			ktest_fail(ktest_self, __FILE__, __LINE__, "row: %s", r.what);
	}
	const inet_sock *inet = inet_sk(f.sk);
	// Compares the whole word, so it also shows that no row set a bit it should not have.
	// IP_PASSSEC has no row and its bit must be absent.
	KTEST_EXPECT_EQ(inet->control_flags, IP_CMSG_PKTINFO | IP_CMSG_TTL | IP_CMSG_TOS |
						     IP_CMSG_RECVOPTS | IP_CMSG_RETOPTS |
						     IP_CMSG_ORIGDSTADDR);
	KTEST_EXPECT_EQ(f.sk->priority, 6u);	// TOS 0x10, low delay: interactive
	// The level is checked before the value is read, and no other layer is asked.
	KTEST_EXPECT_EQ(ip_setsockopt(f.sk, SOL_SOCKET, IP_TTL, kernel_as_user(&rows[0].value), 4),
			-ENOPROTOOPT);
	// The read side answers a foreign level with a different error, and does so with null
	// pointers.
	KTEST_EXPECT_EQ(ip_getsockopt(f.sk, SOL_SOCKET, IP_TTL, user_ptr<void>(), user_ptr<int>()),
			-EOPNOTSUPP);
}

// The buffer is filled with 0xee before the reads that should succeed, so a byte written past the
// returned length would show.
KTEST(ip_sockopt, integer_answers_fit_the_callers_length_and_refuse_a_negative_one)
{
	WITH_SOCKOPT_FIXTURE(f);
	KTEST_EXPECT_EQ(f.set_int(IP_TOS, 0x28), 0);
	u8 buf[8];
	memset(buf, 0xee, sizeof buf);
	int len;
	KTEST_EXPECT_EQ(f.get(IP_TOS, buf, 1, &len), 0);
	KTEST_EXPECT(len == 1 && buf[0] == 0x28 && buf[1] == 0xee);
	memset(buf, 0xee, sizeof buf);
	KTEST_EXPECT_EQ(f.get(IP_TOS, buf, 3, &len), 0);
	// Three bytes cannot hold an int, but 0x28 fits in one byte, so one byte and a length of 1
	// come back.
	KTEST_EXPECT(len == 1 && buf[0] == 0x28 && buf[1] == 0xee);
	memset(buf, 0xee, sizeof buf);
	KTEST_EXPECT_EQ(f.get(IP_TOS, buf, 8, &len), 0);
	// With room for an int, exactly four bytes are written and the length shrinks from 8 to 4.
	KTEST_EXPECT(len == 4 && buf[0] == 0x28 && buf[3] == 0 && buf[4] == 0xee);
	memset(buf, 0xee, sizeof buf);
	KTEST_EXPECT_EQ(f.get(IP_TOS, buf, 0, &len), 0);
	// A length of 0 is no error: nothing is written and the length stays 0.
	KTEST_EXPECT(len == 0 && buf[0] == 0xee);
	KTEST_EXPECT_EQ(f.get(IP_TOS, buf, -1, &len), -EINVAL);
	KTEST_EXPECT_EQ(f.get(IP_TOS, buf, -100000, &len), -EINVAL);
	// The refused call left the caller's length as it was.
	KTEST_EXPECT_EQ(len, -100000);
	// IP_MTU has no answer here because the socket has not been connected.
	KTEST_EXPECT_EQ(f.get(IP_MTU, buf, 4, &len), -ENOTCONN);
}

KTEST(ip_sockopt, options_are_compiled_read_back_in_user_form_and_bounded_to_40_bytes)
{
	WITH_SOCKOPT_FIXTURE(f);
	// Record route with room for one address, then end of list.
	const u8 record_route[8] = {IPOPT_RR, 7, 4, 0, 0, 0, 0, IPOPT_END};
	// The route option is 7 bytes, 3 of head and 4 for one address, and its pointer 4 names the
	// first free byte. The end marker brings the list to 8.
	KTEST_EXPECT_EQ(f.set(IP_OPTIONS, record_route, sizeof record_route), 0);
	u8 back[48] = {};
	int len;
	KTEST_EXPECT_EQ(f.get(IP_OPTIONS, back, sizeof back, &len), 0);
	KTEST_EXPECT(len == 8 && memcmp(back, record_route, 8) == 0);
	// A short buffer gets the first part of the list and its own length back, not an error.
	KTEST_EXPECT_EQ(f.get(IP_OPTIONS, back, 3, &len), 0);
	KTEST_EXPECT_EQ(len, 3);

	u8 long_list[41];
	memset(long_list, IPOPT_NOOP, sizeof long_list);
	KTEST_EXPECT_EQ(f.set(IP_OPTIONS, long_list, 41), -EINVAL);
	// The largest unsigned length must fail on the same bound as 41, before it can size a copy.
	KTEST_EXPECT_EQ(f.set(IP_OPTIONS, long_list, 0xffffffffu), -EINVAL);
	const u8 broken[4] = {IPOPT_RR, 2, 4, 0};	// a route with no room
	KTEST_EXPECT_EQ(f.set(IP_OPTIONS, broken, sizeof broken), -EINVAL);
	KTEST_EXPECT_EQ(f.get(IP_OPTIONS, back, sizeof back, &len), 0);
	KTEST_EXPECT_EQ(len, 8);	// the refused lists changed nothing
	// 40 bytes is the most the header has room for: 60 bytes at its longest, less the fixed 20.
	KTEST_EXPECT_EQ(f.set(IP_OPTIONS, long_list, 40), 0);
	KTEST_EXPECT_EQ(f.get(IP_OPTIONS, back, sizeof back, &len), 0);
	KTEST_EXPECT_EQ(len, 40);
	// An empty list removes the options, and the null pointer is acceptable because no bytes are
	// asked for.
	KTEST_EXPECT_EQ(f.set(IP_OPTIONS, nullptr, 0), 0);
	KTEST_EXPECT_EQ(f.get(IP_OPTIONS, back, sizeof back, &len), 0);
	KTEST_EXPECT_EQ(len, 0);
}

KTEST(ip_sockopt, interface_options_name_existing_devices)
{
	WITH_SOCKOPT_FIXTURE(f);
	const inet_sock *inet = inet_sk(f.sk);
	const u32 local = v4(192, 0, 2, 2);
	KTEST_EXPECT_EQ(f.set(IP_MULTICAST_IF, &local, 4), 0);
	// The four-byte form gives only an address; the device is found through it, and both are
	// stored.
	KTEST_EXPECT(inet->multicast_ifindex == f.dev->ifindex && inet->multicast_source == local);
	u32 source = 0;
	int len;
	KTEST_EXPECT_EQ(f.get(IP_MULTICAST_IF, &source, 4, &len), 0);
	KTEST_EXPECT(len == 4 && source == local);
	const u32 absent = v4(198, 51, 100, 9);
	KTEST_EXPECT_EQ(f.set(IP_MULTICAST_IF, &absent, 4), -EADDRNOTAVAIL);
	// Fails on its length before any lookup, hence a different error from the same address with
	// four bytes.
	KTEST_EXPECT_EQ(f.set(IP_MULTICAST_IF, &absent, 3), -EINVAL);
	const ip_mreqn by_index = {.imr_multiaddr = 0, .imr_address = 0,
				   .imr_ifindex = f.dev->ifindex};
	KTEST_EXPECT_EQ(f.set(IP_MULTICAST_IF, &by_index, sizeof by_index), 0);
	// Choosing by index replaces the source set by the earlier call as well, here with 0.
	KTEST_EXPECT_EQ(inet->multicast_source, 0u);
	// An all-zero request clears the choice instead of looking for a device.
	const ip_mreqn nothing = {};
	KTEST_EXPECT_EQ(f.set(IP_MULTICAST_IF, &nothing, sizeof nothing), 0);
	KTEST_EXPECT_EQ(inet->multicast_ifindex, 0);

	const u32 index_be = cpu_to_be32(static_cast<u32>(f.dev->ifindex));
	KTEST_EXPECT_EQ(f.set(IP_UNICAST_IF, &index_be, 4), 0);
	KTEST_EXPECT_EQ(inet->unicast_ifindex, f.dev->ifindex);
	// The read gives back network byte order too, the same four bytes that were set.
	KTEST_EXPECT_EQ(f.get_int(IP_UNICAST_IF), static_cast<int>(index_be));
	// A value above a byte goes back as int bytes even to a short buffer.
	u8 two[2];
	KTEST_EXPECT_EQ(f.get(IP_UNICAST_IF, two, 2, &len), 0);
	KTEST_EXPECT(len == 2 && memcmp(two, &index_be, 2) == 0);
	// A value that is no device index once its bytes are swapped: index 3 would give 0x3ee, which
	// a little-endian machine reads as 0xee030000, a negative number.
	const u32 host_order = static_cast<u32>(f.dev->ifindex) << 8 | 0xee;
	KTEST_EXPECT_EQ(f.set(IP_UNICAST_IF, &host_order, 4), -EADDRNOTAVAIL);
	KTEST_EXPECT_EQ(f.set(IP_UNICAST_IF, &index_be, 8), -EINVAL);
	// Neither refusal touched the index set earlier.
	KTEST_EXPECT_EQ(inet->unicast_ifindex, f.dev->ifindex);
	const u32 zero = 0;
	KTEST_EXPECT_EQ(f.set(IP_UNICAST_IF, &zero, 4), 0);
	KTEST_EXPECT_EQ(inet->unicast_ifindex, 0);
}

KTEST(ip_sockopt, router_alert_chain_takes_raw_sockets_once_and_delivers_by_protocol)
{
	WITH_SOCKOPT_FIXTURE(f);
	// Taking out a socket that is not in the chain is an error; the same holds after the removal
	// further down.
	KTEST_EXPECT_EQ(f.set_int(IP_ROUTER_ALERT, 0), -ENOBUFS);
	KTEST_EXPECT_EQ(f.set_int(IP_ROUTER_ALERT, 1), 0);
	KTEST_EXPECT_EQ(f.set_int(IP_ROUTER_ALERT, 1), -EADDRINUSE);

	// The socket is an ICMP one and not bound to a device, so the protocol alone decides whether
	// it takes the packet.
	struct row {
		u8 protocol;
		int taken;
	};
	const row rows[] = {{IPPROTO_ICMP, 1}, {IPPROTO_UDP, 0}};
	for (const row &r : rows) {
		sk_buff *skb = alloc_skb(64, GFP_KERNEL);
		SOCKOPT_REQUIRE(skb);
		skb_reset_network_header(skb);
		auto *iph = reinterpret_cast<iphdr *>(skb_put(skb, 28));
		// The zeroed header also means that the packet is not a fragment, so delivery does not go
		// through reassembly.
		memset(iph, 0, 28);
		iph->version = 4;
		iph->ihl = 5;
		iph->protocol = r.protocol;
		skb->dev = f.dev;
		// Delivery normally runs in the receive softirq, so bottom halves are kept off around the
		// direct call.
		local_bh_disable();
		const int taken = ipv4_router_alert_deliver(skb);
		local_bh_enable();
		KTEST_EXPECT_EQ(taken, r.taken);
		// A result of 1 means that the packet was consumed; after 0 it still belongs to the
		// caller.
		if (!taken)
			kfree_skb(skb);
	}
	KTEST_EXPECT_EQ(f.set_int(IP_ROUTER_ALERT, 0), 0);
	KTEST_EXPECT_EQ(f.set_int(IP_ROUTER_ALERT, 0), -ENOBUFS);

	socket *raw_all;
	SOCKOPT_REQUIRE(sock_create_kern(AF_INET, SOCK_RAW, IPPROTO_RAW, &raw_all) == 0);
	// A raw socket of protocol IPPROTO_RAW is refused before the chain is looked at, so there is
	// no entry to remove.
	KTEST_EXPECT_EQ(ip_router_alert_control(raw_all->sk, true, nullptr), -EINVAL);
	sock_release(raw_all);
	// The entry removed above is freed through call_rcu; a grace period passes here before the
	// fixture takes the socket and link down.
	synchronize_rcu();
}

namespace {

// A control buffer of messages laid out one after another.
struct cmsg_buffer {
	alignas(4) u8 bytes[128] = {};
	unsigned used = 0;

	// claimed_len puts a false length in the header, and 0 means the true one. used moves on by
	// the real size either way, so a false claim does not shift what follows. The messages of a
	// case must fit in the 128 bytes, which is not checked here.
	void
	add(int level, int type, const void *data, unsigned len, unsigned claimed_len = 0)
	{
		cmsghdr h = {.cmsg_len = claimed_len ? claimed_len : cmsg_len(len), .cmsg_level = level,
			     .cmsg_type = type};
		memcpy(bytes + used, &h, sizeof h);
		memcpy(bytes + used + sizeof h, data, len);
		used += cmsg_space(len);
	}
};

// Sets every parameter to its unset value first, so nothing remains from an earlier parse.
// controllen replaces the true length when a case wants a shorter buffer. Options returned in
// params->opt are left for the caller to free.
int
parse(cmsg_buffer &b, ipv4_send_params *params, unsigned controllen = 0)
{
	msghdr msg = {};
	msg.msg_control = b.bytes;
	msg.msg_controllen = controllen ? controllen : b.used;
	*params = {.addr = 0, .oif = 0, .opt = nullptr, .tx_flags = 0, .ttl = 0, .tos = -1,
		   .priority = 0};
	return ip_cmsg_parse_send(&init_net, &msg, params, false);
}

} // namespace

KTEST(ip_sockopt, send_control_messages_set_the_parameters_or_refuse_malformed_ones)
{
	const int ttl = 9, tos = 0xb8, huge = 256;
	const u16 short_ttl = 9;
	const in_pktinfo info = {.ipi_ifindex = 3, .ipi_spec_dst = v4(192, 0, 2, 2), .ipi_addr = 0};
	const u8 nop_list[4] = {IPOPT_NOOP, IPOPT_NOOP, IPOPT_NOOP, IPOPT_END};
	ipv4_send_params p;

	cmsg_buffer good;
	good.add(SOL_IP, IP_TTL, &ttl, sizeof ttl);
	good.add(SOL_SOCKET, 99, &ttl, sizeof ttl);	// another layer's: skipped
	good.add(SOL_IP, IP_TOS, &tos, sizeof tos);
	good.add(SOL_IP, IP_PKTINFO, &info, sizeof info);
	good.add(SOL_IP, IP_RETOPTS, nop_list, sizeof nop_list);
	KTEST_EXPECT_EQ(parse(good, &p), 0);
	// The priority follows from the TOS: (0xb8 & 0x1e) >> 1 is 12, and that table slot holds 4.
	KTEST_EXPECT(p.ttl == 9 && p.tos == 0xb8 && p.priority == 4 && p.oif == 3 &&
		     p.addr == info.ipi_spec_dst);
	KTEST_EXPECT(p.opt && p.opt->opt.optlen == 4);
	// The parse allocated this record, and the next call of parse overwrites the pointer to it.
	ip_options_free_record(p.opt);
	// A header takes 12 bytes, so 11 hold no message and the parse succeeds with nothing set.
	KTEST_EXPECT_EQ(parse(good, &p, 11), 0);	// too short for a header: none
	KTEST_EXPECT(p.ttl == 0 && !p.opt);

	struct row {
		const char *what;
		int type;
		const void *data;
		unsigned len;
		unsigned claimed_len;
	};
	// The last two rows lie about a 16-byte message: 11 is less than its 12-byte header, 17 is one
	// byte more than the buffer has.
	const row refused[] = {
		{"a two-byte TTL", IP_TTL, &short_ttl, 2, 0},
		{"TTL 256", IP_TTL, &huge, 4, 0},
		{"TOS 256", IP_TOS, &huge, 4, 0},
		{"packet information one byte short", IP_PKTINFO, &info, 11, 0},
		{"an unknown type", IP_RECVERR, &ttl, 4, 0},
		{"a length below the header", IP_TTL, &ttl, 4, 11},
		{"a length past the buffer", IP_TTL, &ttl, 4, 17},
	};
	for (const row &r : refused) {
		cmsg_buffer b;
		b.add(SOL_IP, r.type, r.data, r.len, r.claimed_len);
		const int got = parse(b, &p);
		KTEST_EXPECT_EQ(got, -EINVAL);
		if (got != -EINVAL)
			ktest_fail(ktest_self, __FILE__, __LINE__, "row: %s", r.what);
	}
	// A bad message behind a good one still fails the send.
	cmsg_buffer tail;
	tail.add(SOL_IP, IP_TTL, &ttl, sizeof ttl);
	// The second message starts at offset 16 of 32 and claims 200 bytes, so the parse meets it
	// only after accepting the first.
	tail.add(SOL_IP, IP_TTL, &ttl, sizeof ttl, 200);
	KTEST_EXPECT_EQ(parse(tail, &p), -EINVAL);
}

namespace {

// A receive's control buffer in kernel memory, as recvmsg hands it down.
struct recv_control {
	alignas(4) u8 bytes[160] = {};
	msghdr msg = {};
	sockaddr_in name = {};
	u8 data[64] = {};
	iovec vec = {};

	recv_control()
	{
		msg.msg_control_user = kernel_as_user(static_cast<void *>(bytes));
		msg.msg_controllen = sizeof bytes;
		msg.msg_name = &name;
		vec.iov_base = kernel_as_user(static_cast<void *>(data));
		vec.iov_len = sizeof data;
		msg.msg_iov = &vec;
		msg.msg_iovlen = 1;
	}

	// The data of the first message of (level, type), or null; *len its length.
	const u8 *
	find(int level, int type, unsigned *len) const
	{
		// msg_controllen counts down as messages are written: two 16-byte messages leave 128 of
		// 160, so 32 are in use.
		const unsigned used = static_cast<unsigned>(sizeof bytes - msg.msg_controllen);
		for (unsigned at = 0; at + sizeof(cmsghdr) <= used;) {
			cmsghdr h;
			memcpy(&h, bytes + at, sizeof h);
			// A length below the header would also keep the walk from moving forward, so the
			// search ends here.
			if (h.cmsg_len < sizeof h)
				return nullptr;
			if (h.cmsg_level == level && h.cmsg_type == type) {
				*len = h.cmsg_len - sizeof h;
				return bytes + at + sizeof h;
			}
			// The next header starts on an aligned offset, which may lie past the end of the data.
			at += cmsg_align(h.cmsg_len);
		}
		return nullptr;
	}
};

// An ICMP port unreachable from 192.0.2.1 quoting a UDP datagram from us to 192.0.2.7:53
// with four payload bytes; data at the ICMP header as ICMP's receive leaves it.
sk_buff *
port_unreachable(net_device *dev)
{
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 16);
	skb_reset_network_header(skb);
	u8 *p = skb_put(skb, 20 + 8 + 20 + 8 + 4);
	memset(p, 0, skb->len);
	auto *outer = reinterpret_cast<iphdr *>(p);
	outer->version = 4;
	outer->ihl = 5;
	outer->ttl = 61;
	outer->protocol = IPPROTO_ICMP;
	outer->saddr = v4(192, 0, 2, 1);
	outer->daddr = v4(192, 0, 2, 2);
	p[20] = ICMP_DEST_UNREACH;
	p[21] = ICMP_PORT_UNREACH;
	auto *quoted = reinterpret_cast<iphdr *>(p + 28);
	quoted->version = 4;
	quoted->ihl = 5;
	quoted->protocol = IPPROTO_UDP;
	quoted->saddr = v4(192, 0, 2, 2);
	quoted->daddr = v4(192, 0, 2, 7);
	// The UDP header names port 0x0035, which is 53, and length 0x000c, which is 12: its own 8
	// bytes and the 4 of the payload.
	memcpy(p + 48, "\x30\x39\x00\x35\x00\x0c\x00\x00ping", 12);
	// Moves data on to the ICMP header while the network header stays at the outer one, whose
	// source and TTL the error record reports.
	skb_pull(skb, 20);
	skb_reset_transport_header(skb);
	skb->dev = dev;
	return skb;
}

} // namespace

KTEST(ip_sockopt, error_queue_records_report_the_error_its_peer_and_the_offender)
{
	WITH_SOCKOPT_FIXTURE(f);
	inet_sock *inet = inet_sk(f.sk);
	// Without IP_RECVERR a local error is not kept.
	ip_queue_local_error(f.sk, EMSGSIZE, v4(192, 0, 2, 7), cpu_to_be16(53), 1480);
	KTEST_EXPECT(skb_queue_empty(&f.sk->error_queue));
	KTEST_EXPECT_EQ(f.set_int(IP_RECVERR, 1), 0);
	ip_queue_local_error(f.sk, EMSGSIZE, v4(192, 0, 2, 7), cpu_to_be16(53), 1480);

	sk_buff *icmp = port_unreachable(f.dev);
	SOCKOPT_REQUIRE(icmp);
	local_bh_disable();
	// data is at the ICMP header, so the last argument skips it, the quoted IP header and the
	// quoted UDP header to reach the four payload bytes.
	ip_queue_icmp_error(f.sk, icmp, ECONNREFUSED, cpu_to_be16(53), 0, icmp->data + 8 + 20 + 8);
	local_bh_enable();
	// The queued record has to stand without this packet, as it is read only after the packet is
	// gone.
	kfree_skb(icmp);
	// Queueing alone does not set the socket's error; reading the first record does, further down.
	KTEST_EXPECT_EQ(f.sk->err, 0);

	{
		recv_control r;
		int addr_len = 0;
		// Records come out oldest first. A local error carries no datagram, so 0 bytes are
		// returned, yet the address and control message are filled in.
		KTEST_EXPECT_EQ(ip_read_error_queue(f.sk, &r.msg, sizeof r.data, &addr_len), 0);
		KTEST_EXPECT(r.msg.msg_flags & MSG_ERRQUEUE);
		KTEST_EXPECT(addr_len == 16 && r.name.sin_family == AF_INET &&
			     r.name.sin_port == cpu_to_be16(53));
		u32 peer;
		memcpy(&peer, r.name.sin_addr, 4);
		KTEST_EXPECT_EQ(peer, v4(192, 0, 2, 7));
		unsigned len = 0;
		const u8 *got = r.find(SOL_IP, IP_RECVERR, &len);
		SOCKOPT_REQUIRE(got && len == sizeof(ip_recverr_data));
		ip_recverr_data data;
		memcpy(&data, got, sizeof data);
		// ee_info brings back the 1480 passed when queueing, and a local error has no offender,
		// which the unspecified family says.
		KTEST_EXPECT(data.ee.ee_errno == EMSGSIZE && data.ee.ee_origin == SO_EE_ORIGIN_LOCAL &&
			     data.ee.ee_info == 1480 && data.offender.sin_family == AF_UNSPEC);
		// The next record's errno is now the socket's error.
		KTEST_EXPECT_EQ(f.sk->err, ECONNREFUSED);
	}
	// Written directly to leave only the TTL requested, so the second record must carry that
	// message besides its error.
	inet->control_flags = IP_CMSG_TTL;
	{
		recv_control r;
		int addr_len = 0;
		// Two bytes are asked for and four are queued: the call returns 2, flags the truncation
		// and leaves the third byte alone.
		KTEST_EXPECT_EQ(ip_read_error_queue(f.sk, &r.msg, 2, &addr_len), 2);
		KTEST_EXPECT(r.msg.msg_flags & MSG_TRUNC);
		KTEST_EXPECT(r.data[0] == 'p' && r.data[1] == 'i' && r.data[2] == 0);
		u32 peer;
		memcpy(&peer, r.name.sin_addr, 4);
		KTEST_EXPECT(peer == v4(192, 0, 2, 7) && r.name.sin_port == cpu_to_be16(53));
		unsigned len = 0;
		const u8 *got = r.find(SOL_IP, IP_RECVERR, &len);
		SOCKOPT_REQUIRE(got && len == sizeof(ip_recverr_data));
		ip_recverr_data data;
		memcpy(&data, got, sizeof data);
		u32 offender;
		memcpy(&offender, data.offender.sin_addr, 4);
		KTEST_EXPECT(data.ee.ee_errno == ECONNREFUSED &&
			     data.ee.ee_origin == SO_EE_ORIGIN_ICMP && data.ee.ee_type == 3 &&
			     data.ee.ee_code == 3 && data.offender.sin_family == AF_INET &&
			     offender == v4(192, 0, 2, 1) && data.offender.sin_port == 0);
		const u8 *ttl = r.find(SOL_IP, IP_TTL, &len);
		int ttl_value = 0;
		if (ttl)
			memcpy(&ttl_value, ttl, 4);
		// 61 is the TTL of the outer header; the quoted one was left at 0.
		KTEST_EXPECT(ttl && ttl_value == 61);
		// That was the last record, so no pending error remains.
		KTEST_EXPECT_EQ(f.sk->err, 0);
	}
	recv_control empty;
	int addr_len = 0;
	KTEST_EXPECT_EQ(ip_read_error_queue(f.sk, &empty.msg, 8, &addr_len), -EAGAIN);
	// Turning IP_RECVERR off empties the queue.
	ip_queue_local_error(f.sk, EMSGSIZE, v4(192, 0, 2, 7), 0, 576);
	KTEST_EXPECT(!skb_queue_empty(&f.sk->error_queue));
	KTEST_EXPECT_EQ(f.set_int(IP_RECVERR, 0), 0);
	KTEST_EXPECT(skb_queue_empty(&f.sk->error_queue));
	// Both ways out of the queue, reading and purging, have given back the receive memory charged
	// to the socket.
	KTEST_EXPECT_EQ(atomic_read(&f.sk->rmem_alloc), 0);
}

namespace {

// len is what the connect is told, not what is filled in, so a case can claim an address that is
// too short.
int
connect_to(sock *sk, u16 family, u32 addr, u16 port, int len = sizeof(sockaddr_in))
{
	sockaddr_in sin = {};
	sin.sin_family = family;
	sin.sin_port = cpu_to_be16(port);
	memcpy(sin.sin_addr, &addr, 4);
	return ip4_datagram_connect(sk, &sin, len);
}

} // namespace

KTEST(ip_sockopt, datagram_connect_fixes_peer_source_and_route_and_refreshes_stale_routes)
{
	WITH_SOCKOPT_FIXTURE(f);
	sock *sk = f.sk;
	KTEST_EXPECT_EQ(connect_to(sk, AF_INET, v4(192, 0, 2, 7), 53), 0);
	KTEST_EXPECT(sk->common.daddr == v4(192, 0, 2, 7) && sk->common.dport == cpu_to_be16(53));
	// The socket was not bound to an address, so the connect took the link's own as the source.
	KTEST_EXPECT(sk->common.rcv_saddr == v4(192, 0, 2, 2) &&
		     inet_sk(sk)->source_addr == v4(192, 0, 2, 2));
	KTEST_EXPECT_EQ(sk->common.state, 1);
	SOCKOPT_REQUIRE(sk->dst_cache);
	// The answer comes from the kept route, which is why the same read fails on an unconnected
	// socket.
	KTEST_EXPECT_EQ(f.get_int(IP_MTU), 1500);

	// Refusals keep the peer; the kept route is gone.
	const u64 no_routes = net_ipv4_mib(&init_net)->ip[IPSTATS_MIB_OUTNOROUTES];
	KTEST_EXPECT_EQ(connect_to(sk, AF_INET, v4(203, 0, 113, 1), 53), -ENETUNREACH);
	KTEST_EXPECT_EQ(net_ipv4_mib(&init_net)->ip[IPSTATS_MIB_OUTNOROUTES], no_routes + 1);
	KTEST_EXPECT_EQ(connect_to(sk, AF_INET, v4(192, 0, 2, 255), 53), -EACCES);
	KTEST_EXPECT_EQ(connect_to(sk, AF_INET6, v4(192, 0, 2, 8), 53), -EAFNOSUPPORT);
	// A sockaddr_in is 16 bytes, so 15 is one too few.
	KTEST_EXPECT_EQ(connect_to(sk, AF_INET, v4(192, 0, 2, 8), 53, 15), -EINVAL);
	KTEST_EXPECT(sk->common.daddr == v4(192, 0, 2, 7) && sk->common.dport == cpu_to_be16(53));
	KTEST_EXPECT(!sk->dst_cache);
	sock_set_flag(sk, SOCK_BROADCAST);
	KTEST_EXPECT_EQ(connect_to(sk, AF_INET, v4(192, 0, 2, 255), 53), 0);
	sock_reset_flag(sk, SOCK_BROADCAST);

	// A route made stale is replaced when the lock is released.
	KTEST_EXPECT_EQ(connect_to(sk, AF_INET, v4(192, 0, 2, 7), 53), 0);
	const dst *before = sk->dst_cache;
	// With a route that is still good the callback must change nothing, so the pointer stays the
	// same.
	ip4_datagram_release_cb(sk);
	KTEST_EXPECT(sk->dst_cache == before);
	// Makes the kept route stale without touching the socket, which still points at it until the
	// callback runs.
	ipv4_route_cache_flush(&init_net);
	ip4_datagram_release_cb(sk);
	// before may point to a freed route by now; it is only compared, not read through.
	KTEST_EXPECT(sk->dst_cache && sk->dst_cache != before);
	// A route may be marked obsolete and still be good, so the failure is only one that its own
	// check also rejects.
	KTEST_EXPECT(sk->dst_cache && !(sk->dst_cache->obsolete &&
					  !sk->dst_cache->ops->check(sk->dst_cache, 0)));
}

} // namespace kernel
