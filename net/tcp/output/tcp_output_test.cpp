// The sending side on a bench connection (tcp_output_test_fixture.h). Cases check the
// option bytes of SYN, SYN-ACK and data segments, MSS from MTU, the windows, the Nagle and
// cork decisions, splitting and segment counts, the retransmission back-off, a window the
// peer shrank, transmit-stamp keys, and a FIN that finds no memory.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/byteorder.h>
#include <uapi/net/in.h>
#include <uapi/net/socket.h>

#include "tcp_output_test_fixture.h"

namespace kernel {

namespace {

using namespace tcp_output_fixture;

bool
bytes_equal(const u8 *got, const u8 *want, unsigned n)
{
	return memcmp(got, want, n) == 0;
}

struct saved_settings {
	int ts = init_net.ipv4.sysctl_tcp_timestamps;
	int ws = init_net.ipv4.sysctl_tcp_window_scaling;
	int sack = init_net.ipv4.sysctl_tcp_sack;
	~saved_settings()
	{
		init_net.ipv4.sysctl_tcp_timestamps = ts;
		init_net.ipv4.sysctl_tcp_window_scaling = ws;
		init_net.ipv4.sysctl_tcp_sack = sack;
	}
};

} // namespace

KTEST(tcp_output, syn_and_synack_carry_their_options_in_the_fixed_order)
{
	saved_settings keep;
	bench_connection c;
	c.tp->peer_opts.rcv_scale = 7;
	c.tp->ts_offset = 0x100;

	// All on: MSS, SACK-permitted merged into the time stamps, window scale: 20 bytes.
	tcp_out_opts opts = {};
	KTEST_EXPECT_EQ(tcp_syn_options(c.sk, nullptr, &opts), 20u);
	u32 area[10] = {};
	tcp_emit_options(area, c.tp, &opts);
	const u8 all[20] = {2, 4, 0x05, 0xb4, 4, 2, 8, 10, 0, 0, 1, 0,
			    0, 0, 0, 0, 1, 3, 3, 7};
	KTEST_EXPECT(bytes_equal(reinterpret_cast<u8 *>(area), all, 20));

	// Without time stamps SACK-permitted takes a block of its own.
	init_net.ipv4.sysctl_tcp_timestamps = 0;
	opts = {};
	KTEST_EXPECT_EQ(tcp_syn_options(c.sk, nullptr, &opts), 12u);
	tcp_emit_options(area, c.tp, &opts);
	const u8 no_ts[12] = {2, 4, 0x05, 0xb4, 1, 1, 4, 2, 1, 3, 3, 7};
	KTEST_EXPECT(bytes_equal(reinterpret_cast<u8 *>(area), no_ts, 12));

	// A SYN-ACK answers what the request negotiated, its MSS lowered to TCP_MAXSEG.
	tcp_request_sock *req = static_cast<tcp_request_sock *>(
		kzalloc(sizeof(tcp_request_sock), GFP_KERNEL));
	req->ireq.opt_bits = IREQ_TSTAMP_OK | IREQ_SACK_OK | IREQ_WSCALE_OK |
			     (5 << IREQ_RCV_WSCALE_SHIFT);
	req->ireq.req.ts_recent = 0x01020304;
	c.tp->peer_opts.mss_user_set = 1400;
	opts = {};
	KTEST_EXPECT_EQ(tcp_synack_options(c.sk, &req->ireq.req, 1460, 0x0a0b0c0d, &opts, nullptr),
			20u);
	tcp_emit_options(area, nullptr, &opts);
	const u8 synack[20] = {2, 4, 0x05, 0x78, 4, 2, 8, 10, 0x0a, 0x0b, 0x0c, 0x0d,
			       1, 2, 3, 4, 1, 3, 3, 5};
	KTEST_EXPECT(bytes_equal(reinterpret_cast<u8 *>(area), synack, 20));
	kfree(req);
}

KTEST(tcp_output, a_syn_leaves_with_an_unscaled_window_and_a_40_byte_header)
{
	bench_connection c;
	sock_assume_unshared(c.sk);
	c.tp->peer_opts.rcv_scale = 7;
	c.tp->rcv_wnd = 100000;
	sk_buff *syn = tcp_alloc_queue_segment(c.sk, 0, GFP_KERNEL);
	tcp_init_control_segment(syn, 999, TCPHDR_SYN);
	tcp_queue_syn_segment(c.sk, syn);
	KTEST_EXPECT_EQ(tcp_send_segment(c.sk, syn, true, GFP_KERNEL), 0);
	KTEST_EXPECT_EQ(sent.count, 1);
	KTEST_EXPECT_EQ(sent.header_len, 40u);
	KTEST_EXPECT_EQ(sent.window, 65535);
	KTEST_EXPECT_EQ(sent.flags, TCPHDR_SYN);
}

KTEST(tcp_output, sack_blocks_fill_the_option_space_and_no_more)
{
	bench_connection c;
	c.tp->peer_opts.ts_on = 1;
	c.tp->peer_opts.sack_blocks = 3;
	c.tp->peer_opts.dsack_due = 1;
	c.tp->dsack_out[0] = {10, 20};
	for (u32 i = 0; i < 3; ++i)
		c.tp->sack_out[i] = {100 * (i + 1), 100 * (i + 1) + 50};
	tcp_out_opts opts = {};
	// Time stamps (12) leave room for three blocks (4 + 24): the fourth is left out.
	KTEST_EXPECT_EQ(tcp_established_options(c.sk, nullptr, &opts), 40u);
	KTEST_EXPECT_EQ(opts.num_sack_blocks, 3);
	u32 area[10] = {};
	tcp_emit_options(area, c.tp, &opts);
	const u8 *p = reinterpret_cast<u8 *>(area);
	const u8 head[4] = {1, 1, 5, 26};
	KTEST_EXPECT(bytes_equal(p + 12, head, 4));
	// The D-SACK block comes first, then the ordinary ones.
	KTEST_EXPECT_EQ(get_be16(p + 18), 10);
	KTEST_EXPECT_EQ(get_be16(p + 26), 100);
	KTEST_EXPECT_EQ(c.tp->peer_opts.dsack_due, 0);
}

KTEST(tcp_output, mss_follows_the_path_mtu_and_its_bounds)
{
	bench_connection c;
	struct row {
		int mtu;
		u16 header_len;
		u16 mss_cap;
		int mss;
	} rows[] = {
		{1500, 20, 0, 1460},	// a 1500-byte link
		{1500, 32, 0, 1448},	// time stamps on every data segment
		{1500, 20, 536, 536},	// the peer's MSS caps it
		{1400, 20, 0, 1360},	// after Frag Needed with MTU 1400
		{60, 20, 0, 48},	// never below 48 bytes
	};
	for (const row &r : rows) {
		c.tp->header_len = r.header_len;
		c.tp->peer_opts.mss_cap = r.mss_cap;
		const int mss = tcp_mss_from_mtu(c.sk, r.mtu);
		if (mss != r.mss)
			ktest_fail(ktest_self, __FILE__, __LINE__, "mtu %d header %u cap %u: mss %d",
				   r.mtu, r.header_len, r.mss_cap, mss);
		// Back to the MTU, unless a bound raised or lowered the MSS.
		if (!r.mss_cap && r.mtu >= 88)
			KTEST_EXPECT_EQ(tcp_mtu_from_mss(c.sk, mss), r.mtu);
	}
	// A peer window below 512 bytes bounds the MSS, never below 68 - header length.
	c.tp->header_len = 20;
	c.tp->peer_opts.mss_cap = 0;
	c.tp->peer_max_wnd = 300;
	KTEST_EXPECT_EQ(tcp_sync_mss(c.sk, 1500), 300u);
	c.tp->peer_max_wnd = 20;
	KTEST_EXPECT_EQ(tcp_sync_mss(c.sk, 1500), 48u);
	KTEST_EXPECT_EQ(c.tp->cur_mss, 48u);
}

KTEST(tcp_output, the_initial_window_and_its_scale)
{
	struct row {
		int space;
		u32 mss;
		u32 clamp;
		int wscale_ok;
		u32 rcv_wnd;
		u8 scale;
		u32 clamp_after;
	} rows[] = {
		{87380, 1460, 65535, 0, 29200, 0, 65535},	// 20 segments of 1460
		{87380, 1460, 131072, 1, 29200, 2, 131072},	// 128 KiB needs two shifts
		{10000, 1460, 65535, 0, 8760, 0, 65535},	// whole segments of the space
		{-5, 1460, 65535, 0, 0, 0, 65535},		// no space at all
		{87380, 9000, 65535, 0, 27000, 0, 65535},	// jumbo segments: 3 of them
	};
	for (const row &r : rows) {
		u32 rcv_wnd = 0;
		u32 clamp = r.clamp;
		u8 scale = 0xff;
		tcp_select_initial_window(r.space, r.mss, &rcv_wnd, &clamp, r.wscale_ok, &scale, 0);
		if (rcv_wnd != r.rcv_wnd || scale != r.scale || clamp != r.clamp_after)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "space %d mss %u: window %u scale %u clamp %u", r.space, r.mss,
				   rcv_wnd, scale, clamp);
	}
	KTEST_EXPECT_EQ(tcp_initial_rcv_window_segs(536), 20u);
	KTEST_EXPECT_EQ(tcp_initial_rcv_window_segs(9000), 3u);
}

