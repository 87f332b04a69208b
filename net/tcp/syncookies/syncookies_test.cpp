// SYN cookies from the inside: the cookie value against an independent SHA-1 computation
// for fixed secrets, the MSS table and the two-minute life, the options carried in the
// time stamp, and whole handshakes on a listener through the receive core (the child a
// cookie makes, wrong and late answers, one two minutes of virtual time late, and a full
// SYN table under each setting).
#include <kernel/ktest.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/printk/printk.h>
#include <kernel/time/timer.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/ip.h>
#include <uapi/net/socket.h>

#include "syncookie_test_rig.h"
#include "syncookies_internal.h"

namespace kernel {

namespace {

// 192.0.2.1:40000 to 192.0.2.2:5002 as the headers hold them.
syncookie_tuple
test_tuple()
{
	return {cpu_to_be32(0xc0000201), cpu_to_be32(0xc0000202), cpu_to_be16(40000),
		cpu_to_be16(5002)};
}

// Secrets of a fixed pattern in place of the random ones while it lives.
struct fixed_secrets {
	u32 words[2][syncookie_secret_words];

	fixed_secrets()
	{
		for (unsigned c = 0; c < 2; c++)
			for (unsigned i = 0; i < syncookie_secret_words; i++)
				words[c][i] = 0x01234567u * (i + 1) + c * 0x9e3779b9u;
		syncookie_secrets_swap(words);
	}
	~fixed_secrets() { syncookie_secrets_swap(words); }
};

struct value_case {
	u32 sseq;
	u32 count;
	unsigned index;
	u32 cookie;
};

// Worked out on the host with a separate SHA-1 over the same words.
const value_case value_cases[] = {
	{1000, 0, 0, 0xa381ce69},
	{0xfffffff0, 7, 3, 0xaa2bdee3},
	{123456789, 255, 1, 0xa9465023},
	{0, 256, 2, 0xa30dee23},	// the minute byte wraps
	{0x80000000, 1000, 3, 0x0b26f86c},
};

} // namespace

KTEST(tcp_syncookies, cookie_values_for_fixed_secrets_match_an_independent_sha1)
{
	fixed_secrets fixed;
	const syncookie_tuple t = test_tuple();
	KTEST_EXPECT_EQ(syncookie_hash(t, 0, 0), 0xa2d53ec5u);
	for (const value_case &c : value_cases) {
		const u32 got = syncookie_value(t, c.sseq, c.count, c.index);
		if (got != c.cookie)
			printk(KERN_ERR "tcp_syncookies: cookie for %u at minute %u is %08x\n", c.sseq,
			       c.count, got);
		KTEST_EXPECT_EQ(got, c.cookie);
	}
}

namespace {

struct mss_case {
	u16 syn_mss;
	u16 carried;
};

const mss_case mss_cases[] = {
	{1400, 1300}, {536, 536}, {500, 536}, {1299, 536}, {1300, 1300},
	{1439, 1300}, {1440, 1440}, {1460, 1460}, {9000, 1460},
};

struct headers {
	iphdr ip;
	tcphdr tcp;
};

headers
headers_of(const syncookie_tuple &t, u32 seq)
{
	headers h = {};
	h.ip.saddr = t.saddr;
	h.ip.daddr = t.daddr;
	h.tcp.source = t.sport;
	h.tcp.dest = t.dport;
	h.tcp.seq = cpu_to_be32(seq);
	return h;
}

} // namespace

KTEST(tcp_syncookies, cookies_carry_the_mss_table_index_and_live_two_minutes)
{
	const syncookie_tuple t = test_tuple();
	for (const mss_case &c : mss_cases) {
		headers syn = headers_of(t, 77000);
		u16 mss = c.syn_mss;
		const u32 cookie = __cookie_v4_init_sequence(&syn.ip, &syn.tcp, &mss);
		headers ack = headers_of(t, 77001);
		const u16 back = __cookie_v4_check(&ack.ip, &ack.tcp, cookie);
		headers moved = headers_of(t, 77001 + 1000);
		headers other_port = ack;
		other_port.tcp.source = cpu_to_be16(40001);
		const bool ok = mss == c.carried && back == c.carried &&
				!__cookie_v4_check(&moved.ip, &moved.tcp, cookie) &&
				!__cookie_v4_check(&other_port.ip, &other_port.tcp, cookie) &&
				!__cookie_v4_check(&ack.ip, &ack.tcp, cookie + 0x00800000);
		if (!ok)
			printk(KERN_ERR "tcp_syncookies: MSS %u carried as %u, read back %u\n", c.syn_mss,
			       mss, back);
		KTEST_EXPECT(ok);
	}
	// Made in minute m: good in m and m + 1, not in m + 2 nor before m; across the wrap of
	// the minute byte too.
	const u32 minutes[] = {100, 255, 0xffffffff};
	for (u32 made : minutes) {
		const u32 cookie = syncookie_value(t, 5, made, 2);
		KTEST_EXPECT_EQ(syncookie_value_mss(t, cookie, 5, made), 1440);
		KTEST_EXPECT_EQ(syncookie_value_mss(t, cookie, 5, made + 1), 1440);
		KTEST_EXPECT_EQ(syncookie_value_mss(t, cookie, 5, made + 2), 0);
		KTEST_EXPECT_EQ(syncookie_value_mss(t, cookie, 5, made - 1), 0);
	}
}

namespace {

struct stamp_case {
	u32 now;
	u32 options;
	u32 stamp;
};

const stamp_case stamp_cases[] = {
	{0x1020, 0x17, 0x1017},		// fits below the clock
	{0x1000, 0x17, 0x0fd7},		// would run ahead: one block back
	{0x103f, 0x3f, 0x103f},
	{5, 0x1f, 0xffffffdf},		// back across the wrap
};

struct echo_case {
	const char *what;
	bool ts_seen;
	u32 ecr_low;
	int timestamps, sack, wscale, ecn;	// settings
	bool accepted;
	u16 sack_on;
	u16 wscale_on;
	u16 snd_scale;
	bool ecn_ok;
};

const echo_case echo_cases[] = {
	{"no time stamp: no options", false, 0, 1, 1, 1, 2, true, 0, 0, 0, false},
	{"time stamps since turned off", true, 0x17, 0, 1, 1, 2, false, 0, 0, 0, false},
	{"scale 7 with SACK", true, 0x17, 1, 1, 1, 2, true, TCP_SACK_SEEN, 1, 7, false},
	{"scale bits 15: no window scaling", true, 0x1f, 1, 1, 1, 2, true, TCP_SACK_SEEN, 0, 0, false},
	{"ECN agreed", true, 0x2f, 1, 1, 1, 2, true, 0, 0, 0, true},
	{"ECN since turned off", true, 0x2f, 1, 1, 1, 0, false, 0, 0, 0, false},
	{"SACK since turned off", true, 0x1f, 1, 0, 1, 2, false, 0, 0, 0, false},
	{"window scaling since turned off", true, 0x03, 1, 1, 0, 2, false, 0, 0, 0, false},
};

// The four settings a cookie's echo is judged by, put back when it dies.
struct settings_saved {
	netns_ipv4 &v = init_net.ipv4;
	int timestamps = v.sysctl_tcp_timestamps, sack = v.sysctl_tcp_sack;
	int wscale = v.sysctl_tcp_window_scaling, ecn = v.sysctl_tcp_ecn;
	int cookies = v.sysctl_tcp_syncookies;

