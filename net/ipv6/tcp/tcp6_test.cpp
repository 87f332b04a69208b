// TCP over IPv6 on hand-made buffers: the header checks of the protocol handler with their
// counters, and the SYN cookie's MSS table, its check and its two-minute life.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/sock.h>
#include <uapi/fs/fcntl.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/in.h>

#include "tcp6_internal.h"
#include "tcp6_test_peer.h"

namespace kernel {

namespace {

// Exercises TCP over IPv6 at three depths. Hand-built segments go straight into tcp6_receive, the
// cookie functions run on bare headers with no sock at all, and the later cases use real sockets,
// either across a test link with a scripted peer or through bind and connect calls alone. The
// counters and the syncookie setting belong to init_net and outlive each case, so the cases
// compare differences against a snapshot and the listener puts the setting back.
constexpr in6_addr
test_addr(u8 last)
{
	in6_addr a{};
	a.s6_addr[0] = 0x20;
	a.s6_addr[1] = 0x01;
	a.s6_addr[2] = 0x0d;
	a.s6_addr[3] = 0xb8;
	a.s6_addr[15] = last;
	return a;
}

constexpr in6_addr peer = test_addr(1), own = test_addr(2);

// The defaults describe a sound bare SYN; a case changes just the field it wants wrong.
struct segment6_spec {
	u8 flags = TCPHDR_SYN;
	u32 seq = 1000;
	// Written into the header only: the segment stays 20 bytes long, so 15 claims 60 bytes that
	// are not there.
	int doff_words = 5;
	bool good_checksum = true;
};

// A received IPv6/TCP segment as the protocol handler gets it: data at the TCP header.
sk_buff *
segment6_build(const segment6_spec &s)
{
	const unsigned tcp_len = sizeof(tcphdr);
	sk_buff *skb = alloc_skb(64 + sizeof(ipv6hdr) + tcp_len, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 64);
	// The order matters: the network header is recorded while data points at the IPv6 header, then
	// the pull moves data past it, and only then is the transport header recorded. The pull leaves
	// the length at 0, so the next skb_put starts exactly at data.
	skb_reset_network_header(skb);
	auto *ip6h = reinterpret_cast<ipv6hdr *>(skb_put(skb, sizeof(ipv6hdr)));
	memset(ip6h, 0, sizeof(*ip6h));
	ip6h->version = 6;
	ip6h->payload_len = cpu_to_be16(u16(tcp_len));
	ip6h->nexthdr = IPPROTO_TCP;
	ip6h->hop_limit = 64;
	ip6h->saddr = peer;
	ip6h->daddr = own;
	skb_pull(skb, sizeof(ipv6hdr));
	skb_reset_transport_header(skb);
	auto *th = reinterpret_cast<tcphdr *>(skb_put(skb, tcp_len));
	memset(th, 0, tcp_len);
	th->source = cpu_to_be16(40000);
	th->dest = cpu_to_be16(9);	// nobody listens
	th->seq = cpu_to_be32(s.seq);
	// The data offset takes the top four bits and the flags the low ones: 5 words with SYN give
	// 0x5002, 15 words 0xf002.
	th->off_flags = cpu_to_be16(u16((unsigned(s.doff_words) << 12) | s.flags));
	th->window = cpu_to_be16(8192);
	// Summed last, over the finished header with its check field still zero from the memset.
	th->check = csum_ipv6_magic(&peer, &own, tcp_len, IPPROTO_TCP, csum_partial(th, tcp_len, 0));
	if (!s.good_checksum)
		th->check = u16(th->check ^ 0x0101);
	memset(skb->control_block, 0, sizeof(skb->control_block));
	skb->packet_type = PACKET_HOST;
	// No device has vouched for the checksum, so the handler has to verify it itself.
	skb->ip_summed = CSUM_NONE;
	skb->protocol = cpu_to_be16(0x86dd);
	return skb;
}

// in_errs and csum_errs are the expected increases of the counters, not their values.
struct receive6_case {
	const char *what;
	int doff_words;
	bool good_checksum;
	unsigned in_errs;
	unsigned csum_errs;
};

// An offset of 4 words is 16 bytes, less than the 20-byte minimum, and counts as an error. One
// past the end is dropped without an error count, and a bad checksum counts in both counters.
const receive6_case receive6_cases[] = {
	{"data offset below 5", 4, true, 1, 0},
	{"data offset past the segment", 15, true, 0, 0},
	{"bad checksum on a short segment", 5, false, 1, 1},
	{"sound segment for no sock and no local route", 5, true, 0, 0},
};

} // namespace

KTEST(tcp6, receive_drops_malformed_headers_before_any_lookup_and_counts_them)
{
	ipv4_mib *mib = net_ipv4_mib(&init_net);
	for (const receive6_case &c : receive6_cases) {
		segment6_spec s;
		s.doff_words = c.doff_words;
		s.good_checksum = c.good_checksum;
		sk_buff *skb = segment6_build(s);
		KTEST_ASSERT(skb != nullptr);
		const u32 in_segs = mib->tcp[TCP_MIB_INSEGS];
		const u32 in_errs = mib->tcp[TCP_MIB_INERRS];
		const u32 csum_errs = mib->tcp[TCP_MIB_CSUMERRORS];
		const u32 rsts = mib->tcp[TCP_MIB_OUTRSTS];
		// Receive normally runs in softirq context; switching bottom halves off gives the handler
		// the same conditions.
		local_bh_disable();
		// The result is 0 for dropped and sound segments alike, so the counters have to tell the
		// cases apart. The buffer belongs to the handler from here on and is not freed by the
		// test.
		KTEST_EXPECT_EQ(tcp6_receive(skb), 0);
		local_bh_enable();
		// Even a malformed segment counts as received, and no row may provoke a reset, not even
		// the sound one that finds no sock.
		const bool ok = mib->tcp[TCP_MIB_INSEGS] - in_segs == 1 &&
				mib->tcp[TCP_MIB_INERRS] - in_errs == c.in_errs &&
				mib->tcp[TCP_MIB_CSUMERRORS] - csum_errs == c.csum_errs &&
				mib->tcp[TCP_MIB_OUTRSTS] == rsts;
		if (!ok)
			printk(KERN_ERR "tcp6: receive case \"%s\" failed\n", c.what);
		KTEST_EXPECT(ok);
	}
}

KTEST(tcp6, cookies_carry_the_table_mss_at_or_below_the_peers_and_check_only_their_own)
{
	// The rows sit around the table's steps: 1400 falls to 1220, 1460 to 1440, 9000 to 8940. A
	// peer below the smallest entry still gets that entry, as 536 and 1219 show.
	struct {
		u16 peer_mss;
		u16 table_mss;
	} const rows[] = {{536, 1220}, {1219, 1220}, {1400, 1220}, {1420, 1420}, {1440, 1440},
			  {1460, 1440}, {8940, 8940}, {9000, 8940}};
	ipv6hdr ip6h = {};
	ip6h.saddr = peer;
	ip6h.daddr = own;
	for (const auto &row : rows) {
		tcphdr syn = {};
		syn.source = cpu_to_be16(40000);
		syn.dest = cpu_to_be16(80);
		syn.seq = cpu_to_be32(0x12345678);
		// Goes in as the peer's MSS and comes back as the table's.
		u16 mss = row.peer_mss;
		const u32 cookie = __cookie_v6_init_sequence(&ip6h, &syn, &mss);
		KTEST_EXPECT_EQ(mss, row.table_mss);
		// The final ACK: the peer's sequence moved past its SYN.
		tcphdr ack = syn;
		ack.seq = cpu_to_be32(0x12345679);
		KTEST_EXPECT_EQ(__cookie_v6_check(&ip6h, &ack, cookie), row.table_mss);
		// Another port, another peer address, or a changed cookie is no cookie of ours.
		tcphdr other = ack;
		other.source = cpu_to_be16(40001);
		KTEST_EXPECT_EQ(__cookie_v6_check(&ip6h, &other, cookie), 0);
		ipv6hdr elsewhere = ip6h;
		elsewhere.saddr.s6_addr[15] = 3;
		KTEST_EXPECT_EQ(__cookie_v6_check(&elsewhere, &ack, cookie), 0);
		// One flipped bit must be enough to refuse the cookie. The check answers 0 for a refusal,
		// which is no MSS in the table.
		KTEST_EXPECT_EQ(__cookie_v6_check(&ip6h, &ack, cookie ^ 0x00800000), 0);
	}
}

namespace {

u32
ext(net_ext_stat field)
{
	return net_ipv4_mib(&init_net)->ext[field];
}

// A listener on [::]:port that answers every SYN with a cookie, on the ICMPv6 cases' link.
struct cookie6_listener {
	// Declared first and so destroyed last: the destructor's body releases the listener while the
	// link still exists.
	icmp6_test::icmp6_fixture f;
	socket *ls = nullptr;
	// Read before the constructor's body runs, so the destructor restores the right value even
	// after an early return.
	int saved = init_net.ipv4.sysctl_tcp_syncookies;
	u16 port;
	// True only once bind and listen have both succeeded; a case must assert it before sending
	// anything.
	bool up = false;