KTEST(tcp_output, an_offered_window_is_never_taken_back)
{
	bench_connection c;
	sock_assume_unshared(c.sk);
	c.tp->peer_opts.rcv_scale = 2;
	c.tp->rcv_wnd = 20001;
	// The buffer filled up: the computed window is 0, but 20001 bytes were offered.
	atomic_set(&c.sk->rmem_alloc, c.sk->rcvbuf);
	KTEST_EXPECT_EQ(tcp_compute_rcv_window(c.sk), 0u);
	KTEST_EXPECT_EQ(tcp_select_window(c.sk), (20001 + 3) / 4);
	KTEST_EXPECT_EQ(c.tp->rcv_wnd, 20004u);
	// Once the peer filled the offer the window really closes and the fast path stops.
	c.tp->rcv_nxt += 20004;
	c.tp->fast_path_word = 1;
	KTEST_EXPECT_EQ(tcp_select_window(c.sk), 0);
	KTEST_EXPECT_EQ(c.tp->fast_path_word, 0u);
	atomic_set(&c.sk->rmem_alloc, 0);
}

KTEST(tcp_output, nagle_and_cork_decide_by_a_table)
{
	bench_connection c;
	sk_buff *small = c.queue_data(100);
	sk_buff *fin = c.queue_data(100, TCPHDR_ACK | TCPHDR_FIN);
	sk_buff *full = c.queue_data(1460);
	struct row {
		const char *name;
		sk_buff *skb;
		int mode;
		bool small_unacked;
		bool urgent;
		bool allowed;
	} rows[] = {
		{"short, nothing outstanding", small, 0, false, false, true},
		{"short behind a short unacknowledged one", small, 0, true, false, false},
		{"short with Nagle off", small, TCP_NAGLE_OFF, true, false, true},
		{"short corked", small, TCP_NAGLE_CORK, false, false, false},
		{"short corked but pushed", small, TCP_NAGLE_CORK | TCP_NAGLE_PUSH, false, false, true},
		{"short in urgent mode", small, 0, true, true, true},
		{"a FIN always goes", fin, TCP_NAGLE_CORK, true, false, true},
		{"a full segment goes even corked", full, TCP_NAGLE_CORK, true, false, true},
	};
	for (const row &r : rows) {
		c.tp->in_flight = r.small_unacked ? 1 : 0;
		c.tp->snd_una = 1000;
		c.tp->snd_nxt = 1200;
		c.tp->small_end_seq = r.small_unacked ? 1100 : 1000;
		c.tp->urg_snd_ptr = r.urgent ? 1150 : 1000;
		if (tcp_nagle_allows(c.tp, r.skb, 1460, r.mode) != r.allowed)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s", r.name);
	}
}

