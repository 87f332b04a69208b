// The retransmit timer and its four events (retransmission, zero-window probe, early
// retransmit, loss probe), the give-up rules of retransmission and the abort they end in,
// and the deferral of timer work while a user holds the sock.
#include <kernel/errno.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/core/sock_mem.h>
#include "../fastopen/tcp_fastopen.h"
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <asm/bitops.h>

#include "tcp_output_local.h"

namespace kernel {

// Runs the work of the sock's one retransmit timer, where timer_event says which of four jobs the
// expiry stands for. The timer function claims the sock or leaves a deferred bit for
// tcp_release_cb; both paths reach tcp_rexmit_timer_run, which checks the deadline and dispatches.
// A retransmission timeout first asks whether to give up, then enters loss state, resends the
// queue head and arms the timer again with a new RTO. Giving up is decided by elapsed time: retry
// limits are converted into the span that many backed-off timeouts would take.
void tcp_delack_timer_fn(unsigned long data);
void tcp_keepalive_timer_fn(unsigned long data);

namespace {

bool
test_and_set_deferred(unsigned bit, tcp_connection *tp)
{
	const bool was = (tp->tsq_bits >> bit) & 1;
	__mips_set_bit(bit, &tp->tsq_bits);
	return was;
}

void
return_spare_memory(sock *sk) REQUIRES(sk->lock)
{
	if (sk->forward_alloc >= SK_MEM_QUANTUM)
		sk_mem_reclaim(sk);
}

// Retries left to an orphan: none when it already erred and is not alive; 8 (more than
// 100 s at the smallest RTO) when the setting is 0.
int
orphan_retries(sock *sk, bool alive)
{
	int retries = init_net.ipv4.sysctl_tcp_orphan_retries;
	if (sk->err_soft && !alive)
		retries = 0;
	if (!retries && alive)
		return 8;
	return retries;
}

void
zero_window_probe_timeout(sock *sk) REQUIRES(sk->lock)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_connection *tp = tcp_sk(sk);

