// F-RTO (RFC 5682, with SACK): after a timeout, the first ACK that advances snd_una lets
// new data out instead of more retransmissions; if the next ACK then covers data that was
// never retransmitted, the timeout was spurious and its window cut is undone.
#include "recovery_internal.h"

namespace kernel {

bool
tcp_frto_ack(sock *sk, int flags, bool is_dup, bool over) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	if (tcp_loss_undo_attempt(sk, flags & FLAG_ORIG_SACK_ACKED))
		return true;
	if (after(tp->snd_nxt, tp->recovery_end_seq) &&
	    ((flags & FLAG_DATA_SACKED) || is_dup)) {
		// New data went out and the peer still misses the old: the loss was real.
		tp->frto_on = 0;
		return false;
	}
	if ((flags & FLAG_SND_UNA_ADVANCED) && !over) {
		tp->recovery_end_seq = tp->snd_nxt;
		tcp_push_pending(sk, tcp_effective_mss(sk), TCP_NAGLE_OFF);
		// The next ACK tells whether the retransmission was needed.
		if (after(tp->snd_nxt, tp->recovery_end_seq))
			return true;
		tp->frto_on = 0;
	}
	return false;
}

} // namespace kernel