KTEST(tcp_output, the_send_loop_sends_whole_segments_and_holds_a_short_tail)
{
	bench_connection c;
	sock_assume_unshared(c.sk);
	c.sk->gso_max_segs = 0;
	c.queue_data(1460);
	c.queue_data(1460);
	c.queue_data(300);
	// Nagle on, nothing in flight: all three go, the last one short.
	KTEST_EXPECT(!tcp_push_send_queue(c.sk, 1460, 0, 0, GFP_KERNEL));
	KTEST_EXPECT_EQ(sent.count, 3);
	KTEST_EXPECT_EQ(sent.payload, 300u);
	KTEST_EXPECT_EQ(c.tp->snd_nxt, 1000u + 1460 * 2 + 300);
	KTEST_EXPECT_EQ(c.tp->in_flight, 3u);
	// Another short one waits while the first is unacknowledged, corked or not.
	c.queue_data(200);
	KTEST_EXPECT(!tcp_push_send_queue(c.sk, 1460, 0, 0, GFP_KERNEL));
	KTEST_EXPECT_EQ(sent.count, 3);
	// The congestion window is full: nothing goes, not even with Nagle off.
	c.tp->cwnd = 3;
	tcp_push_send_queue(c.sk, 1460, TCP_NAGLE_OFF, 0, GFP_KERNEL);
	KTEST_EXPECT_EQ(sent.count, 3);
	c.tp->cwnd = 10;
	tcp_push_send_queue(c.sk, 1460, TCP_NAGLE_OFF, 0, GFP_KERNEL);
	KTEST_EXPECT_EQ(sent.count, 4);
	KTEST_EXPECT_EQ(sent.payload, 200u);
}