	explicit cookie6_listener(u16 p) : port(p)
	{
		if (!f.ok || sock_create_kern(AF_INET6, SOCK_STREAM, IPPROTO_TCP, &ls))
			return;
		sockaddr_in6 a = {};
		a.sin6_family = AF_INET6;
		a.sin6_port = cpu_to_be16(port);
		// With 2 a cookie is sent without waiting for the queue to fill, so one SYN is enough.
		init_net.ipv4.sysctl_tcp_syncookies = 2;
		up = !kernel_bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) &&
		     !kernel_listen(ls, 4);
	}
	~cookie6_listener()
	{
		init_net.ipv4.sysctl_tcp_syncookies = saved;
		if (ls)
			sock_release(ls);
		// Waits for receive paths that may still be looking at the released listener before the
		// link goes.
		synchronize_rcu();
	}
	// The SYN-ACK's sequence (the cookie) and MSS option for a SYN from sport advertising mss.
	u32 syn(u16 sport, u32 seq, u16 *mss_out)
	{
		// Clears the capture, so that an earlier SYN-ACK cannot pass for the answer to this SYN.
		icmp6_test::out = {};
		sk_buff *skb = tcp6_test::peer_segment(&f, sport, port, seq, 0, TCPHDR_SYN, 0, 5, 0);
		f.receive(skb);
		// The MSS option comes first after 40 bytes of IPv6 and 20 of TCP header: kind and length
		// at 60 and 61, value at 62 and 63. Hence the need for 64 bytes.
		const tcp6_test::last_sent s = tcp6_test::sent_now();
		*mss_out = icmp6_test::out.len >= 64 ? u16(icmp6_test::out.bytes[62] << 8 |
							   icmp6_test::out.bytes[63])
						     : 0;
		// 0 stands for no proper SYN-ACK, so callers assert a nonzero cookie before using it.
		return s.flags == (TCPHDR_SYN | TCPHDR_ACK) && s.ack == seq + 1 ? s.seq : 0;
	}
	// Takes the cookie itself and acknowledges cookie + 1, because the SYN-ACK uses up one
	// sequence number. The caller has already moved seq past its own SYN, as in 501 after 500.
	void ack(u16 sport, u32 seq, u32 cookie, u8 flags = TCPHDR_ACK)
	{
		f.receive(tcp6_test::peer_segment(&f, sport, port, seq, cookie + 1, flags, 0, 6, 0));
	}
	// Non-blocking, so an empty queue gives null at once instead of hanging the test. The caller
	// must release the socket it gets.
	socket *accept()
	{
		socket *child = nullptr;
		return kernel_accept(ls, &child, O_NONBLOCK) == 0 ? child : nullptr;
	}
};

} // namespace

