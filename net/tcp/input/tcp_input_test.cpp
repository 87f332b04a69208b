// The receive side on a connection record of its own: a tcp_connection of a test protocol
// charged to the test pool, put in ESTABLISHED by hand, with nothing that sends. Cases feed
// buffers or samples to one mechanism and read back the record: the RTT estimator and RTO
// bounds, the challenge-ACK budget, the window-update rule, PAWS, and the out-of-order
// queue with the SACK and D-SACK blocks it makes.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/tcp/tcp.h>
#include <ktest/net_sock_fixture.h>

#include "input_internal.h"
#include "../tcp_cong.h"

namespace kernel {

namespace {

proto tcp_test_proto;

// The test's connections are in no table.
void
tcp_test_unhash(sock *)
{
}

proto *
tcp_test_proto_get()
{
	proto *p = &tcp_test_proto;
	if (p->obj_size)
		return p;
	strlcpy(p->name, "KT_TCP", sizeof(p->name));
	p->obj_size = sizeof(tcp_connection);
	p->unhash = tcp_test_unhash;
	net_test_pool_attach(p, &net_test_pool_state);
	return p;
}

// What the connection sent: every segment is recorded and freed instead of going to IP.
struct sent_segments {
	int count;
	u8 flags;
	u32 seq;
	u32 ack;
};
sent_segments sent;

int
tcp_test_record_xmit(sock *, sk_buff *skb, flow_key *)
{
	const tcphdr *th = reinterpret_cast<const tcphdr *>(skb->data);
	sent.count++;
	sent.flags = tcp_hdr_flags(th);
	sent.seq = be32_to_cpu(th->seq);
	sent.ack = be32_to_cpu(th->ack_seq);
	kfree_skb(skb);
	return 0;
}

void
tcp_test_no_checksum(sock *, sk_buff *)
{
}

constinit const inet_csk_family_ops tcp_test_family = {
	.queue_xmit = tcp_test_record_xmit,
	.send_check = tcp_test_no_checksum,
	.net_header_len = 20,
};

// An established connection: we sent up to 5000, the peer up to 9000; windows of 64 KiB.
class tcp_test_conn {
public:
	[[gnu::noinline]] explicit tcp_test_conn(ktest_result *self) : self_(self)
	{
		init_waitqueue_head(&wq_.wait);
		sock_.type = SOCK_STREAM;
		sock_.wq = &wq_;
		sk = sk_alloc(&init_net, 2, GFP_KERNEL, tcp_test_proto_get());
		if (!sk)
			return;
		sock_init_data(&sock_, sk);
		tp = tcp_sk(sk);
		skb_queue_init(&tp->ooo_queue);
		sk->common.state = TCP_ESTABLISHED;
		sk->rcvbuf = 1 << 20;
		tp->rcv_nxt = tp->rcv_wnd_base = tp->read_seq = 9000;
		tp->rcv_wnd = 65535;
		tp->snd_una = tp->snd_nxt = tp->snd_wl1 = 5000;
		tp->snd_wnd = tp->peer_max_wnd = 65535;
		tp->adv_mss = tp->cur_mss = 1460;
		tp->wnd_clamp = tp->rcv_wnd_limit = 65535;
		tp->peer_opts.sack_on = TCP_SACK_SEEN;
		inet_csk(sk)->rto = 100;
		tcp_initialize_rcv_mss(sk);
		inet_csk(sk)->family_ops = &tcp_test_family;
		inet_csk(sk)->cong_ops = &tcp_reno;
		inet_csk_init_xmit_timers(sk, nop_timer, nop_timer, nop_timer);
		tp->header_len = sizeof(tcphdr);
		sent = {};
	}
	[[gnu::noinline]] ~tcp_test_conn()
	{
		ktest_result *ktest_self = self_;
		if (!sk)
			return;
		inet_csk_clear_xmit_timers(sk);
		skb_queue_purge(&tp->ooo_queue);
		skb_queue_purge(&sk->receive_queue);
		KTEST_EXPECT_EQ(atomic_read(&sk->rmem_alloc), 0);
		sk_mem_reclaim(sk);
		KTEST_EXPECT_EQ(sk->forward_alloc, 0);
		sock_orphan(sk);
		sock_put(sk);
	}
	tcp_test_conn(const tcp_test_conn &) = delete;
	tcp_test_conn &operator=(const tcp_test_conn &) = delete;