// An RTT sample is the ACK's time on tcp_clock_us less the send time: a send time from any
// other clock adds that clock's offset and resolution to every sample.
// What the IPv4 queue transmit would be handed for a pure ACK: how it is summed, and
// whether a full sum verifies against the pseudo header.
struct ack_record {
	int summed;
	bool sum_verifies;
	u16 partial_at;
};
ack_record ack_seen;

int
ack_recording_xmit(sock *sk, sk_buff *skb, flow_key *)
{
	ack_seen.summed = skb->ip_summed;
	ack_seen.partial_at = skb->ip_summed == CSUM_PARTIAL ? skb->partial.csum_at : 0;
	u8 pseudo[12];
	memcpy(pseudo, &inet_sk(sk)->source_addr, 4);
	memcpy(pseudo + 4, &sk->common.daddr, 4);
	pseudo[8] = 0;
	pseudo[9] = IPPROTO_TCP;
	put_be16(u16(skb->len), pseudo + 10);
	const u32 sum = csum_partial(skb->data, skb->len, csum_partial(pseudo, 12, 0));
	ack_seen.sum_verifies = csum_fold(sum) == 0;
	kfree_skb(skb);
	return 0;
}

KTEST(tcp_output, a_pure_ack_is_summed_by_tcp_only_where_the_route_cannot_sum)
{
	static const inet_csk_family_ops ipv4_summing_family = {
		.queue_xmit = ack_recording_xmit,
		.send_check = tcp_v4_send_check,
		.rebuild_header = route_ok,
		.net_header_len = 20,
	};
	const struct {
		netdev_features_t caps;
		int summed;
	} cases[] = {
		{0, CSUM_NONE},
		{NETIF_F_SG, CSUM_NONE},
		{NETIF_F_IP_CSUM, CSUM_PARTIAL},
		{NETIF_F_HW_CSUM | NETIF_F_SG, CSUM_PARTIAL},
	};
	for (const auto &k : cases) {
		bench_connection c;
		sock_assume_unshared(c.sk);
		inet_csk(c.sk)->family_ops = &ipv4_summing_family;
		inet_sk(c.sk)->source_addr = cpu_to_be32(0xc0000201);
		c.sk->common.daddr = cpu_to_be32(0xc0000202);
		c.sk->route_caps = k.caps;
		// Time stamps on: the sum must cover the options too.
		c.tp->peer_opts.ts_on = 1;
		c.tp->header_len = 32;
		ack_seen = {};
		tcp_send_ack(c.sk);
		KTEST_EXPECT_EQ(ack_seen.summed, k.summed);
		if (k.summed == CSUM_NONE)
			KTEST_EXPECT(ack_seen.sum_verifies);
		else
			KTEST_EXPECT_EQ(ack_seen.partial_at, 16u);
	}
}

KTEST(tcp_output, a_send_time_is_on_the_clock_acks_are_timed_with)
{
	bench_connection c;
	sock_assume_unshared(c.sk);
	sk_buff *skb = c.queue_data(1460);
	const u32 before = tcp_clock_us();
	KTEST_EXPECT(!tcp_push_send_queue(c.sk, 1460, TCP_NAGLE_OFF, 0, GFP_KERNEL));
	const u32 after = tcp_clock_us();
	KTEST_EXPECT_EQ(sent.count, 1);
	KTEST_EXPECT(tcp_seg_send_time(skb)->time_us - before <= after - before);
}

