// What a new connection takes from its destination's entry once it is established: the
// slow-start threshold, the reordering degree, a first RTO from the kept RTT when that is
// larger than the handshake's, and the initial window.
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/tcp/tcp.h>

#include "../input/tcp_input.h"
#include "../recovery/tcp_recovery.h"
#include "tcp_metrics_internal.h"
#include "tcp_metrics.h"

namespace kernel {

namespace {

// The reordering degree a connection may hold.
constexpr u32 TCP_REORDERING_MAX = 127;
// The RTO and variation without any RTT from the handshake (RFC 6298 5.7): 3 s.
constexpr u32 TCP_TIMEOUT_FALLBACK = 300;
constexpr u32 TCP_RTTVAR_FALLBACK_US = 3000000;

// The kept RTT (srtt units), 0 when none.
u32
apply_entry(tcp_connection *tp, const tcp_metrics_entry *tm)
{
	if (tcp_metric_locked(tm, TCP_METRIC_INDEX_CWND))
		tp->cwnd_cap = tm->values[TCP_METRIC_INDEX_CWND];
	const u32 ssthresh = tm->values[TCP_METRIC_INDEX_SSTHRESH];
	// A threshold lowered during the handshake goes back to unbounded.
	tp->ssthresh = !ssthresh ? TCP_INFINITE_SSTHRESH
				 : ssthresh < tp->cwnd_cap ? ssthresh : tp->cwnd_cap;
	u32 reordering = tm->values[TCP_METRIC_INDEX_REORDERING];
	if (reordering > TCP_REORDERING_MAX)
		reordering = TCP_REORDERING_MAX;
	if (reordering && reordering != tp->reorder_degree) {
		tcp_fack_off(tp);
		tp->early_rexmit_on = 0;
		tp->reorder_degree = u8(reordering);
	}
	return tm->values[TCP_METRIC_INDEX_RTT];
}

} // namespace

void
tcp_metrics_apply(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	dst *route = sk->dst_cache;
	u32 crtt = 0;
	rcu_read_lock();
	if (route) {
		route->confirm_pending = 1;
		if (const tcp_metrics_entry *tm = tcp_metrics_lookup(sk, route, true))
			crtt = apply_entry(tp, tm);
	}
	rcu_read_unlock();

	// The estimator itself stays as the handshake left it, so later samples start fresh.
	if (crtt > tp->srtt) {
		const u32 c = crtt / (8 * 10000);	// srtt units to jiffies
		const u32 rto_min = u32(tcp_rto_min(sk));
		inet_csk(sk)->rto = c + (2 * c > rto_min ? 2 * c : rto_min);
	} else if (!tp->srtt) {
		tp->rttvar = tp->rtt_dev = tp->rtt_dev_max = TCP_RTTVAR_FALLBACK_US;
		inet_csk(sk)->rto = TCP_TIMEOUT_FALLBACK;
	}
	// More than one lost SYN or SYN-ACK: the path is not to be trusted with a full window.
	tp->cwnd = tp->total_rexmits > 1 ? 1 : tcp_initial_cwnd(tp, route);
	tp->cwnd_time = tcp_time_stamp();
}

} // namespace kernel
