// Closing a TCP sock: the user's close (unread data resets, zero linger aborts, otherwise
// the FIN handshake, then the orphan's FIN-WAIT-2 policy and its limits), half-close,
// disconnect, and the taking apart of a dead, closed sock.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/irq/hardirq.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/stream.h>
#include <kernel/net/tcp/tcp.h>
#include "fastopen/tcp_fastopen.h"
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <uapi/net/socket.h>

#include "input/tcp_input.h"
#include "output/tcp_output.h"
#include "tcp_life.h"
#include "tcp_cong.h"

namespace kernel {

namespace {

// Throws the receive queue away: the payload bytes the reader never saw.
u32
discard_receive_queue(sock *sk) REQUIRES(sk->lock)
{
	u32 unread = 0;
	while (sk_buff *skb = __skb_dequeue(&sk->receive_queue)) {
		const tcp_seg_cb *cb = TCP_SKB_CB(skb);
		unread += cb->seq_end - cb->seq - ((cb->hdr_flags & TCPHDR_FIN) ? 1 : 0);
		__kfree_skb(skb);
	}
	sk_mem_reclaim(sk);
	return unread;
}

// The orphan's FIN-WAIT-2 lifetime: TCP_LINGER2 or the setting, at least 3.5 RTO.
int
fin_wait2_lifetime(const sock *sk)
{
	const tcp_connection *tp = tcp_sk(sk);
	const int rto = int(tp->icsk.rto);
	const int lifetime = tp->fin_wait2_time ? tp->fin_wait2_time
						: tcp_sock_net(sk)->ipv4.sysctl_tcp_fin_timeout;
	const int least = (rto << 2) - (rto >> 1);
	return lifetime > least ? lifetime : least;
}

void
abort_orphan(sock *sk, net_ext_stat why) REQUIRES(sk->lock)
{
	tcp_set_state(sk, TCP_CLOSE);
	tcp_send_reset_now(sk, GFP_ATOMIC);
	net_ext_stats_inc(tcp_sock_net(sk), why);
}

// Sends the FIN or reset close asks for, and waits for the handshake up to timeout.
void
close_connection(sock *sk, long timeout) REQUIRES(sk->lock)
{
	const u32 unread = discard_receive_queue(sk);
	if (sk->common.state == TCP_CLOSE)
		return;
	if (tcp_sk(sk)->repair_on) {
		sk->common.prot->disconnect(sk, 0);
	} else if (unread) {
		// Data the application never read: a reset, not an orderly close.
		net_ext_stats_inc(tcp_sock_net(sk), NET_EXT_TCP_ABORT_ON_CLOSE);
		tcp_set_state(sk, TCP_CLOSE);
		tcp_send_reset_now(sk, sk->allocation);
	} else if (sock_flag(sk, SOCK_LINGER) && !sk->lingertime) {
		sk->common.prot->disconnect(sk, 0);
		net_ext_stats_inc(tcp_sock_net(sk), NET_EXT_TCP_ABORT_ON_DATA);
	} else if (tcp_close_state(sk)) {
		tcp_queue_fin(sk);
	}
	sk_stream_wait_close(sk, timeout);
}

// What becomes of the orphan once the user has let go; bottom halves off. False when it
// was handed to TIME-WAIT.
bool
adjudge_orphan(sock *sk) REQUIRES(sk->lock)
{
	if (sk->common.state == TCP_FIN_WAIT2) {
		if (tcp_sk(sk)->fin_wait2_time < 0) {
			abort_orphan(sk, NET_EXT_TCP_ABORT_ON_LINGER);
		} else {
			const int lifetime = fin_wait2_lifetime(sk);
			if (lifetime > int(TCP_TIMEWAIT_LEN)) {
				inet_csk_reset_keepalive_timer(sk,
							       unsigned(lifetime) - TCP_TIMEWAIT_LEN);
			} else {
				tcp_enter_timewait(sk, TCP_FIN_WAIT2, lifetime);
				return false;
			}
		}
	}
	if (sk->common.state != TCP_CLOSE) {
		sk_mem_reclaim(sk);
		if (tcp_orphan_memory_check(sk, 0))
			abort_orphan(sk, NET_EXT_TCP_ABORT_ON_MEMORY);
	}
	return true;
}

bool
needs_reset_on_disconnect(const tcp_connection *tp, u8 old)
{
	constexpr u32 always = TCPF_ESTABLISHED | TCPF_SYN_RECV | TCPF_FIN_WAIT1 |
			       TCPF_FIN_WAIT2 | TCPF_CLOSE_WAIT;
	if (tcp_state_in(old, always))
		return true;
	return tcp_state_in(old, TCPF_CLOSING | TCPF_LAST_ACK) &&
	       tp->snd_nxt != tp->write_end_seq;
}

void
set_congestion_open(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	if (icsk->cong_ops && icsk->cong_ops->state_change)
		icsk->cong_ops->state_change(sk, TCP_CA_OPEN);
	icsk->cong_state = TCP_CA_OPEN;
}

// A disconnected sock starts like a new one, but sequence space moves past anything the
// old peer may still have in flight.
void
reset_connection_state(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = &tp->icsk;
	sk->shutdown = 0;
	sock_reset_flag(sk, SOCK_DONE);
	tp->srtt = 0;
	tp->write_end_seq += tp->peer_max_wnd + 2;
	if (tp->write_end_seq == 0)
		tp->write_end_seq = 1;
	icsk->rto_shift = 0;
	tp->cwnd = 2;
	icsk->unanswered_probes = 0;
	tp->in_flight = 0;
	tp->ssthresh = TCP_INFINITE_SSTHRESH;
	tp->cwnd_acc = 0;
	tp->wnd_clamp = 0;
	set_congestion_open(sk);
	tcp_retrans_counters_reset(tp);
	inet_csk_delack_init(sk);
	sk->send_head = nullptr;
	memset(&tp->peer_opts, 0, sizeof(tp->peer_opts));
	if (dst *old = xchg(&sk->dst_cache, static_cast<dst *>(nullptr)))
		dst_release(old);
}

} // namespace

void
tcp_write_queue_purge(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	while (sk_buff *skb = __skb_dequeue(&sk->write_queue)) {
		sk->wmem_queued -= int(skb->mem_size);
		sk_mem_uncharge(sk, int(skb->mem_size));
		__kfree_skb(skb);
	}
	sk_mem_reclaim(sk);
	sk->send_head = nullptr;
	tp->lost_hint = nullptr;
	tp->rexmit_hint = nullptr;
}

void
tcp_close(sock *sk, long timeout)
{
	lock_sock(sk);
	sk->shutdown = RCV_SHUTDOWN | SEND_SHUTDOWN;
	if (sk->common.state == TCP_LISTEN) {
		tcp_set_state(sk, TCP_CLOSE);
		inet_csk_listen_stop(sk);
	} else {
		close_connection(sk, timeout);
	}
	const u8 state = sk->common.state;
	sock_hold(sk);
	sock_orphan(sk);
	// Lets the backlog run: segments that came meanwhile may close the sock.
	release_sock(sk);
	local_bh_disable();
	sock_claim_unowned_bh(sk);
	tcp_orphan_count++;
	// Destroyed meanwhile by the backlog or a softirq: nothing is left to decide.
	const bool destroyed = state != TCP_CLOSE && sk->common.state == TCP_CLOSE;
	if (!destroyed && adjudge_orphan(sk) && sk->common.state == TCP_CLOSE) {
		tcp_fastopen_detach(sk);
		inet_csk_destroy_sock(sk);
	}
	sock_unclaim_bh(sk);
	local_bh_enable();
	sock_put(sk);
}

void
tcp_shutdown(sock *sk, int how) REQUIRES(sk->lock)
{
	if (!(how & SEND_SHUTDOWN))
		return;
	constexpr u32 open_states = TCPF_ESTABLISHED | TCPF_SYN_SENT | TCPF_SYN_RECV |
				    TCPF_CLOSE_WAIT;
	if (tcp_state_in(sk->common.state, open_states) && tcp_close_state(sk))
		tcp_queue_fin(sk);
}

int
tcp_disconnect(sock *sk, int) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_sock *inet = inet_sk(sk);
	const u8 old = sk->common.state;
	if (old != TCP_CLOSE)
		tcp_set_state(sk, TCP_CLOSE);
	if (old == TCP_LISTEN) {
		inet_csk_listen_stop(sk);
	} else if (tp->repair_on) {
		sk->err = ECONNABORTED;
	} else if (needs_reset_on_disconnect(tp, old)) {
		tcp_send_reset_now(sk, in_interrupt() ? GFP_ATOMIC : GFP_KERNEL);
		sk->err = ECONNRESET;
	} else if (old == TCP_SYN_SENT) {
		sk->err = ECONNRESET;
	}
	inet_csk_clear_xmit_timers(sk);
	skb_queue_purge(&sk->receive_queue);
	tcp_write_queue_purge(sk);
	skb_queue_purge(&tp->ooo_queue);
	sk->common.dport = 0;
	if (!(sk->userlocks & SOCK_BINDADDR_LOCK)) {
		inet->source_addr = 0;
		sk->common.rcv_saddr = 0;
		if (sk->common.family == AF_INET6) {
			memset(sk->common.v6_rcv_saddr, 0, sizeof(sk->common.v6_rcv_saddr));
			memset(sk->common.v6_daddr, 0, sizeof(sk->common.v6_daddr));
		}
	}
	reset_connection_state(sk);
	if (sk->common.num && !tp->icsk.port_bucket)
		warn_slowpath_null("net/tcp/tcp_close", __LINE__);
	sk->error_report(sk);
	return 0;
}