KTEST(tcp_output, a_split_keeps_sequence_flags_and_segment_counts_right)
{
	bench_connection c;
	sock_assume_unshared(c.sk);
	sk_buff *skb = c.queue_data(3000, TCPHDR_ACK | TCPHDR_PSH | TCPHDR_FIN);
	KTEST_EXPECT_EQ(tcp_seg_tso_count(c.sk, skb, 1000), 3u);
	KTEST_EXPECT_EQ(tcp_split_segment(c.sk, skb, 1000, 1000, GFP_KERNEL), 0);
	sk_buff *tail = skb->next;
	KTEST_EXPECT_EQ(skb->len, 1000u);
	KTEST_EXPECT_EQ(tail->len, 2000u);
	KTEST_EXPECT_EQ(TCP_SKB_CB(skb)->seq_end, 2000u);
	KTEST_EXPECT_EQ(TCP_SKB_CB(tail)->seq, 2000u);
	KTEST_EXPECT_EQ(TCP_SKB_CB(tail)->seq_end, 4001u);
	// FIN and PSH stay with the last byte.
	KTEST_EXPECT_EQ(TCP_SKB_CB(skb)->hdr_flags, TCPHDR_ACK);
	KTEST_EXPECT_EQ(TCP_SKB_CB(tail)->hdr_flags, TCPHDR_ACK | TCPHDR_PSH | TCPHDR_FIN);
	KTEST_EXPECT_EQ(TCP_SKB_CB(skb)->tso_segs, 1u);
	KTEST_EXPECT_EQ(TCP_SKB_CB(tail)->tso_segs, 2u);
	KTEST_EXPECT_EQ(tail->data[1999], 0x5a);
	KTEST_EXPECT_EQ(c.sk->wmem_queued, static_cast<int>(skb->mem_size + tail->mem_size));
}

KTEST(tcp_output, retransmission_backs_off_and_gives_up_on_schedule)
{
	// Default settings: SYNs at 0, 1, 3, 7, 15, 31, 63 s and the give-up at 127 s.
	u32 rto = TCP_TIMEOUT_INIT;
	u32 at = 0;
	const u32 syn_times[] = {0, 100, 300, 700, 1500, 3100, 6300};
	for (u32 expected : syn_times) {
		KTEST_EXPECT_EQ(at, expected);
		at += rto;
		rto = min_of(rto << 1, TCP_RTO_MAX);
	}
	KTEST_EXPECT_EQ(at, 12700u);
	KTEST_EXPECT_EQ(tcp_retries_span(6, true), 12700u);
	KTEST_EXPECT_EQ(tcp_retries_span(3, false), 300u);	// route advice after 3 s
	KTEST_EXPECT_EQ(tcp_retries_span(4, false), 620u);	// the route dropped
	KTEST_EXPECT_EQ(tcp_retries_span(15, false), 92460u);	// about 924.6 s
	KTEST_EXPECT_EQ(tcp_retries_span(8, false), 10220u);	// an orphan's 8 retries
}

// A peer that takes back the window it offered: the timer says so in the log (at debug
// level, rate-limited) and resends the head as a probe without backing off.
KTEST(tcp_output, a_window_shrunk_to_zero_is_reported_and_probed)
{
	msleep(5001);		// a fresh message interval
	bench_connection c;
	sock_assume_unshared(c.sk);
	c.sk->common.daddr = cpu_to_be32(0xc0000201);
	c.sk->common.dport = cpu_to_be16(5001);
	c.sk->common.num = 6000;
	c.sk->gso_max_segs = 0;
	c.queue_data(1460);
	KTEST_ASSERT(!tcp_push_send_queue(c.sk, 1460, 0, 0, GFP_KERNEL));
	KTEST_ASSERT_EQ(sent.count, 1);
	c.tp->snd_wnd = 0;
	c.tp->last_ack_time = tcp_time_stamp();
	inet_csk_reset_xmit_timer(c.sk, ICSK_TIME_RETRANS, 0, TCP_RTO_MAX);
	inet_csk(c.sk)->event_timeout = jiffies;
	const u32 mark = ktest_log_mark();
	tcp_rexmit_timer_run(c.sk);
	KTEST_EXPECT(ktest_logged_since(mark, "Peer 192.0.2.1:5001/6000 unexpectedly shrunk "
					      "window 1000:2460 (repaired)"));
	KTEST_EXPECT_EQ(sent.count, 2);
	KTEST_EXPECT_EQ(sent.seq, 1000u);
	KTEST_EXPECT_EQ(inet_csk(c.sk)->rexmit_count, 0);
	KTEST_EXPECT_EQ(inet_csk(c.sk)->rto_shift, 0);
}

