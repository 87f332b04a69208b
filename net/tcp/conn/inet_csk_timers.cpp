// The three timers of a connection sock: retransmit-family, delayed ACK, and the sock's
// own timer for keepalive (or a listener's request table). Armed timers hold a sock
// reference.
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>

namespace kernel {

// Sets up, arms and stops the timers that drive a connection, passing the sock's address to each
// handler as its argument. Four events share the retransmit timer, so timer_event names the one
// pending, and arming another replaces it. The delayed ACK has its own timer and keeps its state
// in ack_state. Clearing a timer resets the matching state as well.
const char inet_csk_timer_bug_msg[] = "inet_csk BUG: unknown timer value\n";

void
inet_csk_init_xmit_timers(sock *sk, void (*retransmit)(unsigned long),
			  void (*delack)(unsigned long), void (*keepalive)(unsigned long))
{
	inet_connection_sock *icsk = inet_csk(sk);
	const unsigned long data = reinterpret_cast<unsigned long>(sk);
	setup_timer(&icsk->rexmit_timer, retransmit, data);
	setup_timer(&icsk->delack_timer, delack, data);
	setup_timer(&sk->timer, keepalive, data);
	icsk->timer_event = 0;
	icsk->ack_state.ack_due = 0;
}

void
inet_csk_clear_xmit_timers(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	icsk->timer_event = 0;
	icsk->ack_state.ack_due = 0;
	icsk->ack_state.ack_blocked = 0;
	sk_stop_timer(sk, &icsk->rexmit_timer);
	sk_stop_timer(sk, &icsk->delack_timer);
	sk_stop_timer(sk, &sk->timer);
}

// A listener's request table runs on this timer too and stops it here when its last request is
// removed.
void
inet_csk_delete_keepalive_timer(sock *sk)
{
	sk_stop_timer(sk, &sk->timer);
}

void
inet_csk_reset_keepalive_timer(sock *sk, unsigned long len)
{
	sk_reset_timer(sk, &sk->timer, jiffies + len);
}

void
inet_csk_reset_xmit_timer(sock *sk, u8 what, unsigned long when, unsigned long max_when)
{
	inet_connection_sock *icsk = inet_csk(sk);
	// The cap applies to every event, the delayed ACK included.
	if (when > max_when)
		when = max_when;
	switch (what) {
	case ICSK_TIME_RETRANS:
	case ICSK_TIME_PROBE0:
	case ICSK_TIME_EARLY_RETRANS:
	case ICSK_TIME_LOSS_PROBE:
		icsk->timer_event = what;
		icsk->event_timeout = jiffies + when;
		sk_reset_timer(sk, &icsk->rexmit_timer, icsk->event_timeout);
		break;
	case ICSK_TIME_DACK:
		// Or-ed in, so bits already set in ack_due survive the arming; clearing the timer wipes
		// them all.
		icsk->ack_state.ack_due |= ICSK_ACK_TIMER;
		// The deadline is absolute; ack_timeout is the interval the ACK rules adapt.
		icsk->ack_state.ack_deadline = u32(jiffies + when);
		sk_reset_timer(sk, &icsk->delack_timer, icsk->ack_state.ack_deadline);
		break;
	default:
		// An unknown event arms nothing and changes no state.
		printk(KERN_DEBUG "%s", inet_csk_timer_bug_msg);
	}
}

// Every value except ICSK_TIME_DACK stops the retransmit timer, whichever of its events is
// pending.
void
inet_csk_clear_xmit_timer(sock *sk, u8 what)
{
	inet_connection_sock *icsk = inet_csk(sk);
	if (what == ICSK_TIME_DACK) {
		icsk->ack_state.ack_due = 0;
		icsk->ack_state.ack_blocked = 0;
		sk_stop_timer(sk, &icsk->delack_timer);
	} else {
		icsk->timer_event = 0;
		sk_stop_timer(sk, &icsk->rexmit_timer);
	}
}

} // namespace kernel
