// The release callback: work that softirq context found the sock owned for (a throttled
// send, the retransmit and delayed-ACK timers, a path-MTU reduction) runs when the owner
// lets the sock go.
#include <kernel/irq/irqflags.h>
#include <kernel/net/core/sock.h>

#include "tcp_output_local.h"

namespace kernel {

namespace {

constexpr unsigned long DEFERRED_BITS = (1ul << TCP_TSQ_DEFERRED) |
					(1ul << TCP_WRITE_TIMER_DEFERRED) |
					(1ul << TCP_DELACK_TIMER_DEFERRED) |
					(1ul << TCP_MTU_REDUCED_DEFERRED);

unsigned long
take_deferred_bits(tcp_connection *tp)
{
	// Nearly every release finds nothing deferred: a bit set after this read waits for
	// the next release, as one set after the exchange below would.
	if (!(__atomic_load_n(&tp->tsq_bits, __ATOMIC_RELAXED) & DEFERRED_BITS))
		return 0;
	irq_guard guard;
	const unsigned long bits = tp->tsq_bits & DEFERRED_BITS;
	tp->tsq_bits &= ~DEFERRED_BITS;
	return bits;
}

} // namespace

void
tcp_release_cb(sock *sk) REQUIRES(sk->lock, bh_off)
{
	const unsigned long bits = take_deferred_bits(tcp_sk(sk));
	if (!bits)
		return;
	if ((bits & (1ul << TCP_TSQ_DEFERRED)) &&
	    tcp_state_in(tcp_state(sk), TCPF_ESTABLISHED | TCPF_FIN_WAIT1 | TCPF_CLOSING |
						TCPF_CLOSE_WAIT | TCPF_LAST_ACK))
		tcp_small_queue_resume(sk);
	// The timer work runs as it would in softirq context, with the sock free.
	sk->lock.owned = 0;
	if (bits & (1ul << TCP_WRITE_TIMER_DEFERRED)) {
		tcp_rexmit_timer_run(sk);
		sock_put(sk);
	}
	if (bits & (1ul << TCP_DELACK_TIMER_DEFERRED)) {
		tcp_delack_timer_run(sk);
		sock_put(sk);
	}
	if (bits & (1ul << TCP_MTU_REDUCED_DEFERRED)) {
		inet_csk(sk)->family_ops->mtu_reduced(sk);
		sock_put(sk);
	}
}

} // namespace kernel