	if (tcp_fin_waits_for_memory(sk)) {
		tcp_queue_fin(sk);
		return;
	}
	// Data in flight is covered by retransmission, and without a send head there is nothing to
	// probe for, so the count of unanswered probes starts afresh.
	if (tp->in_flight || !sk->send_head) {
		icsk->unanswered_probes = 0;
		return;
	}
	seg_send_time *sent = tcp_seg_send_time(sk->send_head);
	// The first probe stamps the unsent head; later expiries measure the sock's unacked_timeout
	// from that stamp.
	if (!sent->time_jiffies) {
		sent->time_jiffies = tcp_time_stamp();
	} else if (icsk->unacked_timeout &&
		   tcp_time_stamp() - sent->time_jiffies > icsk->unacked_timeout) {
		tcp_abort_on_timeout(sk);
		return;
	}
	int max_probes = init_net.ipv4.sysctl_tcp_retries2;
	if (sock_flag(sk, SOCK_DEAD)) {
		const bool alive = min_of(static_cast<u32>(icsk->rto << icsk->rto_shift), TCP_RTO_MAX) <
				   TCP_RTO_MAX;
		max_probes = orphan_retries(sk, alive);
		// For an orphan whose backed-off RTO has reached the maximum, the backoff count alone can
		// end it, before the unanswered probes are looked at.
		if (!alive && icsk->rto_shift >= max_probes) {
			tcp_abort_on_timeout(sk);
			return;
		}
		// A nonzero result means the sock is already done, so nothing below may run on it.
		if (tcp_resource_check(sk, true))
			return;
	}
	// The limit itself is still allowed: with max_probes 15, a count of 15 sends another probe and
	// 16 aborts.
	if (icsk->unanswered_probes > max_probes)
		tcp_abort_on_timeout(sk);
	else
		tcp_zero_window_probe(sk);
}

void
advise_route(sock *sk)
{
	if (dst *route = sk->dst_cache) {
		if (route->ops->negative_advice)
			sk->dst_cache = route->ops->negative_advice(route);
	}
}

void
drop_cached_route(sock *sk)
{
	if (dst *route = sk->dst_cache) {
		// Cleared before the release, so the sock does not point at a route whose reference is
		// gone.
		sk->dst_cache = nullptr;
		dst_release(route);
	}
}

// Whether the flight gave up: then the sock was aborted.
bool
retransmission_gives_up(sock *sk) REQUIRES(sk->lock)
{
	inet_connection_sock *icsk = inet_csk(sk);
	const netns_ipv4 &ipv4 = init_net.ipv4;

	if (tcp_state_in(tcp_state(sk), TCPF_SYN_SENT | TCPF_SYN_RECV)) {
		if (icsk->rexmit_count)
			advise_route(sk);
		tcp_fastopen_syn_timed_out(sk);
		// A limit set on the sock wins over the sysctl; zero means none was set.
		const unsigned limit = icsk->syn_retry_limit ? icsk->syn_retry_limit
							     : static_cast<unsigned>(ipv4.sysctl_tcp_syn_retries);
		if (tcp_retries_expired(sk, limit, 0, true)) {
			tcp_abort_on_timeout(sk);
			return true;
		}
		return false;
	}
	// The first, softer threshold: the connection lives on, but the path is suspected, so the MTU
	// and the route are questioned.
	if (tcp_retries_expired(sk, static_cast<unsigned>(ipv4.sysctl_tcp_retries1), 0, false)) {
		tcp_mtu_probe_blackhole_check(sk);
		advise_route(sk);
	}
	unsigned limit = static_cast<unsigned>(ipv4.sysctl_tcp_retries2);
	if (sock_flag(sk, SOCK_DEAD)) {
		const bool alive = icsk->rto < TCP_RTO_MAX;
		limit = static_cast<unsigned>(orphan_retries(sk, alive));
		const bool do_reset = alive || !tcp_retries_expired(sk, limit, 0, false);
		if (tcp_resource_check(sk, do_reset))
			return true;
	}
	// A nonzero unacked_timeout replaces the span computed from limit.
	if (tcp_retries_expired(sk, limit, icsk->unacked_timeout, false)) {
		tcp_abort_on_timeout(sk);
		return true;
	}
	return false;
}

// What the first timeout of a flight interrupted.
net_ext_stat
first_timeout_event(const sock *sk)
{
	const bool sack = tcp_sk(sk)->peer_opts.sack_on & TCP_SACK_SEEN;
	switch (inet_csk(sk)->cong_state) {
	case TCP_CA_RECOVERY:
		return sack ? NET_EXT_TCP_SACK_RECOVERY_FAIL : NET_EXT_TCP_RENO_RECOVERY_FAIL;
	case TCP_CA_LOSS:
		return NET_EXT_TCP_LOSS_FAILURES;
	case TCP_CA_DISORDER:
		return sack ? NET_EXT_TCP_SACK_FAILURES : NET_EXT_TCP_RENO_FAILURES;
	default:
		// No recovery was under way, but a nonzero sacked_count shows that later segments had
		// arrived, so this is not counted as a plain timeout.
		if (tcp_sk(sk)->sacked_count)
			return sack ? NET_EXT_TCP_SACK_FAILURES : NET_EXT_TCP_RENO_FAILURES;
		return NET_EXT_TCP_TIMEOUTS;
	}
}

void
arm_retransmit(sock *sk, u32 when)
{
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, when, TCP_RTO_MAX);
}

// A peer may not take back window it offered; the timer repairs it by probing.
void
report_shrunk_window(const sock *sk)
{
	if (!net_msg_warn || !net_ratelimit())
		return;
	const tcp_connection *tp = tcp_sk(sk);
	printk(KERN_DEBUG "Peer %pI4:%u/%u unexpectedly shrunk window %u:%u (repaired)\n",
	       &sk->common.daddr, unsigned(be16_to_cpu(sk->common.dport)),
	       unsigned(sk->common.num), tp->snd_una, tp->snd_nxt);
}

} // namespace

