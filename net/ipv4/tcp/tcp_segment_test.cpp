// Segment-level checks of TCP over IPv4 on hand-made buffers: the option parser against
// malformed and limit-case option areas, the PAWS test, the request check (the final ACK,
// a retransmitted SYN, PAWS and the window, deferred accept), and the header checks of the
// protocol handler with their counters.
#include <kernel/ktest.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/checksum.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timekeeping.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/in.h>

#include "../../tcp/family/tcp_family_receive.h"
#include "../../tcp/input/tcp_input.h"
#include "tcp_ipv4_internal.h"

namespace kernel {

namespace {

// Builds IPv4/TCP segments by hand and feeds them to single stages of the receive path, with no
// peer or real connection. segment_build makes a buffer from a segment_spec, and
// control_block_fill adds the control block for tests that call the parser or the request check
// directly; the handler test passes the bare buffer. Table-driven tests print the name of a
// failing case and go on with the next. Counter checks compare differences, since the counters
// belong to the whole namespace.
struct segment_spec {
	u8 flags = TCPHDR_ACK;
	u32 seq = 1000;
	u32 ack = 0;
	const u8 *options = nullptr;
	unsigned options_len = 0;	// a multiple of 4 unless doff_words says otherwise
	int doff_words = -1;		// -1: from options_len
	unsigned payload = 0;
	bool good_checksum = true;
};

// A received IPv4/TCP segment as the protocol handler gets it: data at the TCP header.
sk_buff *
segment_build(const segment_spec &s)
{
	// Sized from the real option and payload bytes. A false doff_words changes only what the
	// header claims, never the buffer.
	const unsigned tcp_len = sizeof(tcphdr) + s.options_len + s.payload;
	sk_buff *skb = alloc_skb(64 + sizeof(iphdr) + tcp_len, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 64);
	skb_reset_network_header(skb);
	auto *iph = reinterpret_cast<iphdr *>(skb_put(skb, sizeof(iphdr)));
	memset(iph, 0, sizeof(*iph));
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = IPPROTO_TCP;
	iph->tot_len = cpu_to_be16(u16(sizeof(iphdr) + tcp_len));
	iph->saddr = cpu_to_be32(0xc0000201);
	iph->daddr = cpu_to_be32(0xc0000202);
	(void)ip_send_check(iph);
	// Moves data past the IPv4 header, so the transport header recorded next is where the TCP
	// header is then put.
	skb_pull(skb, sizeof(iphdr));
	skb_reset_transport_header(skb);
	auto *th = reinterpret_cast<tcphdr *>(skb_put(skb, tcp_len));
	memset(th, 0, tcp_len);
	th->source = cpu_to_be16(40000);
	th->dest = cpu_to_be16(9);	// nobody listens
	th->seq = cpu_to_be32(s.seq);
	th->ack_seq = cpu_to_be32(s.ack);
	// Twelve option bytes give (20 + 12) / 4 = 8 words. A doff_words of 4 makes the header claim
	// 16 bytes, fewer than a TCP header has.
	const unsigned doff = s.doff_words >= 0 ? unsigned(s.doff_words)
					       : unsigned(sizeof(tcphdr) + s.options_len) / 4;
	// The offset fills the top four bits and the flags the low ones: 5 words with ACK (0x10) give
	// 0x5010.
	th->off_flags = cpu_to_be16(u16((doff << 12) | s.flags));
	th->window = cpu_to_be16(8192);
	if (s.options_len)
		memcpy(th + 1, s.options, s.options_len);
	// Summed once the header and options are complete, with the check field still zero from the
	// memset.
	const u32 sum = tcp_v4_pseudo_sum(iph->saddr, iph->daddr, tcp_len,
					  csum_partial(th, tcp_len, 0));
	th->check = csum_fold(sum);
	// Flipping bits 0 and 8 moves the value by 255 or 257 up or down, so the result can never
	// verify as the same checksum.
	if (!s.good_checksum)
		th->check = u16(th->check ^ 0x0101);
	skb->packet_type = PACKET_HOST;
	// Says that nothing has verified the checksum yet, so the receiver has to do it.
	skb->ip_summed = CSUM_NONE;
	skb->protocol = cpu_to_be16(0x0800);
	return skb;
}

// The control block the handler fills before anything reads the segment.
void
control_block_fill(sk_buff *skb)
{
	const tcphdr *th = tcp_hdr(skb);
	tcp_seg_cb *cb = TCP_SKB_CB(skb);
	memset(cb, 0, sizeof(*cb));
	cb->seq = be32_to_cpu(th->seq);
	cb->hdr_flags = tcp_hdr_flags(th);
	// The length counts from the TCP header, so taking the header off leaves the payload; SYN and
	// FIN each use one more number. A SYN at 1000 with 4 option bytes ends at 1000 + 24 - 24 + 1 =
	// 1001.
	cb->seq_end = cb->seq + skb->len - tcp_hdr_len(th) + !!(cb->hdr_flags & TCPHDR_SYN) +
		      !!(cb->hdr_flags & TCPHDR_FIN);
	cb->ack_num = be32_to_cpu(th->ack_seq);
}

// One option area and what the parser must make of it. The fields from mss_cap on are expected
// results; estab goes to the parser as its argument.
struct option_case {
	const char *what;
	u8 flags;
	int estab;
	u8 bytes[20];
	unsigned len;
	u16 mss_cap;		// expected; starts at 536
	int wscale_on;
	int snd_scale;
	int sack_on;
	int ts_seen;
};

// The MSS bytes 0x05 0xb4 are 1460. Cases that must stop early place this sound MSS after the bad
// length or the end of list, so 536 proves the parser read no further. In the overlong case the
// option claims 9 bytes where 2 remain, and the 1460 read before it has to survive.
const option_case option_cases[] = {
	{"MSS on a SYN", TCPHDR_SYN, 0, {2, 4, 0x05, 0xb4}, 4, 1460, 0, 0, 0, 0},
	{"MSS of length 3 is ignored", TCPHDR_SYN, 0, {2, 3, 0x05, 1}, 4, 536, 0, 0, 0, 0},
	{"MSS 0 is ignored", TCPHDR_SYN, 0, {2, 4, 0, 0}, 4, 536, 0, 0, 0, 0},
	{"MSS off a SYN is ignored", TCPHDR_ACK, 0, {2, 4, 0x05, 0xb4}, 4, 536, 0, 0, 0, 0},
	{"window scale 15 is clamped to 14", TCPHDR_SYN, 0, {1, 3, 3, 15}, 4, 536, 1, 14, 0, 0},
	{"window scale 7", TCPHDR_SYN, 0, {1, 3, 3, 7}, 4, 536, 1, 7, 0, 0},
	{"SACK permitted", TCPHDR_SYN, 0, {1, 1, 4, 2}, 4, 536, 0, 0, 1, 0},
	{"length 0 stops parsing", TCPHDR_SYN, 0, {3, 0, 2, 4, 0x05, 0xb4, 0, 0}, 8, 536, 0, 0, 0, 0},
	{"length 1 stops parsing", TCPHDR_SYN, 0, {3, 1, 2, 4, 0x05, 0xb4, 0, 0}, 8, 536, 0, 0, 0, 0},
	{"length past the header keeps what came before", TCPHDR_SYN, 0,
	 {2, 4, 0x05, 0xb4, 1, 1, 3, 9}, 8, 1460, 0, 0, 0, 0},
	{"timestamps on a SYN", TCPHDR_SYN, 0,
	 {1, 1, 8, 10, 0, 0, 0, 7, 0, 0, 0, 0}, 12, 536, 0, 0, 0, 1},
	{"timestamps of length 9 are ignored", TCPHDR_SYN, 0,
	 {1, 1, 8, 9, 0, 0, 0, 7, 0, 0, 0, 0}, 12, 536, 0, 0, 0, 0},
	{"timestamps on a connection that did not agree to them", TCPHDR_ACK, 1,
	 {1, 1, 8, 10, 0, 0, 0, 7, 0, 0, 0, 0}, 12, 536, 0, 0, 0, 0},
	{"end of list ends parsing", TCPHDR_SYN, 0, {0, 0, 2, 4, 0x05, 0xb4, 0, 0}, 8, 536, 0, 0, 0, 0},
};

} // namespace

KTEST(tcp_segment, option_parser_reads_sound_options_and_stops_at_malformed_ones)
{
	for (const option_case &c : option_cases) {
		segment_spec s;
		s.flags = c.flags;
		s.options = c.bytes;
		s.options_len = c.len;
		sk_buff *skb = segment_build(s);
		KTEST_ASSERT(skb != nullptr);
		control_block_fill(skb);
		// Fresh for each case, so nothing one option area set can make a later case pass.
		tcp_peer_opts opts = {};
		opts.mss_cap = TCP_MSS_DEFAULT;
		tcp_parse_options(skb, &opts, c.estab, nullptr);
		const bool ok = opts.mss_cap == c.mss_cap && opts.wscale_on == c.wscale_on &&
				opts.snd_scale == c.snd_scale && opts.sack_on == c.sack_on &&
				opts.ts_seen == c.ts_seen;
		// The expectation below sees only a bool, so the case is named here.
		if (!ok)
			printk(KERN_ERR "tcp_segment: option case \"%s\" failed\n", c.what);
		KTEST_EXPECT(ok);
		kfree_skb(skb);
	}
}

KTEST(tcp_segment, mss_option_is_lowered_to_the_user_limit_and_sack_offset_recorded)
{
	// MSS 1460 with TCP_MAXSEG 1000, then (established, SACK agreed) a two-block SACK.
	const u8 syn_opts[] = {2, 4, 0x05, 0xb4};
	segment_spec s;
	s.flags = TCPHDR_SYN;
	s.options = syn_opts;
	s.options_len = sizeof(syn_opts);
	sk_buff *skb = segment_build(s);
	KTEST_ASSERT(skb != nullptr);
	control_block_fill(skb);
	tcp_peer_opts opts = {};
	// The SYN offers 1460 and the user allows 1000; the lower one must be kept.
	opts.mss_user_set = 1000;
	tcp_parse_options(skb, &opts, 0, nullptr);
	KTEST_EXPECT_EQ(opts.mss_cap, 1000);
	kfree_skb(skb);

	// Two NOPs, then kind 5 with length 18: 2 bytes of kind and length and two blocks of 8. That
	// fills 20 bytes, so the header stays a whole number of words.
	const u8 sack_opts[] = {1, 1, 5, 18, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4};
	s.flags = TCPHDR_ACK;
	s.options = sack_opts;
	s.options_len = sizeof(sack_opts);
	skb = segment_build(s);
	KTEST_ASSERT(skb != nullptr);
	control_block_fill(skb);
	// Stands for SACK agreed in the handshake, which this hand-made connection never had.
	opts.sack_on = TCP_SACK_SEEN;
	tcp_parse_options(skb, &opts, 1, nullptr);
	KTEST_EXPECT_EQ(TCP_SKB_CB(skb)->sack_tags, 22);	// 20-byte header + 2 NOPs
	kfree_skb(skb);
}

KTEST(tcp_segment, paws_rejects_old_stamps_but_believes_late_resets_and_stale_memories)
{
	const long now = long(get_seconds());
	tcp_peer_opts opts = {};
	opts.ts_val_in = 100;
	// The arguments after opts are the stamp kept from the peer, the second it was kept, and
	// whether the segment is a reset. Here 100 arrives against a kept 200 and is too old.
	KTEST_EXPECT(tcp_paws_reject(&opts, 200, now, false));
	KTEST_EXPECT(!tcp_paws_reject(&opts, 100, now, false));	// equal is fine
	KTEST_EXPECT(!tcp_paws_reject(&opts, 50, now, false));
	KTEST_EXPECT(!tcp_paws_reject(&opts, 0, now, false));		// nothing kept
	// A reset is held to the kept stamp only while that stamp is fresh: 30 seconds old still
	// rejects, 61 no longer does.
	KTEST_EXPECT(tcp_paws_reject(&opts, 200, now - 30, true));	// a young reset
	KTEST_EXPECT(!tcp_paws_reject(&opts, 200, now - 61, true));
	// After 24 days the kept stamp counts for nothing, even against an ordinary segment.
	KTEST_EXPECT(!tcp_paws_reject(&opts, 200, now - TCP_PAWS_24DAYS, false));
	// Stamps compare by signed 32-bit difference. 0xffffff00 less 0xfffffff0 is -240, so the
	// arriving stamp is newer; 0x10 less 0xfffffff0 is 32, so it is older and rejected.
	opts.ts_val_in = 0xfffffff0u;	// wraps: 0x10 is newer
	KTEST_EXPECT(!tcp_paws_reject(&opts, 0xffffff00u, now, false));
	KTEST_EXPECT(tcp_paws_reject(&opts, 0x10, now, false));
}

namespace {

// A listener record and a request whose operations record what they were asked to send.
struct request_fixture {
	tcp_connection *listener = nullptr;
	tcp_request_sock treq = {};
	request_sock_ops ops = {};
	// Static because the callbacks are plain functions that get no fixture. Two fixtures alive at
	// once would share the counts.
	static int acks;
	static int resets;
	static int synacks;

