// Proportional rate reduction (RFC 6937): during a reduction the window follows what the
// peer reports delivered, so that by the end of recovery ssthresh segments are in the
// network, without the bursts or the stalls of halving at once.
#include <lib/div64.h>

#include "recovery_internal.h"

namespace kernel {

void
tcp_prr_cwnd_update(sock *sk, u32 prior_unsacked, bool fast_rexmit)
{
	tcp_connection *tp = tcp_sk(sk);
	// Reno's duplicate count can shrink more than snd_una moved: an ACK then delivers
	// nothing rather than taking back what earlier ones delivered (prr_acked would wrap).
	int delivered = static_cast<int>(prior_unsacked - (tp->in_flight - tp->sacked_count));
	if (delivered < 0)
		delivered = 0;
	const u32 in_network = tcp_packets_in_network(tp);
	int sndcnt;

	tp->prr_acked += static_cast<u32>(delivered);
	if (!tp->cwnd_before_recovery) {
		// No reduction was started (nothing to scale by): hold the window at what is out.
		sndcnt = 0;
	} else if (in_network > tp->ssthresh) {
		// Send in proportion to what left the network: ssthresh / cwnd before recovery.
		const u64 dividend = static_cast<u64>(tp->ssthresh) * tp->prr_acked +
				     tp->cwnd_before_recovery - 1;
		sndcnt = static_cast<int>(div_u64(dividend, tp->cwnd_before_recovery)) -
			 static_cast<int>(tp->prr_sent);
	} else {
		// Below ssthresh: slow-start back up to it, at most one more than delivered.
		const int owed = static_cast<int>(tp->prr_acked) - static_cast<int>(tp->prr_sent);
		const int grow = (owed > delivered ? owed : delivered) + 1;
		const int room = static_cast<int>(tp->ssthresh) - static_cast<int>(in_network);
		sndcnt = room < grow ? room : grow;
	}
	const int floor = fast_rexmit ? 1 : 0;
	if (sndcnt < floor)
		sndcnt = floor;
	tp->cwnd = in_network + static_cast<u32>(sndcnt);
}

} // namespace kernel