// Sums the RTOs of the first transmission and boundary retries, doubling until TCP_RTO_MAX caps
// them. With a base of 1 and a maximum of 10, doublings is 3: boundary 2 gives 1+2+4 = 7, and
// boundary 5 gives 1+2+4+8 plus two capped waits of 10, or 35.
u32
tcp_retries_span(unsigned boundary, bool syn_rules)
{
	const u32 base = syn_rules ? TCP_TIMEOUT_INIT : TCP_RTO_MIN;
	unsigned doublings = 0;
	while ((base << (doublings + 1)) <= TCP_RTO_MAX)
		++doublings;
	if (boundary <= doublings)
		return ((2u << boundary) - 1) * base;
	return ((2u << doublings) - 1) * base + (boundary - doublings) * TCP_RTO_MAX;
}

bool
tcp_retries_expired(sock *sk, unsigned boundary, unsigned timeout, bool syn_rules)
{
	if (!inet_csk(sk)->rexmit_count)
		return false;
	// Set by tcp_retransmit_segment on the first resend; while it is still zero, the send time of
	// the queue head stands in.
	u32 start = tcp_sk(sk)->rexmit_time;
	if (!start && !skb_queue_empty(&sk->write_queue))
		start = tcp_seg_send_time(skb_peek(&sk->write_queue))->time_jiffies;
	if (!timeout)
		timeout = tcp_retries_span(boundary, syn_rules);
	// The signed difference survives a wrap of the clock: start 0xfffffff0, now 0x10 and timeout
	// 0x20 give 0, which counts as expired.
	return static_cast<s32>(tcp_time_stamp() - start - timeout) >= 0;
}

void
tcp_abort_on_timeout(sock *sk) REQUIRES(sk->lock)
{
	// Set before error_report, so the callback finds the error in place; an earlier soft error
	// says more than ETIMEDOUT.
	sk->err = sk->err_soft ? sk->err_soft : ETIMEDOUT;
	sk->error_report(sk);
	tcp_done(sk);
	net_ext_stats_inc(&init_net, NET_EXT_TCP_ABORT_ON_TIMEOUT);
}

int
tcp_resource_check(sock *sk, bool do_reset) REQUIRES(sk->lock)
{
	const tcp_connection *tp = tcp_sk(sk);
	const u32 idle = tcp_time_stamp() - tp->last_send_time;
	int shift = 0;
	// A long idle time, or a caller that wants no reset, raises shift by one and a soft error by
	// another, so it ranges from 0 to 2.
	if (idle > 2 * TCP_RTO_MAX || !do_reset)
		++shift;
	if (sk->err_soft)
		++shift;
	if (!tcp_orphan_memory_check(sk, shift))
		return 0;
	// Even when the caller asked for none, a reset goes out if the sock sent recently, or if the
	// peer's window is zero with nothing in flight.
	if (idle <= TCP_TIMEWAIT_LEN || (!tp->snd_wnd && !tp->in_flight))
		do_reset = true;
	if (do_reset)
		tcp_send_reset_now(sk, GFP_ATOMIC);
	tcp_done(sk);
	net_ext_stats_inc(&init_net, NET_EXT_TCP_ABORT_ON_MEMORY);
	return 1;
}