void
inet_csk_destroy_sock(sock *sk) REQUIRES(sk->lock)
{
	if (sk->common.state != TCP_CLOSE)
		warn_slowpath_null("net/tcp/tcp_close", __LINE__);
	if (!sock_flag(sk, SOCK_DEAD))
		warn_slowpath_null("net/tcp/tcp_close", __LINE__);
	if (sk_nulls_hashed(sk))
		warn_slowpath_null("net/tcp/tcp_close", __LINE__);
	if (sk->common.num && !inet_csk(sk)->port_bucket)
		warn_slowpath_null("net/tcp/tcp_close", __LINE__);
	sk->common.prot->destroy(sk);
	sk_stream_kill_queues(sk);
	// IPsec policies are attached only by a transform layer, which this system lacks.
	if (s64 *orphans = sk->common.prot->orphan_count)
		--*orphans;
	sock_put(sk);
}

bool
tcp_orphan_memory_check(sock *sk, int shift) REQUIRES(sk->lock)
{
	const netns_ipv4 &s = tcp_sock_net(sk)->ipv4;
	const bool too_many = (tcp_orphan_count << shift) > s64(s.sysctl_tcp_max_orphans);
	const bool no_memory = sk->wmem_queued > int(TCP_MIN_SNDBUF) &&
			       atomic_read(&tcp_memory_allocated) > s.sysctl_tcp_mem[2];
	if (too_many && net_ratelimit())
		printk(KERN_INFO "TCP: too many orphaned sockets\n");
	if (no_memory && net_ratelimit())
		printk(KERN_INFO "TCP: out of memory -- consider tuning tcp_mem\n");
	return too_many || no_memory;
}

void
tcp_enter_memory_pressure(sock *sk)
{
	if (tcp_memory_pressure)
		return;
	net_ext_stats_inc(tcp_sock_net(sk), NET_EXT_TCP_MEMORY_PRESSURES);
	tcp_memory_pressure = 1;
}

} // namespace kernel