	// A received segment [seq, end) of payload only, as the queues hold it.
	sk_buff *segment(u32 seq, u32 end)
	{
		sk_buff *skb = net_test_buffer(end - seq, static_cast<u8>(seq));
		if (!skb)
			return nullptr;
		tcp_seg_cb *cb = TCP_SKB_CB(skb);
		*cb = {};
		cb->seq = seq;
		cb->seq_end = end;
		cb->hdr_flags = TCPHDR_ACK;
		return skb;
	}

	// A segment as it comes off the wire: header (with the aligned timestamp option when
	// tsval is non-zero), payload bytes, control block filled as the receive handler does.
	sk_buff *wire(u8 flags, u32 seq, unsigned payload, u32 tsval = 0, u32 tsecr = 0)
	{
		const unsigned hdr = tsval ? 32 : 20;
		sk_buff *skb = alloc_skb(64 + hdr + payload, GFP_KERNEL);
		if (!skb)
			return nullptr;
		skb_reserve(skb, 64);
		skb_reset_transport_header(skb);
		u8 *p = skb_put(skb, hdr + payload);
		memset(p, 0, hdr + payload);
		tcphdr *th = reinterpret_cast<tcphdr *>(p);
		th->seq = cpu_to_be32(seq);
		th->ack_seq = cpu_to_be32(tp->snd_nxt);
		th->off_flags = cpu_to_be16(static_cast<u16>((hdr / 4) << 12 | flags));
		th->window = cpu_to_be16(65535);
		if (tsval) {
			const u32 opt[3] = {cpu_to_be32(0x0101080a), cpu_to_be32(tsval), cpu_to_be32(tsecr)};
			memcpy(p + 20, opt, sizeof(opt));
		}
		skb->ip_summed = CSUM_UNNECESSARY;
		tcp_seg_cb *cb = TCP_SKB_CB(skb);
		*cb = {};
		cb->seq = seq;
		cb->seq_end = seq + payload + ((flags & TCPHDR_SYN) ? 1 : 0) + ((flags & TCPHDR_FIN) ? 1 : 0);
		cb->ack_num = tp->snd_nxt;
		cb->hdr_flags = flags;
		return skb;
	}

	sock *sk = nullptr;
	tcp_connection *tp = nullptr;

private:
	static void nop_timer(unsigned long) {}

	ktest_result *self_;
	socket sock_{};
	socket_waitq wq_{};
};

// The connection is the case's alone: nothing else reaches its sock.
#define WITH_TCP_CONN(name)                                                                 \
	tcp_test_conn name(ktest_self);                                                     \
	if (!name.sk) {                                                                     \
		ktest_fail(ktest_self, __FILE__, __LINE__, "no sock");                      \
		return;                                                                     \
	}                                                                                   \
	sock_assume_unshared(name.sk)

u32
ext_count(net_ext_stat field)
{
	return net_ipv4_mib(&init_net)->ext[field];
}

} // namespace

// RFC 5961: only the exact sequence resets; in window it is challenged, outside dropped.
KTEST(tcp_input, resets_and_syns_are_checked_against_the_exact_sequence)
{
	struct {
		const char *what;
		u8 flags;
		s32 offset;		// from rcv_nxt
		bool closes;
		int acks;
	} const rows[] = {
		{"RST at rcv_nxt", TCPHDR_RST | TCPHDR_ACK, 0, true, 0},
		{"RST one byte in", TCPHDR_RST, 1, false, 1},
		{"RST at the window's end", TCPHDR_RST, 65535, false, 1},
		{"RST beyond the window", TCPHDR_RST, 70000, false, 0},
		{"RST before the window", TCPHDR_RST, -2, false, 0},
		{"SYN in window", TCPHDR_SYN, 10, false, 1},
		{"SYN on the established sequence", TCPHDR_SYN | TCPHDR_ACK, 0, false, 1},
	};
	for (const auto &r : rows) {
		WITH_TCP_CONN(c);
		tcp_challenge_budget_reset_for_test();
		const u32 challenges = ext_count(NET_EXT_TCP_CHALLENGE_ACK);
		sk_buff *skb = c.wire(r.flags, c.tp->rcv_nxt + static_cast<u32>(r.offset), 0);
		if (!skb)
			continue;
		KTEST_EXPECT(!tcp_segment_acceptable(c.sk, skb, tcp_hdr(skb), true));
		if ((tcp_state(c.sk) == TCP_CLOSE) != r.closes || sent.count != r.acks)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: state %d, %d ACKs", r.what,
				   tcp_state(c.sk), sent.count);
		if (r.closes)
			KTEST_EXPECT_EQ(c.sk->err, ECONNRESET);
		if (r.acks) {
			KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_CHALLENGE_ACK), challenges + 1);
			KTEST_EXPECT(sent.flags == TCPHDR_ACK && sent.ack == c.tp->rcv_nxt);
		}
	}
}