KTEST(tcp6, a_cookie_ack_makes_the_child_unless_reset_or_late)
{
	cookie6_listener l(5201);
	KTEST_ASSERT(l.up);
	u16 mss = 0;
	const u32 sent = ext(NET_EXT_TCP_SYNCOOKIES_SENT);
	const u32 recv = ext(NET_EXT_TCP_SYNCOOKIES_RECV);
	const u32 failed = ext(NET_EXT_TCP_SYNCOOKIES_FAILED);
	// The peer advertised 1428 (the SYN's option): the cookie keeps the table's 1420, while
	// the SYN-ACK offers the link's own.
	u32 cookie = l.syn(46000, 500, &mss);
	KTEST_ASSERT(cookie != 0);
	KTEST_EXPECT_EQ(mss, 1440);
	KTEST_EXPECT_EQ(ext(NET_EXT_TCP_SYNCOOKIES_SENT), sent + 1);
	// A reset carrying the cookie is no answer and is not counted.
	l.ack(46000, 501, cookie, TCPHDR_ACK | TCPHDR_RST);
	KTEST_EXPECT(l.accept() == nullptr);
	KTEST_EXPECT_EQ(ext(NET_EXT_TCP_SYNCOOKIES_FAILED), failed);
	// The same cookie without the reset flag must still work: the reset neither made a child nor
	// spoiled the cookie.
	l.ack(46000, 501, cookie);
	socket *child = l.accept();
	KTEST_ASSERT(child != nullptr);
	KTEST_EXPECT_EQ(ext(NET_EXT_TCP_SYNCOOKIES_RECV), recv + 1);
	KTEST_EXPECT_EQ(int(child->sk->common.family), AF_INET6);
	KTEST_EXPECT(ipv6_addr_equal(sk_v6_daddr(&child->sk->common), &icmp6_test::peer_addr));
	// The advertised 1428 lies between the entries 1420 and 1440, so 1420 is what the cookie could
	// carry back to the child.
	KTEST_EXPECT_EQ(tcp_sk(child->sk)->peer_opts.mss_cap, 1420);
	sock_release(child);
	// A sound cookie answered 4 s after the listener's last overflow is refused.
	cookie = l.syn(46001, 700, &mss);
	KTEST_ASSERT(cookie != 0);
	msleep(4000);
	l.ack(46001, 701, cookie);
	KTEST_EXPECT(l.accept() == nullptr);
	// Counted from the snapshot at the start, so this also shows that the reset never raised the
	// counter.
	KTEST_EXPECT_EQ(ext(NET_EXT_TCP_SYNCOOKIES_FAILED), failed + 1);
}

