// The end of a tail-loss probe: a duplicate ACK for it means the original and the probe
// both arrived; an ACK beyond it without a D-SACK means the probe repaired a real loss,
// which costs the reduction a fast retransmission would have made.
#include "recovery_internal.h"

namespace kernel {

void
tcp_loss_probe_ack_check(sock *sk, u32 ack, int flags)
{
	tcp_connection *tp = tcp_sk(sk);
	if (ack == tp->tlp_end_seq &&
	    !(flags & (FLAG_SND_UNA_ADVANCED | FLAG_NOT_DUP | FLAG_DATA_SACKED))) {
		tp->tlp_end_seq = 0;
		return;
	}
	if (!after(ack, tp->tlp_end_seq))
		return;
	tp->tlp_end_seq = 0;
	if (flags & FLAG_DSACKING_ACK)
		return;
	tcp_begin_reduction(sk);
	tcp_set_cong_state(sk, TCP_CA_CWR);
	tcp_end_reduction(sk);
	tcp_settle_open_or_disorder(sk);
	tcp_count_ext(sk, NET_EXT_TCP_LOSS_PROBE_RECOVERY);
}

} // namespace kernel