// PAWS drops an old timestamp with a duplicate ACK; a reset is believed without it.
KTEST(tcp_input, old_timestamps_are_dropped_and_data_beyond_the_window_answered)
{
	struct {
		const char *what;
		u8 flags;
		s32 offset;
		u32 tsval;		// TS.Recent is 1000
		bool acceptable;
		int acks;
	} const rows[] = {
		{"current timestamp", TCPHDR_ACK, 0, 1000, true, 0},
		{"older by one", TCPHDR_ACK, 0, 999, true, 0},
		{"older by two", TCPHDR_ACK | TCPHDR_PSH, 0, 998, false, 1},
		{"much older with data", TCPHDR_ACK, 0, 10, false, 1},
		{"data beyond the window", TCPHDR_ACK, 65536 + 100, 1001, false, 1},
		{"data wholly old", TCPHDR_ACK, -500, 1001, false, 1},
	};
	for (const auto &r : rows) {
		WITH_TCP_CONN(c);
		c.tp->peer_opts.ts_on = 1;
		c.tp->header_len = sizeof(tcphdr) + 12;
		c.tp->peer_opts.ts_echo = 1000;
		c.tp->peer_opts.ts_seen_at = static_cast<long>(get_seconds());
		const u32 paws = ext_count(NET_EXT_TCP_PAWS_ESTAB);
		sk_buff *skb = c.wire(r.flags, c.tp->rcv_nxt + static_cast<u32>(r.offset), 100,
				      r.tsval, 1);
		if (!skb)
			continue;
		const bool ok = tcp_segment_acceptable(c.sk, skb, tcp_hdr(skb), true);
		if (ok)
			kfree_skb(skb);
		if (ok != r.acceptable || sent.count != r.acks)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: acceptable %d, %d ACKs",
				   r.what, ok, sent.count);
		KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_PAWS_ESTAB),
				paws + (!r.acceptable && r.tsval < 999 ? 1u : 0u));
		KTEST_EXPECT_EQ(c.tp->rcv_nxt, 9000u);
	}

	// A reset at rcv_nxt with an old timestamp still resets.
	WITH_TCP_CONN(c);
	c.tp->peer_opts.ts_on = 1;
	c.tp->peer_opts.ts_echo = 1000;
	c.tp->peer_opts.ts_seen_at = static_cast<long>(get_seconds());
	if (sk_buff *skb = c.wire(TCPHDR_RST, c.tp->rcv_nxt, 0, 10, 1))
		KTEST_EXPECT(!tcp_segment_acceptable(c.sk, skb, tcp_hdr(skb), true));
	KTEST_EXPECT_EQ(tcp_state(c.sk), TCP_CLOSE);
}

KTEST(tcp_input, rtt_estimator_gives_the_rto_of_rfc6298_within_its_bounds)
{
	WITH_TCP_CONN(c);
	struct {
		long sample_us;
		u32 srtt, rtt_dev, rttvar, rto;
	} const first[] = {
		{100000, 800000, 200000, 200000, 30},	// 3 RTT
		{10000, 80000, 20000, 200000, 21},	// RTT + the 200 ms floor, rounded up
		{1, 8, 2, 200000, 21},
	};
	for (const auto &row : first) {
		c.tp->srtt = 0;
		tcp_srtt_sample(c.sk, row.sample_us);
		tcp_rto_recompute(c.sk);
		KTEST_EXPECT_EQ(c.tp->srtt, row.srtt);
		KTEST_EXPECT_EQ(c.tp->rtt_dev, row.rtt_dev);
		KTEST_EXPECT_EQ(c.tp->rttvar, row.rttvar);
		KTEST_EXPECT_EQ(inet_csk(c.sk)->rto, row.rto);
	}

	// A falling RTT moves the deviation by 1/32 of the excess only.
	c.tp->srtt = 0;
	tcp_srtt_sample(c.sk, 100000);
	tcp_srtt_sample(c.sk, 20000);	// err = -80000; excess over dev/4 = 30000
	KTEST_EXPECT_EQ(c.tp->srtt, 800000u - 80000u);
	KTEST_EXPECT_EQ(c.tp->rtt_dev, 200000u + 30000u / 8);

	// However large the estimate grows, the RTO stays at 120 s.
	c.tp->srtt = 0;
	tcp_srtt_sample(c.sk, 2000000000L);
	tcp_rto_recompute(c.sk);
	KTEST_EXPECT_EQ(inet_csk(c.sk)->rto, TCP_RTO_MAX);
}

