// What a finished connection teaches its destination's entry: the RTT moves up at once and
// down by an eighth of the difference (overestimating is the safer error), the variation
// follows the larger of half the RTT change and the connection's own deviation, and the
// threshold and window are averaged in as far as the connection's cwnd can be trusted.
// Values the route locked are left alone.
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/time/jiffies.h>
#include <uapi/net/tcp.h>

#include "tcp_metrics_internal.h"
#include "tcp_metrics.h"

namespace kernel {

namespace {

void
set_unless_locked(tcp_metrics_entry *tm, tcp_metric_index i, u32 value)
{
	if (!tcp_metric_locked(tm, i))
		tm->values[i] = value;
}

// A connection that timed out or never measured says nothing true about the RTT.
void
forget_rtt(sock *sk, dst *route)
{
	tcp_metrics_entry *tm = tcp_metrics_lookup(sk, route, false);
	if (tm)
		set_unless_locked(tm, TCP_METRIC_INDEX_RTT, 0);
}

// m is the kept RTT minus the connection's srtt.
void
save_rtt(tcp_metrics_entry *tm, const tcp_connection *tp, s32 m)
{
	const u32 rtt = tm->values[TCP_METRIC_INDEX_RTT];
	set_unless_locked(tm, TCP_METRIC_INDEX_RTT, m <= 0 ? tp->srtt : rtt - u32(m >> 3));
	if (tcp_metric_locked(tm, TCP_METRIC_INDEX_RTTVAR))
		return;
	u32 d = (m < 0 ? u32(-m) : u32(m)) >> 1;
	if (d < tp->rtt_dev)
		d = tp->rtt_dev;
	u32 &var = tm->values[TCP_METRIC_INDEX_RTTVAR];
	var = d >= var ? d : var - ((var - d) >> 2);
}

void
save_window(tcp_metrics_entry *tm, const sock *sk)
{
	const tcp_connection *tp = tcp_sk(sk);
	const u32 kept_ssthresh = tm->values[TCP_METRIC_INDEX_SSTHRESH];
	const u32 kept_cwnd = tm->values[TCP_METRIC_INDEX_CWND];
	if (tp->ssthresh == TCP_INFINITE_SSTHRESH) {
		// Still in the first slow start: cwnd is a lower bound of what the path takes.
		if (kept_ssthresh && kept_ssthresh < tp->cwnd >> 1)
			set_unless_locked(tm, TCP_METRIC_INDEX_SSTHRESH, tp->cwnd >> 1);
		if (kept_cwnd < tp->cwnd)
			set_unless_locked(tm, TCP_METRIC_INDEX_CWND, tp->cwnd);
	} else if (tp->cwnd > tp->ssthresh && inet_csk(sk)->cong_state == TCP_CA_OPEN) {
		// Congestion avoidance: cwnd is reliable.
		set_unless_locked(tm, TCP_METRIC_INDEX_SSTHRESH,
				  tp->cwnd >> 1 > tp->ssthresh ? tp->cwnd >> 1 : tp->ssthresh);
		set_unless_locked(tm, TCP_METRIC_INDEX_CWND, (kept_cwnd + tp->cwnd) >> 1);
	} else {
		// Recovery or a small window: only ssthresh says something.
		set_unless_locked(tm, TCP_METRIC_INDEX_CWND, (kept_cwnd + tp->ssthresh) >> 1);
		if (kept_ssthresh && kept_ssthresh < tp->ssthresh)
			set_unless_locked(tm, TCP_METRIC_INDEX_SSTHRESH, tp->ssthresh);
		const u32 reordering = tp->reorder_degree;
		if (tm->values[TCP_METRIC_INDEX_REORDERING] < reordering &&
		    reordering != u32(init_net.ipv4.sysctl_tcp_reordering))
			set_unless_locked(tm, TCP_METRIC_INDEX_REORDERING, reordering);
	}
}

} // namespace

void
tcp_metrics_save(sock *sk)
{
	dst *route = sk->dst_cache;
	if (init_net.ipv4.sysctl_tcp_nometrics_save || !route)
		return;
	const tcp_connection *tp = tcp_sk(sk);
	rcu_read_lock();
	if (route->flags & DST_HOST)
		route->confirm_pending = 1;
	if (inet_csk(sk)->rto_shift || !tp->srtt) {
		forget_rtt(sk, route);
	} else if (tcp_metrics_entry *tm = tcp_metrics_lookup(sk, route, true)) {
		save_rtt(tm, tp, s32(tm->values[TCP_METRIC_INDEX_RTT] - tp->srtt));
		save_window(tm, sk);
		tm->last_update = u32(jiffies);
	}
	rcu_read_unlock();
}

} // namespace kernel