namespace {

sockaddr_in6
sin6(const in6_addr &addr, u16 port, u32 scope = 0)
{
	sockaddr_in6 a = {};
	a.sin6_family = AF_INET6;
	a.sin6_port = cpu_to_be16(port);
	memcpy(a.sin6_addr, &addr, 16);
	a.sin6_scope_id = scope;
	return a;
}

// len and family are passed on as given, so a row can describe a malformed address; the buffer
// behind it is always a full sockaddr_in6.
struct connect_case {
	const char *what;
	in6_addr addr;
	int len;
	u16 family;
	int v6only;
	int err;
};

// Sets groups 0, 5, 6 and 7 and leaves the rest zero: words(0, 0xffff, 0x7f00, 1) is
// ::ffff:127.0.0.1.
constexpr in6_addr
words(u16 w0, u16 w5, u16 w6, u16 w7)
{
	in6_addr a{};
	a.s6_addr[0] = u8(w0 >> 8);
	a.s6_addr[1] = u8(w0);
	a.s6_addr[10] = u8(w5 >> 8);
	a.s6_addr[11] = u8(w5);
	a.s6_addr[12] = u8(w6 >> 8);
	a.s6_addr[13] = u8(w6);
	a.s6_addr[14] = u8(w7 >> 8);
	a.s6_addr[15] = u8(w7);
	return a;
}

// 24 bytes is a sockaddr_in6 without its 4-byte scope id, so 23 is the longest length that must
// fail.
const connect_case connect_cases[] = {
	{"an address shorter than 24 bytes", peer, 23, AF_INET6, 0, -EINVAL},
	{"another family", peer, 28, AF_INET, 0, -EAFNOSUPPORT},
	{"a multicast destination", words(0xff02, 0, 0, 1), 28, AF_INET6, 0, -ENETUNREACH},
	{"link-local without a scope id", words(0xfe80, 0, 0, 1), 28, AF_INET6, 0, -EINVAL},
	{"v4-mapped on an IPv6-only socket", words(0, 0xffff, 0x7f00, 1), 28, AF_INET6, 1,
	 -ENETUNREACH},
};

} // namespace

