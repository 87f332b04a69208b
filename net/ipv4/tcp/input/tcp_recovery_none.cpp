// The SACK scoreboard is not built: SACK blocks the peer sends are not used, and duplicate
// ACKs are counted as Reno does (each one stands for one segment that left the network).
#include <kernel/net/tcp.h>
#include <kernel/net/tcp_cong.h>
#include <kernel/net/tcp_output.h>

#include "input_internal.h"

namespace kernel {

int
tcp_sack_scoreboard_update(sock *, const sk_buff *, u32, long *sack_rtt_us)
{
	*sack_rtt_us = -1;
	return 0;
}

void
tcp_reno_sacked_limit(sock *sk, u32 addend)
{
	tcp_connection *tp = tcp_sk(sk);
	// A duplicate ACK for every segment in flight would mean no segment is left there.
	const u32 limit = tp->in_flight ? tp->in_flight - 1 : 0;
	(void)addend;
	if (tp->sacked_count > limit)
		tp->sacked_count = limit;
}

void
tcp_reordering_raise(sock *, u32)
{
}

} // namespace kernel