// Twice cwnd (or the flight) segments per smoothed RTT, exactly as the 64-bit quotient
// gives it, from RTTs of microseconds to seconds and past the 32-bit rate, capped.
KTEST(tcp_input, pacing_rate_is_the_exact_quotient_and_capped)
{
	WITH_TCP_CONN(c);
	struct {
		u32 mss, cwnd, in_flight, srtt;
		u32 cap, rate;
	} const rows[] = {
		{1448, 10, 2, 8000, 0xffffffff, 28960000},	// 1 ms
		{1448, 10, 40, 7, 0xffffffff, 0xffffffff},	// past 32 bits: the cap's
		{1448, 10, 0, 800001, 0xffffffff, 289599},	// 100 ms, a remainder
		{536, 3, 1, 16000000, 0xffffffff, 1608},	// 2 s: q 1, r 0
		{1460, 1000, 0, 16000001, 0xffffffff, 1459999},	// past 16e6: q 0
		{1448, 10, 2, 0, 0xffffffff, 0xffffffff},	// no sample yet
		{1448, 10, 2, 8000, 1000000, 1000000},
		{1, 1, 0, 3, 0xffffffff, 5333333},
	};
	for (const auto &row : rows) {
		c.tp->cur_mss = row.mss;
		c.tp->cwnd = row.cwnd;
		c.tp->in_flight = row.in_flight;
		c.tp->srtt = row.srtt;
		c.sk->max_pacing_rate = row.cap;
		tcp_pacing_rate_refresh(c.sk);
		KTEST_EXPECT_EQ(c.sk->pacing_rate, row.rate);
	}
}

KTEST(tcp_input, karn_takes_no_sample_from_retransmitted_data)
{
	WITH_TCP_CONN(c);
	inet_csk(c.sk)->rto_shift = 3;
	c.tp->srtt = 0;
	KTEST_EXPECT(!tcp_rtt_update(c.sk, FLAG_DATA_ACKED | FLAG_RETRANS_DATA_ACKED, 50000, -1));
	KTEST_EXPECT_EQ(c.tp->srtt, 0u);
	KTEST_EXPECT_EQ(inet_csk(c.sk)->rto_shift, 3);
	// A SACK sample still counts, and a valid measurement clears the backoff.
	KTEST_EXPECT(tcp_rtt_update(c.sk, FLAG_DATA_ACKED | FLAG_RETRANS_DATA_ACKED, 50000, 40000));
	KTEST_EXPECT_EQ(c.tp->srtt, 320000u);
	KTEST_EXPECT_EQ(inet_csk(c.sk)->rto_shift, 0);
}

KTEST(tcp_input, send_time_differences_fall_back_to_jiffies)
{
	// Normal: the microsecond clock.
	KTEST_EXPECT_EQ(tcp_send_time_delta_us(2500, 11, 1000, 10), 1500);
	// The microsecond clock went backwards or stood still: jiffies.
	KTEST_EXPECT_EQ(tcp_send_time_delta_us(1000, 12, 1000, 10), 20000);
	// Far apart (25 days of jiffies): the microsecond value wrapped.
	KTEST_EXPECT_EQ(tcp_send_time_delta_us(5, 216000u + 10, 1, 10),
			static_cast<long>(jiffies_to_usecs(216000u)));
}

