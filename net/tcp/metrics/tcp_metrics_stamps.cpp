// The peer's last timestamp kept past its connection: remembered when a connection or a
// TIME-WAIT minisocket ends, handed to the next active open while it is fresh, and asked
// whether a peer's new SYN can be trusted (RFC 7323 PAWS across connections).
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/time/timekeeping.h>
#include <uapi/net/socket.h>

#include "tcp_metrics_internal.h"
#include "tcp_metrics.h"

namespace kernel {

namespace {

// A SYN's timestamp may trail the kept one by this much.
constexpr s32 TCP_PAWS_WINDOW = 1;

u32
seconds_now()
{
	return u32(get_seconds());
}

// Seconds since the kept timestamp was seen. The seconds clock starts at 0 at boot, so a
// time of 0 must read as no timestamp at all, never as a fresh one.
u32
stamp_age(const tcp_metrics_entry *tm)
{
	return tm->peer_ts_time ? seconds_now() - tm->peer_ts_time : ~0u;
}

// Keeps (echo, seen_at) unless the entry holds a newer timestamp that is still fresh.
void
keep_stamp(tcp_metrics_entry *tm, u32 echo, long seen_at)
{
	if (s32(tm->peer_ts - echo) <= 0 ||
	    (stamp_age(tm) > TCP_PAWS_MSL &&
	     tm->peer_ts_time <= u32(seen_at))) {
		tm->peer_ts_time = u32(seen_at);
		tm->peer_ts = echo;
	}
}

tcp_metrics_addr
ipv4_addr(u32 addr)
{
	tcp_metrics_addr a = {};
	a.family = AF_INET;
	a.words[0] = addr;
	return a;
}

} // namespace

bool
tcp_metrics_store_ts(sock *sk)
{
	dst *route = sk->dst_cache;
	if (!route)
		return false;
	const tcp_connection *tp = tcp_sk(sk);
	bool kept = false;
	rcu_read_lock();
	if (tcp_metrics_entry *tm = tcp_metrics_lookup(sk, route, true)) {
		keep_stamp(tm, tp->peer_opts.ts_echo, tp->peer_opts.ts_seen_at);
		kept = true;
	}
	rcu_read_unlock();
	return kept;
}

bool
tcp_metrics_store_tw_ts(inet_timewait_sock *tw)
{
	if (tw->common.family != AF_INET)
		return false;
	const tcp_metrics_addr saddr = ipv4_addr(tw->common.rcv_saddr);
	const tcp_metrics_addr daddr = ipv4_addr(tw->common.daddr);
	bool kept = false;
	rcu_read_lock();
	tcp_metrics_table *table = tcp_metrics_table_of(&init_net);
	if (tcp_metrics_entry *tm = table ? tcp_metrics_find(table, &saddr, &daddr) : nullptr) {
		keep_stamp(tm, tw->tw_ts_echo, tw->tw_ts_seen_at);
		kept = true;
	}
	rcu_read_unlock();
	return kept;
}

void
tcp_fetch_timewait_stamp(sock *sk, dst *route)
{
	if (!route)
		return;
	tcp_connection *tp = tcp_sk(sk);
	rcu_read_lock();
	if (const tcp_metrics_entry *tm = tcp_metrics_lookup(sk, route, true)) {
		if (stamp_age(tm) <= TCP_PAWS_MSL) {
			tp->peer_opts.ts_seen_at = long(tm->peer_ts_time);
			tp->peer_opts.ts_echo = tm->peer_ts;
		}
	}
	rcu_read_unlock();
}

bool
tcp_peer_is_proven(request_sock *req, dst *route, bool paws_check, bool syn_had_ts)
{
	if (!route)
		return false;
	const tcp_metrics_addr saddr = ipv4_addr(req->common.rcv_saddr);
	const tcp_metrics_addr daddr = ipv4_addr(req->common.daddr);
	bool proven;
	rcu_read_lock();
	const tcp_metrics_entry *tm = tcp_metrics_lookup_addrs(&saddr, &daddr, route, false);
	if (paws_check)
		proven = !(tm && stamp_age(tm) < TCP_PAWS_MSL &&
			   (s32(tm->peer_ts - req->ts_recent) > TCP_PAWS_WINDOW || !syn_had_ts));
	else
		proven = tm && tm->values[TCP_METRIC_INDEX_RTT] && tm->peer_ts_time;
	rcu_read_unlock();
	return proven;
}

} // namespace kernel
