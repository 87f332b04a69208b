// The delayed-ACK timer, and the sock's own timer: keepalive probes of an idle connection,
// the FIN-WAIT-2 lifetime of orphans, and on listeners the pruning of the SYN table.
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/time/jiffies.h>
#include <asm/bitops.h>

#include "tcp_output_local.h"
#include "../tcp_cong.h"

namespace kernel {

namespace {

constexpr u32 DELACK_MIN = 4;
constexpr u32 BUSY_RETRY = 5;			// 50 ms
constexpr u32 RESOURCE_PROBE_INTERVAL = 50;	// 500 ms
constexpr u32 SYNQ_INTERVAL = 20;		// 200 ms

u32
keepalive_idle_limit(const tcp_connection *tp)
{
	return tp->ka_time ? tp->ka_time : static_cast<u32>(init_net.ipv4.sysctl_tcp_keepalive_time);
}

u32
keepalive_interval(const tcp_connection *tp)
{
	return tp->ka_intvl ? tp->ka_intvl : static_cast<u32>(init_net.ipv4.sysctl_tcp_keepalive_intvl);
}

u32
keepalive_probes(const tcp_connection *tp)
{
	return tp->ka_probes ? tp->ka_probes : static_cast<u32>(init_net.ipv4.sysctl_tcp_keepalive_probes);
}

// A FIN-WAIT-2 orphan lives tcp_fin_timeout, the part beyond TIME-WAIT's length as a
// minisocket; with no time left, or FIN-WAIT-2 refused, it is reset.
void
orphan_fin_wait2_expired(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	if (tp->fin_wait2_time >= 0) {
		int fin = tp->fin_wait2_time ? tp->fin_wait2_time : init_net.ipv4.sysctl_tcp_fin_timeout;
		const int rto = static_cast<int>(inet_csk(sk)->rto);
		fin = max_of(fin, 4 * rto - rto / 2);
		const int left = fin - static_cast<int>(TCP_TIMEWAIT_LEN);
		if (left > 0) {
			tcp_enter_timewait(sk, TCP_FIN_WAIT2, left);
			return;
		}
	}
	tcp_send_reset_now(sk, GFP_ATOMIC);
	tcp_done(sk);
}

// The keepalive proper; returns when the timer should fire again, 0 for never.
u32
keepalive_step(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	const u32 idle_limit = keepalive_idle_limit(tp);

	if (tp->in_flight || sk->send_head)
		return idle_limit;
	const u32 now = tcp_time_stamp();
	const u32 elapsed = min_of(now - icsk->ack_state.last_rcv_time, now - tp->last_ack_time);
	if (elapsed < idle_limit)
		return idle_limit - elapsed;
	const bool user_timeout_over = icsk->unacked_timeout && elapsed >= icsk->unacked_timeout &&
				       icsk->unanswered_probes > 0;
	const bool probes_over = !icsk->unacked_timeout &&
				 icsk->unanswered_probes >= keepalive_probes(tp);
	if (user_timeout_over || probes_over) {
		tcp_send_reset_now(sk, GFP_ATOMIC);
		tcp_abort_on_timeout(sk);
		return 0;
	}
	if (tcp_send_wakeup_probe(sk) <= 0) {
		icsk->unanswered_probes++;
		return keepalive_interval(tp);
	}
	return RESOURCE_PROBE_INTERVAL;
}

} // namespace

void
tcp_delack_timer_run(sock *sk) REQUIRES(bh_off, sk->lock)
{
	inet_connection_sock *icsk = inet_csk(sk);
	inet_csk_ack_state &ack = icsk->ack_state;
	tcp_connection *tp = tcp_sk(sk);

	sk_mem_reclaim(sk);
	if (tcp_state(sk) == TCP_CLOSE || !(ack.ack_due & ICSK_ACK_TIMER))
		return;
	if (time_after(static_cast<unsigned long>(ack.ack_deadline), jiffies)) {
		sk_reset_timer(sk, &icsk->delack_timer, ack.ack_deadline);
		return;
	}
	ack.ack_due &= static_cast<u8>(~ICSK_ACK_TIMER);
	if (!skb_queue_empty(&tp->reader_queue)) {
		// The reader did not come in time: the prequeue goes through the backlog path.
		while (sk_buff *skb = __skb_dequeue(&tp->reader_queue))
			sk_backlog_rcv(sk, skb);
		tp->prequeue_mem = 0;
	}
	if (ack.ack_due & ICSK_ACK_SCHED) {
		if (!ack.interactive) {
			ack.ack_timeout = min_of(ack.ack_timeout << 1, icsk->rto);
		} else {
			ack.interactive = 0;
			ack.ack_timeout = DELACK_MIN;
		}
		tcp_send_ack(sk);
		net_ext_stats_inc(&init_net, NET_EXT_TCP_DELAYED_ACKS);
	}
	if (tcp_memory_pressure)
		sk_mem_reclaim(sk);
}

void
tcp_delack_timer_fn(unsigned long data) REQUIRES(bh_off)
{
	sock *sk = reinterpret_cast<sock *>(data);
	if (sock_claim_bh(sk)) {
		tcp_delack_timer_run(sk);
		sock_unclaim_bh(sk);
	} else {
		inet_csk(sk)->ack_state.ack_blocked = 1;
		net_ext_stats_inc(&init_net, NET_EXT_TCP_DELAYED_ACK_LOCKED);
		tcp_connection *tp = tcp_sk(sk);
		const bool was = (tp->tsq_bits >> TCP_DELACK_TIMER_DEFERRED) & 1;
		__mips_set_bit(TCP_DELACK_TIMER_DEFERRED, &tp->tsq_bits);
		if (!was)
			sock_hold(sk);
	}
	sock_put(sk);
}

void
tcp_keepalive_timer_fn(unsigned long data) REQUIRES(bh_off)
{
	sock *sk = reinterpret_cast<sock *>(data);
	if (!sock_claim_bh(sk)) {
		inet_csk_reset_keepalive_timer(sk, BUSY_RETRY);
		sock_put(sk);
		return;
	}
	if (tcp_state(sk) == TCP_LISTEN) {
		inet_csk_reqsk_queue_prune(sk, SYNQ_INTERVAL, TCP_TIMEOUT_INIT, TCP_RTO_MAX);
	} else if (tcp_state(sk) == TCP_FIN_WAIT2 && sock_flag(sk, SOCK_DEAD)) {
		orphan_fin_wait2_expired(sk);
	} else if (sock_flag(sk, SOCK_KEEPOPEN) && tcp_state(sk) != TCP_CLOSE) {
		const u32 next = keepalive_step(sk);
		if (next) {
			sk_mem_reclaim(sk);
			inet_csk_reset_keepalive_timer(sk, next);
		}
	}
	sock_unclaim_bh(sk);
	sock_put(sk);
}

void
tcp_sock_set_keepalive(sock *sk, int on)
{
	if (tcp_state_in(tcp_state(sk), TCPF_CLOSE | TCPF_LISTEN))
		return;
	if (!on)
		inet_csk_delete_keepalive_timer(sk);
	else if (!sock_flag(sk, SOCK_KEEPOPEN))
		inet_csk_reset_keepalive_timer(sk, keepalive_idle_limit(tcp_sk(sk)));
}

} // namespace kernel