KTEST(tcp_input, challenge_budget_is_random_between_half_and_one_and_a_half_limits)
{
	struct {
		u32 limit, random, budget;
	} const rows[] = {
		{1000, 0, 500},
		{1000, 0x80000000u, 1000},
		{1000, 0xffffffffu, 1499},
		{1, 0xffffffffu, 1},
		{0, 12345, 0},
	};
	for (const auto &r : rows)
		KTEST_EXPECT_EQ(tcp_challenge_budget_refill(r.limit, r.random), r.budget);
}

KTEST(tcp_input, window_update_needs_newer_ack_or_segment)
{
	WITH_TCP_CONN(c);
	c.tp->snd_wl1 = 9000;
	struct {
		u32 ack, seq, nwin;
		bool update;
	} const rows[] = {
		{5100, 8000, 100, true},	// new data acknowledged
		{5000, 9100, 100, true},	// a newer segment
		{5000, 9000, 70000, true},	// same segment, larger window
		{5000, 9000, 65535, false},	// same segment, same window
		{5000, 8999, 70000, false},	// an older segment
		{4999, 8999, 70000, false},
	};
	for (const auto &r : rows)
		KTEST_EXPECT_EQ(tcp_may_update_window(c.tp, r.ack, r.seq, r.nwin), r.update);
}

KTEST(tcp_input, out_of_order_data_coalesces_and_is_described_by_sack_blocks)
{
	WITH_TCP_CONN(c);
	tcp_connection *tp = c.tp;
	auto queue = [&](u32 seq, u32 end) REQUIRES(c.sk->lock) {
		if (sk_buff *skb = c.segment(seq, end))
			tcp_ooo_queue_segment(c.sk, skb);
	};
	auto block = [&](unsigned i, u32 s, u32 e) {
		return tp->sack_out[i].start_seq == s && tp->sack_out[i].end_seq == e;
	};

	queue(10000, 10100);
	queue(10300, 10400);
	KTEST_EXPECT_EQ(tp->peer_opts.sack_blocks, 2);
	KTEST_EXPECT(block(0, 10300, 10400) && block(1, 10000, 10100));
	KTEST_EXPECT_EQ(tp->fast_path_word, 0u);

	// Filling the gap between two queued ranges makes one block.
	queue(10100, 10300);
	KTEST_EXPECT_EQ(tp->peer_opts.sack_blocks, 1);
	KTEST_EXPECT(block(0, 10000, 10400));

	// Data wholly covered by what is queued is freed and D-SACKed.
	const u32 merges = ext_count(NET_EXT_TCP_OFO_MERGE);
	queue(10120, 10180);
	KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_OFO_MERGE), merges + 1);
	KTEST_EXPECT_EQ(tp->peer_opts.dsack_due, 1);
	KTEST_EXPECT(tp->dsack_out[0].start_seq == 10120 && tp->dsack_out[0].end_seq == 10180);

	// Four more disjoint ranges: five in all, the oldest is forgotten.
	queue(11000, 11100);
	queue(12000, 12100);
	queue(13000, 13100);
	queue(14000, 14100);
	KTEST_EXPECT_EQ(tp->peer_opts.sack_blocks, 4);
	KTEST_EXPECT(block(0, 14000, 14100) && block(3, 11000, 11100));

	// One segment covering two queued ranges replaces them and D-SACKs what it overlapped.
	queue(11000, 12100);
	KTEST_EXPECT(block(0, 11000, 12100));
	u32 expect = 10000;
	unsigned buffers = 0;
	for (sk_buff *skb = tp->ooo_queue.next; skb != skb_queue_as_skb(&tp->ooo_queue);
	     skb = skb->next) {
		KTEST_EXPECT(!before(TCP_SKB_CB(skb)->seq, expect));
		expect = TCP_SKB_CB(skb)->seq_end;
		buffers++;
	}
	KTEST_EXPECT_EQ(buffers, skb_queue_len(&tp->ooo_queue));

	// The hole before 10000 filled: the queue drains up to the next hole.
	tp->rcv_nxt = 10000;
	tcp_ooo_queue_drain(c.sk);
	tcp_sack_blocks_remove_covered(tp);
	KTEST_EXPECT_EQ(tp->rcv_nxt, 10400u);
	KTEST_EXPECT(skb_peek(&tp->ooo_queue) && TCP_SKB_CB(skb_peek(&tp->ooo_queue))->seq == 11000);
	for (unsigned i = 0; i < tp->peer_opts.sack_blocks; i++)
		KTEST_EXPECT(after(tp->sack_out[i].start_seq, tp->rcv_nxt));
	// The received bytes are all there.
	u32 total = 0;
	for (sk_buff *skb = c.sk->receive_queue.next;
	     skb != skb_queue_as_skb(&c.sk->receive_queue); skb = skb->next)
		total += skb->len;
	KTEST_EXPECT_EQ(total, 400u);
	KTEST_EXPECT(tcp_ooo_queue_drop_all(c.sk));
	KTEST_EXPECT_EQ(tp->peer_opts.sack_blocks, 0);
	KTEST_EXPECT(!tcp_ooo_queue_drop_all(c.sk));
}

