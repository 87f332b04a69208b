// The SACK blocks of an acknowledgement applied to the scoreboard: the walk tags what the
// peer holds, the blocks are kept for the next ACK, retransmissions lost again are found,
// and reordering the walk saw raises the metric.
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>

#include "sack_internal.h"

namespace kernel {

namespace {

void
tcp_sack_fack_repair(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	if (tp->fack_count) {
		warn_slowpath_null(__FILE__, __LINE__);
		tp->fack_count = 0;
	}
	tp->highest_sacked = tcp_write_queue_head(sk);
}

// The cache holds the sorted blocks in its last slots, empty ones before them.
void
tcp_sack_cache_store(tcp_connection *tp, const sack_blocks *s)
{
	const int empty = TCP_SACK_BLOCKS_MAX - s->used;
	for (int i = 0; i < empty; ++i)
		tp->sack_cache[i] = {};
	for (int i = 0; i < s->used; ++i)
		tp->sack_cache[empty + i] = s->block[i];
}

void
tcp_sack_counters_check(const tcp_connection *tp)
{
	if (static_cast<s32>(tp->sacked_count) < 0 || static_cast<s32>(tp->lost_count) < 0 ||
	    static_cast<s32>(tp->rexmit_in_flight) < 0 ||
	    static_cast<s32>(tcp_packets_in_network(tp)) < 0)
		printk(KERN_WARNING "TCP: SACK left counters negative: sacked %d lost %d "
				    "retrans %d in network %d\n",
		       static_cast<s32>(tp->sacked_count), static_cast<s32>(tp->lost_count),
		       static_cast<s32>(tp->rexmit_in_flight),
		       static_cast<s32>(tcp_packets_in_network(tp)));
}

} // namespace

int
tcp_sack_scoreboard_update(sock *sk, const sk_buff *ack_skb, u32 prior_una, long *sack_rtt_us)
	REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	sack_tag_state pass = {
		.flags = 0, .reord = tp->in_flight, .fack_count = 0, .rtt_us = -1, .split_failed = false};
	*sack_rtt_us = -1;

	if (!tp->sacked_count)
		tcp_sack_fack_repair(sk);
	// Too old to trust beyond its D-SACK evidence.
	const bool trusted = !before(tcp_cb(ack_skb)->ack_num, prior_una - tp->peer_max_wnd);
	sack_blocks blocks;
	pass.flags = tcp_sack_blocks_prepare(sk, ack_skb, prior_una, trusted && tp->in_flight,
					     &blocks);
	if (!trusted)
		return pass.flags;
	if (tp->in_flight)
		tcp_sack_walk(sk, &blocks, &pass);
	// Remembered blocks are passed over next time: an unfinished walk remembers none.
	if (pass.split_failed)
		blocks.used = 0;
	tcp_sack_cache_store(tp, &blocks);
	tcp_lost_retransmits_mark(sk);

	tcp_left_out_check(sk);
	if (pass.reord < tp->fack_count &&
	    (inet_csk(sk)->cong_state != TCP_CA_LOSS || tp->undo_seq))
		tcp_reordering_raise(sk, tp->fack_count - pass.reord);
	tcp_sack_counters_check(tp);
	*sack_rtt_us = pass.rtt_us;
	return pass.flags;
}

} // namespace kernel