void
tcp_rexmit_timeout(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	if (tp->fo_request) {
		// Only the SYN-ACK is resent until the handshake ends.
		tcp_fastopen_synack_timer(sk);
		return;
	}
	if (!tp->in_flight)
		return;
	tp->tlp_end_seq = 0;
	sk_buff *head = skb_queue_empty(&sk->write_queue) ? nullptr : skb_peek(&sk->write_queue);
	if (!head)
		return;

	if (!tp->snd_wnd && !sock_flag(sk, SOCK_DEAD) &&
	    !tcp_state_in(tcp_state(sk), TCPF_SYN_SENT | TCPF_SYN_RECV)) {
		// The peer shrank its window to zero: resend the head as a probe, no backoff.
		report_shrunk_window(sk);
		// This branch leaves rexmit_count alone, so the retry limits cannot end it; the time since
		// the peer's last ACK does.
		if (tcp_time_stamp() - tp->last_ack_time > TCP_RTO_MAX) {
			tcp_abort_on_timeout(sk);
			return;
		}
		tcp_begin_loss_state(sk);
		(void)tcp_retransmit_segment(sk, head);
		drop_cached_route(sk);
	} else {
		if (retransmission_gives_up(sk))
			return;
		// Picked from cong_state as the timeout found it, hence ahead of tcp_begin_loss_state.
		if (!icsk->rexmit_count)
			net_ext_stats_inc(&init_net, first_timeout_event(sk));
		tcp_begin_loss_state(sk);
		// Only a positive result takes this path. Negative errors, such as -EAGAIN from
		// tcp_resend_segment, fall through and back off like a lost segment.
		if (tcp_retransmit_segment(sk, head) > 0) {
			// Local congestion: retry soon, without backing off.
			if (!icsk->rexmit_count)
				icsk->rexmit_count = 1;
			arm_retransmit(sk, min_of(icsk->rto, 50u));
			return;
		}
		icsk->rto_shift++;
		icsk->rexmit_count++;
	}

	const bool thin = tp->in_flight < 4 && tp->ssthresh != TCP_INFINITE_SSTHRESH;
	// rexmit_count is already raised here, so the first six timeouts of a thin stream keep a
	// linear RTO and the seventh starts doubling.
	if (tcp_state(sk) == TCP_ESTABLISHED &&
	    (tp->thin_linear_rto || init_net.ipv4.sysctl_tcp_thin_linear_timeouts) && thin &&
	    icsk->rexmit_count <= 6) {
		icsk->rto_shift = 0;
		// srtt is stored times eight: 800000 with rttvar 50000 gives 150000, and an RTO of 15
		// ticks.
		const u32 rto_us = (tp->srtt >> 3) + tp->rttvar;
		icsk->rto = min_of(rto_us / 10000u, TCP_RTO_MAX);
	} else {
		icsk->rto = min_of(icsk->rto << 1, TCP_RTO_MAX);
	}
	arm_retransmit(sk, icsk->rto);
	if (tcp_retries_expired(sk, static_cast<unsigned>(init_net.ipv4.sysctl_tcp_retries1) + 1, 0,
				false))
		drop_cached_route(sk);
}

void
tcp_rexmit_timer_run(sock *sk) REQUIRES(sk->lock)
{
	inet_connection_sock *icsk = inet_csk(sk);
	if (tcp_state(sk) == TCP_CLOSE || !icsk->timer_event)
		return;
	// The deadline may have moved since the timer was set; event_timeout is what counts, so an
	// early expiry only sets the timer again.
	if (time_after(icsk->event_timeout, jiffies)) {
		sk_reset_timer(sk, &icsk->rexmit_timer, icsk->event_timeout);
		return;
	}
	switch (icsk->timer_event) {
	case ICSK_TIME_EARLY_RETRANS:
		tcp_early_retransmit_fire(sk);
		break;
	case ICSK_TIME_LOSS_PROBE:
		tcp_fire_loss_probe(sk);
		break;
	case ICSK_TIME_RETRANS:
		// Cleared before the handler, which may arm a new event that a later clear would wipe out.
		icsk->timer_event = 0;
		tcp_rexmit_timeout(sk);
		break;
	case ICSK_TIME_PROBE0:
		icsk->timer_event = 0;
		zero_window_probe_timeout(sk);
		break;
	}
	return_spare_memory(sk);
}

void
tcp_rexmit_timer_fn(unsigned long data) REQUIRES(bh_off)
{
	sock *sk = reinterpret_cast<sock *>(data);
	if (sock_claim_bh(sk)) {
		tcp_rexmit_timer_run(sk);
		sock_unclaim_bh(sk);
	} else if (!test_and_set_deferred(TCP_WRITE_TIMER_DEFERRED, tcp_sk(sk))) {
		// The deferred bit owns this reference, and tcp_release_cb drops it after running the
		// work. A bit that was already set has its own, so no second one is taken.
		sock_hold(sk);
	}
	// Drops the reference held by the timer that just fired.
	sock_put(sk);
}

void
tcp_init_xmit_timers(sock *sk)
{
	inet_csk_init_xmit_timers(sk, tcp_rexmit_timer_fn, tcp_delack_timer_fn,
				  tcp_keepalive_timer_fn);
}

void
tcp_syn_ack_timeout(sock *, request_sock *)
{
	net_ext_stats_inc(&init_net, NET_EXT_TCP_TIMEOUTS);
}

} // namespace kernel