// Compaction copies each run of queued data into page-sized buffers, byte for byte; a FIN,
// a hole or compact buffers are left as they are.
KTEST(tcp_input, collapse_copies_runs_into_compact_buffers_and_keeps_every_byte)
{
	struct range {
		u32 seq, end;
		u8 flags;
	};
	static constexpr struct {
		const char *name;
		bool receive_queue;	// else the out-of-order queue
		u32 read_seq;
		range in[6];
		range out[4];
		bool shrinks;		// fewer buffers hold the data: less memory
	} cases[] = {
		{"two runs", false, 9000,
		 {{10000, 10100, 0}, {10100, 10200, 0}, {10200, 10300, 0}, {11000, 11100, 0},
		  {11100, 11200, 0}},
		 {{10000, 10300, 0}, {11000, 11200, 0}}, true},
		{"overlap", false, 9000, {{10000, 10200, 0}, {10100, 10300, 0}}, {{10000, 10300, 0}},
		 true},
		{"partly read head", true, 9050, {{9000, 9100, 0}, {9100, 9200, 0}}, {{9050, 9200, 0}},
		 true},
		// The small buffer before the FIN is copied alone, into one as small.
		{"fin ends the run", true, 9000, {{9000, 9100, 0}, {9100, 9201, TCPHDR_FIN}},
		 {{9000, 9100, 0}, {9100, 9201, TCPHDR_FIN}}, false},
		{"compact buffers", true, 9000, {{9000, 12000, 0}, {12000, 15000, 0}},
		 {{9000, 12000, 0}, {12000, 15000, 0}}, false},
	};
	for (const auto &t : cases) {
		WITH_TCP_CONN(c);
		skb_queue *q = t.receive_queue ? &c.sk->receive_queue : &c.tp->ooo_queue;
		u32 last = 9000;
		for (const range &r : t.in) {
			if (r.seq == r.end)
				break;
			sk_buff *skb = c.segment(r.seq, r.end - ((r.flags & TCPHDR_FIN) ? 1 : 0));
			KTEST_ASSERT(skb);
			TCP_SKB_CB(skb)->seq_end = r.end;
			TCP_SKB_CB(skb)->hdr_flags |= r.flags;
			(void)sk_rmem_schedule(c.sk, skb, int(skb->mem_size));
			skb_set_owner_r(skb, c.sk);
			skb_queue_tail(q, skb);
			last = r.end;
		}
		c.tp->read_seq = t.read_seq;
		c.tp->rcv_nxt = t.receive_queue ? last : 9000;
		const int before_mem = atomic_read(&c.sk->rmem_alloc);
		const u32 collapsed = ext_count(NET_EXT_TCP_RCV_COLLAPSED);
		if (t.receive_queue)
			tcp_collapse_receive_queue(c.sk);
		else
			tcp_collapse_ooo_queue(c.sk);

		unsigned n = 0;
		bool bytes_ok = true;
		for (sk_buff *skb = q->next; skb != skb_queue_as_skb(q); skb = skb->next, n++) {
			const tcp_seg_cb *cb = TCP_SKB_CB(skb);
			if (n < 4 && (cb->seq != t.out[n].seq || cb->seq_end != t.out[n].end ||
				      (cb->hdr_flags & TCPHDR_FIN) != t.out[n].flags))
				ktest_fail(ktest_self, __FILE__, __LINE__, "%s: buffer %u is %u-%u",
					   t.name, n, cb->seq, cb->seq_end);
			u8 byte;
			for (u32 i = 0; i < skb->len; i++)
				if (skb_copy_bits(skb, int(i), &byte, 1) < 0 || byte != u8(cb->seq + i))
					bytes_ok = false;
		}
		unsigned want = 0;
		while (want < 4 && t.out[want].seq != t.out[want].end)
			want++;
		KTEST_EXPECT_EQ(n, want);
		KTEST_EXPECT(bytes_ok);
		const bool changed = ext_count(NET_EXT_TCP_RCV_COLLAPSED) != collapsed;
		KTEST_EXPECT_EQ(changed, t.name[0] != 'c');
		if (t.shrinks)
			KTEST_EXPECT(atomic_read(&c.sk->rmem_alloc) < before_mem);
	}
}