	static void record_ack(sock *, sk_buff *, request_sock *) { ++acks; }
	static void record_reset(sock *, sk_buff *) { ++resets; }
	static int record_synack(sock *, request_sock *)
	{
		++synacks;
		return 0;
	}

	request_fixture()
	{
		// Allocated as a whole zeroed tcp_connection, since the code under test converts the sock
		// back to one. It may be null, so each test asserts it before the first check.
		listener = static_cast<tcp_connection *>(kzalloc(sizeof(tcp_connection), GFP_KERNEL));
		if (listener)
			listener->icsk.inet.sk.common.state = TCP_LISTEN;
		acks = resets = synacks = 0;
		ops.send_ack = record_ack;
		ops.send_reset = record_reset;
		ops.rtx_syn_ack = record_synack;
		request_sock &req = treq.ireq.req;
		req.rsk_ops = &ops;
		// The numbers the tests build on: the peer's SYN was 5000, so its next byte is 5001 and
		// the window ends at 5001 + 29200 = 34201. Our SYN-ACK was 90000, so the right final ACK
		// is 90001.
		req.rcv_wnd = 29200;
		treq.irs = 5000;
		treq.iss = 90000;
		treq.expect_seq = 5001;
	}
	~request_fixture() { kfree(listener); }

	request_sock *req() { return &treq.ireq.req; }
	// Relies on the sock lying at the very start of tcp_connection.
	sock *sk() { return reinterpret_cast<sock *>(listener); }