	~settings_saved()
	{
		v.sysctl_tcp_timestamps = timestamps;
		v.sysctl_tcp_sack = sack;
		v.sysctl_tcp_window_scaling = wscale;
		v.sysctl_tcp_ecn = ecn;
		v.sysctl_tcp_syncookies = cookies;
	}
};

} // namespace

KTEST(tcp_syncookies, time_stamps_carry_the_options_and_never_run_ahead_of_the_clock)
{
	for (const stamp_case &c : stamp_cases) {
		const u32 got = syncookie_ts_at(c.now, c.options);
		KTEST_EXPECT_EQ(got, c.stamp);
		KTEST_EXPECT(s32(got - c.now) <= 0);
	}
	tcp_request_sock treq = {};
	inet_rsk(&treq.ireq.req)->opt_bits = IREQ_WSCALE_OK | IREQ_SACK_OK | IREQ_TSTAMP_OK | 7;
	const u32 now = tcp_time_stamp();
	const u32 ts = syncookie_ts_encode(&treq.ireq.req);
	KTEST_EXPECT_EQ(ts & 0x3f, 0x17u);
	KTEST_EXPECT(s32(ts - now) <= 0 && now - ts < 64);

	settings_saved saved;
	for (const echo_case &c : echo_cases) {
		netns_ipv4 &v = init_net.ipv4;
		v.sysctl_tcp_timestamps = c.timestamps;
		v.sysctl_tcp_sack = c.sack;
		v.sysctl_tcp_window_scaling = c.wscale;
		v.sysctl_tcp_ecn = c.ecn;
		// As the parser leaves the record of an ACK: no SYN options.
		tcp_peer_opts opts = {};
		opts.ts_seen = opts.ts_on = c.ts_seen;
		opts.ts_ecr_in = 0x12345600 | c.ecr_low;
		bool ecn_ok = false;
		const bool accepted = cookie_check_timestamp(&opts, &init_net, &ecn_ok);
		const bool ok = accepted == c.accepted &&
				(!accepted || (opts.sack_on == c.sack_on &&
					       opts.wscale_on == c.wscale_on &&
					       opts.snd_scale == c.snd_scale && ecn_ok == c.ecn_ok &&
					       opts.ts_on == c.ts_seen));
		if (!ok)
			printk(KERN_ERR "tcp_syncookies: echo case \"%s\" failed\n", c.what);
		KTEST_EXPECT(ok);
	}
}

namespace {

u32
ext(net_ext_stat s)
{
	return net_ipv4_mib(&init_net)->ext[s];
}

struct child_case {
	const char *what;
	syncookie_peer_opts syn;
	u16 mss_cap;
	int ts_on;
	int sack_on;
	int wscale_on;
	int snd_scale;
};

const child_case child_cases[] = {
	{"MSS 1400, scale 5, SACK, time stamps",
	 {.mss = 1400, .wscale_plus1 = 6, .sack_perm = true, .ts = true, .tsval = 1234}, 1300, 1,
	 1, 1, 5},
	{"MSS 9000 and time stamps alone", {.mss = 9000, .ts = true, .tsval = 99}, 1460, 1, 0, 0, 0},
	{"no time stamps: scaling and SACK cannot ride along",
	 {.mss = 500, .wscale_plus1 = 3, .sack_perm = true}, 536, 0, 0, 0, 0},
};

// The answer to the last SYN-ACK: the ACK of cookie + 1, echoing its stamp.
sk_buff *
cookie_answer(syncookie_rig &r, u16 sport, u32 peer_seq, bool ts)
{
	syncookie_peer_opts o;
	if (ts)
		o = {.ts = true, .tsval = 5000, .tsecr = syncookie_sent.tsval};
	return r.segment(sport, peer_seq, syncookie_sent.seq + 1, TCPHDR_ACK, o);
}

// A listener of backlog 4 on a port of its own under tcp_syncookies cookies; the settings
// and the rig are put back and taken down when it dies.
struct cookie_listener {
	settings_saved saved;
	syncookie_rig r;
	bool up;