// A run longer than one compact buffer fills as many as it needs.
KTEST(tcp_input, a_long_run_collapses_into_page_sized_buffers)
{
	WITH_TCP_CONN(c);
	for (u32 seq = 9000; seq < 14000; seq += 100) {
		sk_buff *skb = c.segment(seq, seq + 100);
		KTEST_ASSERT(skb);
		(void)sk_rmem_schedule(c.sk, skb, int(skb->mem_size));
		skb_set_owner_r(skb, c.sk);
		skb_queue_tail(&c.sk->receive_queue, skb);
	}
	c.tp->rcv_nxt = 14000;
	tcp_collapse_receive_queue(c.sk);
	KTEST_EXPECT_EQ(skb_queue_len(&c.sk->receive_queue), 2u);
	sk_buff *first = skb_peek(&c.sk->receive_queue);
	KTEST_ASSERT(first);
	KTEST_EXPECT_EQ(first->len, 3904u);
	KTEST_EXPECT_EQ(TCP_SKB_CB(first->next)->seq, 12904u);
	KTEST_EXPECT_EQ(first->next->len, 1096u);
}

// Short of memory, a receiver full of small segments compacts them and admits the next
// one without giving up its out-of-order queue.
KTEST(tcp_input, pruning_compacts_before_it_drops_the_out_of_order_queue)
{
	WITH_TCP_CONN(c);
	auto hold = [&](skb_queue *q, u32 seq, u32 end) REQUIRES(c.sk->lock) {
		sk_buff *skb = c.segment(seq, end);
		if (!skb)
			return;
		(void)sk_rmem_schedule(c.sk, skb, int(skb->mem_size));
		skb_set_owner_r(skb, c.sk);
		skb_queue_tail(q, skb);
	};
	for (u32 seq = 9000; seq < 12000; seq += 100)
		hold(&c.sk->receive_queue, seq, seq + 100);
	for (u32 seq = 13000; seq < 14000; seq += 100)
		hold(&c.tp->ooo_queue, seq, seq + 100);
	c.tp->rcv_nxt = 12000;
	c.sk->userlocks |= SOCK_RCVBUF_LOCK;
	c.sk->rcvbuf = atomic_read(&c.sk->rmem_alloc) / 2;
	const u32 pruned = ext_count(NET_EXT_TCP_OFO_PRUNED);
	const u32 called = ext_count(NET_EXT_TCP_PRUNE_CALLED);
	sk_buff *next = c.segment(12000, 12100);
	KTEST_ASSERT(next);
	KTEST_EXPECT_EQ(tcp_rcv_memory_admit(c.sk, next, next->mem_size), 0);
	KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_PRUNE_CALLED), called + 1);
	KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_OFO_PRUNED), pruned);
	KTEST_EXPECT_EQ(skb_queue_len(&c.sk->receive_queue), 1u);
	KTEST_EXPECT_EQ(skb_queue_len(&c.tp->ooo_queue), 1u);
	KTEST_EXPECT(atomic_read(&c.sk->rmem_alloc) <= c.sk->rcvbuf);
	kfree_skb(next);

	// Nothing left to compact: the out-of-order queue goes, and then the segment does.
	c.sk->rcvbuf = 1;
	sk_buff *more = c.segment(12000, 12100);
	KTEST_ASSERT(more);
	KTEST_EXPECT_EQ(tcp_rcv_memory_admit(c.sk, more, more->mem_size), -1);
	KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_OFO_PRUNED), pruned + 1);
	KTEST_EXPECT(skb_queue_empty(&c.tp->ooo_queue));
	kfree_skb(more);
}

} // namespace kernel