// An identifier key on transmit stamps counts a TCP stream's bytes from its first
// unacknowledged one when the key is turned on; other socks count from 0.
KTEST(tcp_output, timestamp_keys_start_at_the_first_unacknowledged_byte)
{
	bench_connection c;
	c.sk->protocol = IPPROTO_TCP;
	c.sk->type = SOCK_STREAM;
	c.tp->snd_una = 77000;
	c.sk->tskey = 5;
	c.sk->common.state = TCP_SYN_SENT;
	KTEST_EXPECT_EQ(sock_set_timestamping(c.sk, SOF_TIMESTAMPING_OPT_ID), -EINVAL);
	c.sk->common.state = TCP_ESTABLISHED;
	KTEST_EXPECT_EQ(sock_set_timestamping(c.sk, SOF_TIMESTAMPING_OPT_ID), 0);
	KTEST_EXPECT_EQ(c.sk->tskey, 77000u);
	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	KTEST_ASSERT(skb != nullptr);
	skb_shinfo(skb)->stamp_key = 78448;
	KTEST_EXPECT_EQ(sock_tstamp_key(c.sk, skb), 1448u);
	// Already on: setting the flags again keeps the key.
	c.tp->snd_una = 90000;
	KTEST_EXPECT_EQ(sock_set_timestamping(c.sk, SOF_TIMESTAMPING_OPT_ID), 0);
	KTEST_EXPECT_EQ(c.sk->tskey, 77000u);
	kfree_skb(skb);
	c.sk->protocol = 0;
	c.sk->type = SOCK_DGRAM;
	c.sk->tsflags = 0;
	KTEST_EXPECT_EQ(sock_set_timestamping(c.sk, SOF_TIMESTAMPING_OPT_ID), 0);
	KTEST_EXPECT_EQ(c.sk->tskey, 0u);
}

KTEST(tcp_output, a_fin_without_memory_is_retried_until_it_leaves)
{
	bench_connection c;
	sock_assume_unshared(c.sk);
	// Empty write queue and the FIN's buffer cannot be had: nothing may be lost.
	tcp_fin_alloc_failures = 2;
	tcp_queue_fin(c.sk);
	KTEST_EXPECT_EQ(sent.count, 0);
	KTEST_EXPECT(tcp_fin_waits_for_memory(c.sk));
	KTEST_EXPECT_EQ(inet_csk(c.sk)->timer_event, ICSK_TIME_PROBE0);
	// The probe timer fires and fails once more: it stays armed.
	inet_csk(c.sk)->event_timeout = jiffies;
	tcp_rexmit_timer_run(c.sk);
	KTEST_EXPECT_EQ(sent.count, 0);
	KTEST_EXPECT_EQ(inet_csk(c.sk)->timer_event, ICSK_TIME_PROBE0);
	// Memory is back: the FIN leaves with its sequence number.
	inet_csk(c.sk)->event_timeout = jiffies;
	tcp_rexmit_timer_run(c.sk);
	KTEST_EXPECT_EQ(tcp_fin_alloc_failures, 0);
	KTEST_EXPECT_EQ(sent.count, 1);
	KTEST_EXPECT_EQ(sent.flags, TCPHDR_ACK | TCPHDR_FIN);
	KTEST_EXPECT_EQ(sent.seq, 1000u);
	KTEST_EXPECT_EQ(c.tp->write_end_seq, 1001u);
	KTEST_EXPECT(!tcp_fin_waits_for_memory(c.sk));
}

KTEST(tcp_output, a_fin_rides_on_an_unsent_tail)
{
	bench_connection c;
	sock_assume_unshared(c.sk);
	c.tp->cwnd = 0;			// hold the data back
	c.queue_data(100);
	tcp_queue_fin(c.sk);
	sk_buff *tail = skb_peek_tail(&c.sk->write_queue);
	KTEST_EXPECT_EQ(skb_queue_len(&c.sk->write_queue), 1u);
	KTEST_EXPECT(TCP_SKB_CB(tail)->hdr_flags & TCPHDR_FIN);
	KTEST_EXPECT_EQ(TCP_SKB_CB(tail)->seq_end, 1101u);
	KTEST_EXPECT_EQ(c.tp->write_end_seq, 1101u);
}

} // namespace kernel