	// Runs one segment through tcp_check_req and returns its verdict: null when the segment was
	// dealt with or dropped, the listener itself when the caller is to answer with a reset.
	sock *check(segment_spec s)
	{
		sk_buff *skb = segment_build(s);
		// The value 1 equals neither null nor the listener, so a failed allocation cannot pass for
		// a verdict a test expects.
		if (!skb)
			return reinterpret_cast<sock *>(1);
		control_block_fill(skb);
		// The check belongs to softirq context, so it runs with bottom halves off and the listener
		// claimed for them.
		local_bh_disable();
		sock *listener_sk = sk();
		sock *result = nullptr;
		if (sock_claim_bh(listener_sk)) {
			result = tcp_check_req(listener_sk, skb, req(), nullptr, false);
			sock_unclaim_bh(listener_sk);
		}
		local_bh_enable();
		kfree_skb(skb);
		return result;
	}
};

int request_fixture::acks;
int request_fixture::resets;
int request_fixture::synacks;

} // namespace

KTEST(tcp_segment, request_check_resets_a_wrong_final_ack_and_resends_for_a_repeated_syn)
{
	request_fixture f;
	KTEST_ASSERT(f.listener != nullptr);
	segment_spec s;
	s.seq = 5001;
	s.ack = 90002;	// iss + 2
	KTEST_EXPECT(f.check(s) == f.sk());	// the caller answers with a reset
	// The verdict alone asks for the reset; the check itself must have sent nothing.
	KTEST_EXPECT_EQ(f.acks + f.resets, 0);

	// The SYN the request was made from, seen again: sequence 5000 and no ACK. The SYN-ACK goes
	// out once more and no sock comes back.
	s.flags = TCPHDR_SYN;
	s.seq = 5000;
	s.ack = 0;
	// Read before the check, so ticks that pass during it can only lengthen the measured wait.
	const unsigned long before = jiffies;
	KTEST_EXPECT(f.check(s) == nullptr);
	KTEST_EXPECT_EQ(f.synacks, 1);
	// The signed difference stays right when jiffies wraps.
	KTEST_EXPECT(long(f.req()->expires - before) >= long(TCP_TIMEOUT_INIT));
}

KTEST(tcp_segment, request_check_answers_paws_and_window_failures_with_an_ack)
{
	request_fixture f;
	KTEST_ASSERT(f.listener != nullptr);
	// Both failures below are counted here, the window one too, hence the expected difference of
	// 2.
	const u32 paws_before = net_ipv4_mib(&init_net)->ext[NET_EXT_TCP_PAWS_ESTAB];
	f.req()->ts_recent = 1000;
	const u8 old_stamp[] = {1, 1, 8, 10, 0, 0, 0, 100, 0, 0, 0, 0};	// 100 < 1000
	segment_spec s;
	s.seq = 5001;
	s.ack = 90001;
	s.options = old_stamp;
	s.options_len = sizeof(old_stamp);
	KTEST_EXPECT(f.check(s) == nullptr);
	KTEST_EXPECT_EQ(f.acks, 1);

	// Starts at 34211, ten past the window's end at 34201, and carries no time stamps, so the
	// window alone can refuse it.
	segment_spec far;
	far.seq = 5001 + 29200 + 10;	// past the window
	far.ack = 90001;
	far.payload = 10;
	KTEST_EXPECT(f.check(far) == nullptr);
	KTEST_EXPECT_EQ(f.acks, 2);
	KTEST_EXPECT_EQ(net_ipv4_mib(&init_net)->ext[NET_EXT_TCP_PAWS_ESTAB] - paws_before, 2u);
	KTEST_EXPECT_EQ(f.resets, 0);
}

KTEST(tcp_segment, deferred_accept_drops_the_bare_final_ack_and_marks_the_request)
{
	request_fixture f;
	KTEST_ASSERT(f.listener != nullptr);
	// With deferral on, a final ACK without data does not finish the handshake. The ACK below is
	// otherwise right: 5001, 90001 and no payload.
	f.listener->icsk.accept_fifo.rskq_defer_accept = 1;
	const u32 before = net_ipv4_mib(&init_net)->ext[NET_EXT_TCP_DEFER_ACCEPT_DROP];
	segment_spec s;
	s.seq = 5001;
	s.ack = 90001;
	KTEST_EXPECT(f.check(s) == nullptr);
	// The mark remembers that the peer did answer, although no child was made.
	KTEST_EXPECT(inet_rsk(f.req())->opt_bits & IREQ_ACKED);
	KTEST_EXPECT_EQ(net_ipv4_mib(&init_net)->ext[NET_EXT_TCP_DEFER_ACCEPT_DROP] - before, 1u);
}

namespace {

// A header defect and the counters it must move. A doff_words of -1 leaves the offset honest.
struct receive_case {
	const char *what;
	int doff_words;
	bool good_checksum;
	unsigned in_errs;	// tcpInErrs added
	unsigned csum_errs;
};

// An offset of 4 words is below the 20-byte minimum and counts as an error. One of 15 claims 60
// bytes of a 20-byte segment and is dropped without counting. A bad checksum adds to both the
// general and the checksum error counter.
const receive_case receive_cases[] = {
	{"data offset below 5", 4, true, 1, 0},
	{"data offset past the segment", 15, true, 0, 0},
	{"bad checksum on a short segment", -1, false, 1, 1},
	{"sound segment for no sock and no local route", -1, true, 0, 0},
};

} // namespace

KTEST(tcp_segment, receive_drops_malformed_headers_before_any_lookup_and_counts_them)
{
	ipv4_mib *mib = net_ipv4_mib(&init_net);
	for (const receive_case &c : receive_cases) {
		segment_spec s;
		s.flags = TCPHDR_SYN;
		s.doff_words = c.doff_words;
		s.good_checksum = c.good_checksum;
		sk_buff *skb = segment_build(s);
		KTEST_ASSERT(skb != nullptr);
		const u32 in_segs = mib->tcp[TCP_MIB_INSEGS];
		const u32 in_errs = mib->tcp[TCP_MIB_INERRS];
		const u32 csum_errs = mib->tcp[TCP_MIB_CSUMERRORS];
		const u32 rsts = mib->tcp[TCP_MIB_OUTRSTS];
		local_bh_disable();
		// The handler consumes the buffer whatever it decides, so this loop has no kfree_skb. The
		// result is 0 for dropped segments too.
		KTEST_EXPECT_EQ(tcp_v4_receive(skb), 0);
		local_bh_enable();
		// Each segment counts as received, sound or not. No case may send a reset: the last one
		// gets as far as finding no sock, but its buffer carries no route, and tcp_v4_reset_reply
		// stays silent then.
		const bool ok = mib->tcp[TCP_MIB_INSEGS] - in_segs == 1 &&
				mib->tcp[TCP_MIB_INERRS] - in_errs == c.in_errs &&
				mib->tcp[TCP_MIB_CSUMERRORS] - csum_errs == c.csum_errs &&
				mib->tcp[TCP_MIB_OUTRSTS] == rsts;
		if (!ok)
			printk(KERN_ERR "tcp_segment: receive case \"%s\" failed\n", c.what);
		KTEST_EXPECT(ok);
	}
}

// The pseudo-header sum is the one csum_partial gives over the header's three words, folded,
// with carries out of every word and a sum passed in; the length keeps its low 16 bits.
KTEST(tcp_segment, the_pseudo_header_sum_folds_as_the_summed_words_do)
{
	// The all-ones row carries out of every addition, and the length 65536 + 20 must count as 20.
	const struct {
		u32 saddr, daddr;
		unsigned len;
		u32 sum;
	} cases[] = {
		{0x0202000c, 0x010200c0, 1480, 0},
		{0xffffffff, 0xffffffff, 0xffff, 0xffffffff},
		{0xfffffffe, 0x00000001, 65536 + 20, 0x80000000},
		{0x01000000, 0x00000001, 0, 0x0000ffff},
		{0xc0000201, 0xc0000202, 32, 0xfffefffd},
	};
	for (const auto &c : cases) {
		// The third word is a zero byte, the protocol and the length in network order: 0x000605c8
		// for TCP and 1480 bytes.
		const u32 words[3] = {c.saddr, c.daddr,
				      cpu_to_be32((u32(IPPROTO_TCP) << 16) | (c.len & 0xffff))};
		const u16 want = csum_fold(csum_partial(words, sizeof(words), c.sum));
		// Compared after folding, because two 32-bit sums can differ and still stand for the same
		// 16-bit checksum.
		KTEST_EXPECT_EQ(csum_fold(tcp_v4_pseudo_sum(c.saddr, c.daddr, c.len, c.sum)), want);
	}
}

// The header is summed whole where it lies on a word, by csum_partial where it does not; both
// with the payload's sum carried in skb->csum and all header sizes from 20 to 60 bytes.
KTEST(tcp_segment, a_summed_segment_verifies_wherever_its_header_lies)
{
	const u32 saddr = cpu_to_be32(0xc0000201), daddr = cpu_to_be32(0xfffffffe);
	const unsigned payload = 7;
	// The header's length is a multiple of 4, so misalign alone decides where it starts: 0 lands
	// on a word and takes the in-line sum, 1 and 2 take csum_partial.
	for (unsigned misalign = 0; misalign < 3; misalign++) {
		for (unsigned words = 5; words <= 15; words++) {
			const unsigned hlen = words * 4;
			sk_buff *skb = alloc_skb(128, GFP_KERNEL);
			KTEST_ASSERT(skb);
			// The reserve leaves at least 64 bytes in front, enough for the longest header of 60.
			skb_reserve(skb, 64 + misalign);
			u8 *data = skb_put(skb, payload);
			for (unsigned i = 0; i < payload; i++)
				data[i] = u8(0xf0 + i);
			skb_push(skb, hlen);
			skb_reset_transport_header(skb);
			// Fills the check field with ones as well, so the result is right only if
			// tcp_v4_fill_checksum clears it before summing. The offset goes in afterwards because
			// the header's length is read from it.
			memset(skb->data, 0xff, hlen);
			tcp_hdr(skb)->off_flags = cpu_to_be16(u16(words << 12 | TCPHDR_ACK));
			// Selects the full sum. With CSUM_PARTIAL only the pseudo-header part would be written
			// and the rest left to the device.
			skb->ip_summed = CSUM_NONE;
			skb->csum = csum_partial(data, payload, 0);
			tcp_v4_fill_checksum(skb, saddr, daddr);
			const u32 pseudo[3] = {saddr, daddr,
					       cpu_to_be32((u32(IPPROTO_TCP) << 16) | skb->len)};
			// Verifies as a receiver does: pseudo-header, header with its checksum, and payload
			// add up to all ones, which csum_fold turns into 0.
			const u32 sum = csum_partial(skb->data, skb->len,
						     csum_partial(pseudo, sizeof pseudo, 0));
			KTEST_EXPECT_EQ(csum_fold(sum), u16(0));
			kfree_skb(skb);
		}
	}
}

namespace {

// Set afresh for each case: the first counts calls of the route's check, the second decides its
// answer.
int route_checks;
bool route_current;

dst *
counted_check(dst *entry, u32)
{
	route_checks++;
	return route_current ? entry : nullptr;
}

dst_operations counted_route_ops = {.check = counted_check};

// How the segment refers to its route: borrowed sets bit 0 of dst_ref, held stores the plain
// pointer, none leaves 0.
enum class lent_as { borrowed, held, none };

// The fields up to current set the scene; kept and checks are what must come of it, the cached
// route still in place and the number of check calls.
struct rx_route_case {
	const char *what;
	lent_as carried;
	bool own_route;		// the segment carries the sock's cached route, not another
	int iif;		// the arrival interface; the route was cached for 3
	bool current;
	bool kept;
	int checks;
};

// The established path's check of the cached input route: only a segment that borrows the
// route itself by its own interface skips the check; one that waited on the backlog (held),
// carries another route or none, or came in by another interface is checked or dropped.
constexpr rx_route_case rx_route_cases[] = {
	{"borrowed, own route, own interface", lent_as::borrowed, true, 3, true, true, 0},
	{"held after the backlog, stale", lent_as::held, true, 3, false, false, 1},
	{"held after the backlog, current", lent_as::held, true, 3, true, true, 1},
	{"borrowed, another route, stale", lent_as::borrowed, false, 3, false, false, 1},
	{"borrowed, own route, another interface", lent_as::borrowed, true, 4, true, false, 0},
	{"no route, stale", lent_as::none, true, 3, false, false, 1},
};

} // namespace

KTEST(tcp_segment, the_cached_input_route_is_checked_unless_the_segment_borrows_it)
{
	for (const rx_route_case &c : rx_route_cases) {
		auto *tp = static_cast<tcp_connection *>(kzalloc(sizeof(tcp_connection), GFP_KERNEL));
		sk_buff *skb = alloc_skb(64, GFP_KERNEL);
		KTEST_ASSERT(tp && skb);
		sock *sk = tcp_to_sk(tp);
		dst cached = {}, other = {};
		cached.ops = other.ops = &counted_route_ops;
		// Two references, so that dropping the sock's one leaves 1 and the route, which lives on
		// this stack, is never released.
		atomic_set(&cached.refs, 2);
		atomic_set(&other.refs, 2);
		sk->rx_dst = &cached;
		inet_sk(sk)->rx_route_ifindex = 3;
		// The pointer's low bit is free because a dst is aligned, which leaves room for the
		// borrowed mark.
		const auto carried = reinterpret_cast<uintptr_t>(c.own_route ? &cached : &other);
		skb->dst_ref = c.carried == lent_as::none ? 0
			       : c.carried == lent_as::borrowed ? carried | 1
								: carried;
		route_checks = 0;
		route_current = c.current;
		tcp_refresh_rx_route_unless_lent(sk, skb, c.iif, 0);
		// A kept route stays cached with both references. A dropped one must be out of the sock
		// and have given back exactly one.
		const bool ok = (sk->rx_dst == &cached) == c.kept && route_checks == c.checks &&
				atomic_read(&cached.refs) == (c.kept ? 2 : 1);
		if (!ok)
			printk(KERN_ERR "tcp_segment: rx route case \"%s\" failed\n", c.what);
		KTEST_EXPECT(ok);
		// Cleared before the free, so that freeing the buffer cannot drop a reference on a route
		// from this stack.
		skb->dst_ref = 0;
		kfree_skb(skb);
		kfree(tp);
	}
}

} // namespace kernel