	cookie_listener(u16 port, int cookies)
	{
		init_net.ipv4.sysctl_tcp_syncookies = cookies;
		up = r.start(port, 4);
	}
	~cookie_listener() { r.finish(); }
};

} // namespace

KTEST(tcp_syncookies, a_cookie_answer_makes_the_child_its_syn_asked_for)
{
	cookie_listener l(5100, 2);	// every SYN gets a cookie
	KTEST_ASSERT(l.up);
	syncookie_rig &r = l.r;
	u16 sport = 41000;
	for (const child_case &c : child_cases) {
		const u32 sent_before = ext(NET_EXT_TCP_SYNCOOKIES_SENT);
		const u32 recv_before = ext(NET_EXT_TCP_SYNCOOKIES_RECV);
		const u32 drops_before = ext(NET_EXT_TCP_LISTEN_DROPS);
		const int synacks = syncookie_sent.synacks;
		r.deliver(r.segment(sport, 7000, 0, TCPHDR_SYN, c.syn));
		bool ok = syncookie_sent.synacks == synacks + 1 && syncookie_sent.ack == 7001 &&
			  inet_csk_reqsk_queue_len(r.ls->sk) == 0 &&
			  ext(NET_EXT_TCP_SYNCOOKIES_SENT) == sent_before + 1 &&
			  ext(NET_EXT_TCP_LISTEN_DROPS) == drops_before + 1 &&
			  syncookie_sent.ts == bool(c.ts_on);
		if (c.ts_on) {
			const u32 o = (c.wscale_on ? u32(c.snd_scale) : 0xf) | (c.sack_on ? 0x10 : 0);
			ok = ok && (syncookie_sent.tsval & 0x3f) == o;
		}
		r.deliver(cookie_answer(r, sport, 7001, c.ts_on));
		socket *child = r.accept();
		ok = ok && child && ext(NET_EXT_TCP_SYNCOOKIES_RECV) == recv_before + 1;
		if (child) {
			const tcp_connection *tp = tcp_sk(child->sk);
			ok = ok && tcp_state(child->sk) == TCP_ESTABLISHED &&
			     tp->peer_opts.mss_cap == c.mss_cap && tp->peer_opts.ts_on == c.ts_on &&
			     !!tp->peer_opts.sack_on == !!c.sack_on &&
			     tp->peer_opts.wscale_on == c.wscale_on &&
			     tp->peer_opts.snd_scale == c.snd_scale &&
			     tp->peer_opts.rcv_scale == (c.wscale_on ? syncookie_sent.wscale : 0);
			sock_release(child);
		}
		if (!ok)
			printk(KERN_ERR "tcp_syncookies: child case \"%s\" failed\n", c.what);
		KTEST_EXPECT(ok);
		sport++;
	}
}

KTEST(tcp_syncookies, a_fixed_receive_buffer_keeps_the_window_scale_the_syn_ack_announced)
{
	cookie_listener l(5103, 2);
	KTEST_ASSERT(l.up);
	syncookie_rig &r = l.r;
	// A small fixed buffer clamps the window below 64 KiB: the SYN-ACK announces scale 0,
	// and the child rebuilt from the cookie must not scale either.
	const int rcvbuf = 16384;
	KTEST_EXPECT_EQ(kernel_setsockopt(r.ls, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf), 0);
	const syncookie_peer_opts syn = {.mss = 1460, .wscale_plus1 = 8, .ts = true, .tsval = 3};
	r.deliver(r.segment(44000, 100, 0, TCPHDR_SYN, syn));
	KTEST_EXPECT_EQ(syncookie_sent.wscale, 0);
	r.deliver(cookie_answer(r, 44000, 101, true));
	socket *child = r.accept();
	KTEST_ASSERT(child != nullptr);
	const tcp_connection *tp = tcp_sk(child->sk);
	KTEST_EXPECT_EQ(tp->peer_opts.rcv_scale, 0);
	KTEST_EXPECT_EQ(tp->peer_opts.snd_scale, 7);
	KTEST_EXPECT(tp->wnd_clamp <= 65535u);
	sock_release(child);
}

KTEST(tcp_syncookies, wrong_and_late_answers_make_no_child_and_are_reset)
{
	cookie_listener l(5101, 2);
	KTEST_ASSERT(l.up);
	syncookie_rig &r = l.r;
	const syncookie_peer_opts syn = {.mss = 1460, .ts = true, .tsval = 10};
	// A sequence that is not the SYN's answer.
	u32 failed = ext(NET_EXT_TCP_SYNCOOKIES_FAILED);
	r.deliver(r.segment(42000, 9000, 0, TCPHDR_SYN, syn));
	r.deliver(cookie_answer(r, 42000, 9001 + 1000, true));
	KTEST_EXPECT(r.accept() == nullptr);
	KTEST_EXPECT_EQ(ext(NET_EXT_TCP_SYNCOOKIES_FAILED), failed + 1);
	KTEST_EXPECT_EQ(syncookie_sent.resets, 1);
	// A sound answer more than 3 s after the last overflow is not looked at.
	r.deliver(r.segment(42001, 9000, 0, TCPHDR_SYN, syn));
	msleep(3100);
	r.deliver(cookie_answer(r, 42001, 9001, true));
	KTEST_EXPECT(r.accept() == nullptr);
	KTEST_EXPECT_EQ(ext(NET_EXT_TCP_SYNCOOKIES_FAILED), failed + 2);
	KTEST_EXPECT_EQ(syncookie_sent.resets, 2);
	// With cookies off no ACK is taken for one.
	r.deliver(r.segment(42002, 9000, 0, TCPHDR_SYN, syn));
	init_net.ipv4.sysctl_tcp_syncookies = 0;
	r.deliver(cookie_answer(r, 42002, 9001, true));
	KTEST_EXPECT(r.accept() == nullptr);
	KTEST_EXPECT_EQ(ext(NET_EXT_TCP_SYNCOOKIES_FAILED), failed + 2);
}

KTEST(tcp_syncookies, a_cookie_answered_after_two_minutes_is_refused)
{
	cookie_listener l(5104, 2);
	KTEST_ASSERT(l.up);
	syncookie_rig &r = l.r;
	const syncookie_peer_opts syn = {.mss = 1460};
	r.deliver(r.segment(45000, 300, 0, TCPHDR_SYN, syn));
	const u32 old_cookie = syncookie_sent.seq;
	// Other SYNs keep the listener overflowing, so only the cookie's age can refuse it.
	u16 sport = 45001;
	for (unsigned waited = 0; waited <= 120000; waited += 2500) {
		msleep(2500);
		r.deliver(r.segment(sport++, 300, 0, TCPHDR_SYN, syn));
	}
	const u32 failed = ext(NET_EXT_TCP_SYNCOOKIES_FAILED);
	const int resets = syncookie_sent.resets;
	r.deliver(r.segment(45000, 301, old_cookie + 1, TCPHDR_ACK, {}));
	KTEST_EXPECT(r.accept() == nullptr);
	KTEST_EXPECT_EQ(ext(NET_EXT_TCP_SYNCOOKIES_FAILED), failed + 1);
	KTEST_EXPECT_EQ(syncookie_sent.resets, resets + 1);
	// The newest cookie, a moment old, is still good.
	r.deliver(cookie_answer(r, u16(sport - 1), 301, false));
	socket *child = r.accept();
	KTEST_EXPECT(child != nullptr);
	if (child)
		sock_release(child);
}

KTEST(tcp_syncookies, a_full_syn_table_answers_with_cookies_or_drops_as_set)
{
	cookie_listener l(5102, 1);
	KTEST_ASSERT(l.up);
	syncookie_rig &r = l.r;
	const syncookie_peer_opts syn = {.mss = 1460};
	const u32 table = inet_csk(r.ls->sk)->accept_fifo.listen_opt->nr_table_entries;
	const u32 sent = ext(NET_EXT_TCP_SYNCOOKIES_SENT);
	const u32 full_cookies = ext(NET_EXT_TCP_REQ_FULL_DO_COOKIES);
	u16 sport = 43000;
	for (u32 i = 0; i < table + 4; i++)
		r.deliver(r.segment(sport++, 100 * i, 0, TCPHDR_SYN, syn));
	KTEST_EXPECT_EQ(u32(inet_csk_reqsk_queue_len(r.ls->sk)), table);
	KTEST_EXPECT_EQ(u32(syncookie_sent.synacks), table + 4);
	KTEST_EXPECT_EQ(ext(NET_EXT_TCP_SYNCOOKIES_SENT), sent + 4);
	KTEST_EXPECT_EQ(ext(NET_EXT_TCP_REQ_FULL_DO_COOKIES), full_cookies + 4);
	// Cookies off: the overflow is dropped and counted.
	init_net.ipv4.sysctl_tcp_syncookies = 0;
	const u32 full_drops = ext(NET_EXT_TCP_REQ_FULL_DROP);
	const u32 drops = ext(NET_EXT_TCP_LISTEN_DROPS);
	for (int i = 0; i < 4; i++)
		r.deliver(r.segment(sport++, 7, 0, TCPHDR_SYN, syn));
	KTEST_EXPECT_EQ(u32(syncookie_sent.synacks), table + 4);
	KTEST_EXPECT_EQ(ext(NET_EXT_TCP_REQ_FULL_DROP), full_drops + 4);
	KTEST_EXPECT_EQ(ext(NET_EXT_TCP_LISTEN_DROPS), drops + 4);
	KTEST_EXPECT_EQ(ext(NET_EXT_TCP_SYNCOOKIES_SENT), sent + 4);
}

} // namespace kernel