KTEST(tcp6, connect_refuses_what_it_cannot_reach_with_the_errno_of_each)
{
	for (const connect_case &c : connect_cases) {
		socket *s = nullptr;
		KTEST_ASSERT(sock_create_kern(AF_INET6, SOCK_STREAM, IPPROTO_TCP, &s) == 0);
		// Set in both directions, so the rows do not depend on the default.
		KTEST_EXPECT_EQ(kernel_setsockopt(s, SOL_IPV6, IPV6_V6ONLY, &c.v6only, sizeof c.v6only),
				0);
		sockaddr_in6 a = sin6(c.addr, 80);
		// sin6 always writes AF_INET6, so the row's family has to go in afterwards.
		a.sin6_family = c.family;
		const int err = kernel_connect(s, reinterpret_cast<sockaddr *>(&a), c.len, 0);
		if (err != c.err)
			printk(KERN_ERR "tcp6: connect case \"%s\": %d\n", c.what, err);
		KTEST_EXPECT_EQ(err, c.err);
		sock_release(s);
	}
}

KTEST(tcp6, a_listeners_port_is_refused_to_overlapping_binds_even_with_address_reuse)
{
	const in6_addr any = {};
	struct {
		const char *what;
		in6_addr first, second;
		int err;
	} const rows[] = {
		{"[::] then [::]", any, any, -EADDRINUSE},
		{"[::] then an address", any, own, -EADDRINUSE},
		{"an address then the same", own, own, -EADDRINUSE},
		{"two different addresses", own, peer, 0},
	};
	// Each row gets its own port, so sockets of an earlier row cannot cause a conflict.
	u16 port = 5301;
	for (const auto &row : rows) {
		socket *a = nullptr, *b = nullptr;
		KTEST_ASSERT(sock_create_kern(AF_INET6, SOCK_STREAM, IPPROTO_TCP, &a) == 0);
		KTEST_ASSERT(sock_create_kern(AF_INET6, SOCK_STREAM, IPPROTO_TCP, &b) == 0);
		const int one = 1;
		// Binding needs the addresses to be ours only for a non-local bind.
		(void)kernel_setsockopt(a, SOL_IP, IP_FREEBIND, &one, sizeof one);
		(void)kernel_setsockopt(b, SOL_IP, IP_FREEBIND, &one, sizeof one);
		(void)kernel_setsockopt(a, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
		(void)kernel_setsockopt(b, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
		sockaddr_in6 first = sin6(row.first, port), second = sin6(row.second, port);
		KTEST_EXPECT_EQ(kernel_bind(a, reinterpret_cast<sockaddr *>(&first), sizeof first), 0);
		// Must come before the second bind: with reuse set on both sockets, it is the listening
		// state that makes the port exclusive.
		KTEST_EXPECT_EQ(kernel_listen(a, 4), 0);
		const int err = kernel_bind(b, reinterpret_cast<sockaddr *>(&second), sizeof second);
		if (err != row.err)
			printk(KERN_ERR "tcp6: bind case \"%s\": %d\n", row.what, err);
		KTEST_EXPECT_EQ(err, row.err);
		sock_release(b);
		sock_release(a);
		port++;
	}
}

} // namespace kernel
