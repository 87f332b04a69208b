// Without SACK each duplicate ACK stands for one segment that left the network; sacked_count
// counts them. More duplicates than segments in flight mean the network reordered.
#include "sack_internal.h"

namespace kernel {

void
tcp_reno_sacked_limit(sock *sk, u32 addend)
{
	tcp_connection *tp = tcp_sk(sk);
	const u32 lost = tp->lost_count ? tp->lost_count : 1;
	const u32 holes = lost < tp->in_flight ? lost : tp->in_flight;
	if (tp->sacked_count + holes > tp->in_flight) {
		tp->sacked_count = tp->in_flight - holes;
		tcp_reordering_raise(sk, tp->in_flight + addend);
	}
}

void
tcp_reno_dupack_count(sock *sk)
{
	tcp_sk(sk)->sacked_count++;
	tcp_reno_sacked_limit(sk, 0);
	tcp_left_out_check(sk);
}

} // namespace kernel
