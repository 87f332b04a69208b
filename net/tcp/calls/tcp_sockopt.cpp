// The TCP level of the socket options (other levels go to the family's IP options) and the
// connection-info record TCP_INFO returns.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_calls.h>
#include "../fastopen/tcp_fastopen.h"
#include <kernel/net/tcp/tcp_registry.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/capability.h>
#include <uapi/net/tcp.h>

#include "../output/tcp_output.h"
#include "../output/tcp_timer.h"
#include "../tcp_cong.h"

namespace kernel {

namespace {

constexpr int MAX_TCP_KEEPIDLE = 32767, MAX_TCP_KEEPINTVL = 32767, MAX_TCP_KEEPCNT = 127,
	      MAX_TCP_SYNCNT = 127, TCP_MIN_MSS = 88, MAX_TCP_WINDOW = 32767,
	      TCP_DEFER_MAX_RETRANS = 255, TCP_RTO_MAX_SECONDS = 120;

// TCP_DEFER_ACCEPT: seconds as the count of SYN-ACK retransmissions (1 s doubling up to
// 120 s) that first covers them, and back.
u8
seconds_to_retrans(int seconds)
{
	if (seconds <= 0)
		return 0;
	int count = 1, timeout = 1, period = 1;
	while (period < seconds && count < TCP_DEFER_MAX_RETRANS) {
		count++;
		timeout = timeout * 2 > TCP_RTO_MAX_SECONDS ? TCP_RTO_MAX_SECONDS : timeout * 2;
		period += timeout;
	}
	return u8(count);
}

int
retrans_to_seconds(u8 count)
{
	if (!count)
		return 0;
	int period = 1, timeout = 1;
	for (int i = 1; i < count; i++) {
		timeout = timeout * 2 > TCP_RTO_MAX_SECONDS ? TCP_RTO_MAX_SECONDS : timeout * 2;
		period += timeout;
	}
	return period;
}

const netns_ipv4 &
settings(const sock *)
{
	return init_net.ipv4;
}

void
push_now(sock *sk) REQUIRES(sk->lock)
{
	int goal;
	const unsigned mss = tcp_send_mss_goal(sk, &goal, 0);
	tcp_push_pending(sk, mss, tcp_sk(sk)->nagle_mode);
}

void
rearm_keepalive(sock *sk)
{
	const tcp_connection *tp = tcp_sk(sk);
	if (!sock_flag(sk, SOCK_KEEPOPEN) || tcp_state_in(tcp_state(sk), TCPF_CLOSE | TCPF_LISTEN))
		return;
	const u32 now = u32(jiffies);
	const u32 since_data = now - inet_csk(sk)->ack_state.last_rcv_time;
	const u32 since_ack = now - tp->last_ack_time;
	const u32 idle = since_data < since_ack ? since_data : since_ack;
	inet_csk_reset_keepalive_timer(sk, tp->ka_time > idle ? tp->ka_time - idle : 0);
}

int
set_repair_options(sock *sk, user_ptr<const void> optval, unsigned optlen)
{
	tcp_connection *tp = tcp_sk(sk);
	if (!tp->repair_on)
		return -EINVAL;
	if (tcp_state(sk) != TCP_ESTABLISHED)
		return -EPERM;
	for (unsigned at = 0; at + sizeof(tcp_repair_opt) <= optlen; at += sizeof(tcp_repair_opt)) {
		tcp_repair_opt opt;
		if (copy_from_user(&opt, user_ptr<const void>(optval.unsafe_address() + at), sizeof(opt)))
			return -EFAULT;
		switch (opt.opt_code) {
		case TCPOPT_REPAIR_MSS:
			tp->peer_opts.mss_cap = u16(opt.opt_val);
			break;
		case TCPOPT_REPAIR_WINDOW: {
			const u32 snd = opt.opt_val & 0xffff, rcv = opt.opt_val >> 16;
			if (snd > 14 || rcv > 14)
				return -EFBIG;
			tp->peer_opts.snd_scale = u16(snd) & 15;
			tp->peer_opts.rcv_scale = u16(rcv) & 15;
			tp->peer_opts.wscale_on = 1;
			break;
		}
		case TCPOPT_REPAIR_SACK_PERM:
			if (opt.opt_val)
				return -EINVAL;
			tp->peer_opts.sack_on |= TCP_SACK_SEEN;
			if (settings(sk).sysctl_tcp_fack)
				tp->peer_opts.sack_on |= TCP_FACK_ENABLED;
			break;
		case TCPOPT_REPAIR_TIMESTAMP:
			if (opt.opt_val)
				return -EINVAL;
			tp->peer_opts.ts_on = 1;
			break;
		default:
			break;
		}
	}
	return 0;
}

int
set_congestion(sock *sk, user_ptr<const void> optval, unsigned optlen)
{
	if (int(optlen) < 1)
		return -EINVAL;
	char name[TCP_CA_NAME_MAX];
	const unsigned n = optlen < TCP_CA_NAME_MAX - 1 ? optlen : TCP_CA_NAME_MAX - 1;
	if (copy_from_user(name, optval, n))
		return -EFAULT;
	name[n] = 0;
	sock_guard guard(sk);
	const int err = tcp_cong_select_for_sock(sk, name);
	return err;
}

// One TCP-level int option being set under the sock lock: the sock, the value and the
// option's own bytes.
struct option_call {
	sock *sk;
	int val;
	user_ptr<const void> optval;
	unsigned optlen;
};

struct option_entry {
	int optname;
	int (*set)(const option_call &c);
};

// Whether the value lies in lo..hi.
bool
in_range(const option_call &c, int lo, int hi)
{
	return c.val >= lo && c.val <= hi;
}

int
set_maxseg(const option_call &c)
{
	if (!in_range(c, TCP_MIN_MSS, MAX_TCP_WINDOW))
		return -EINVAL;
	tcp_sk(c.sk)->peer_opts.mss_user_set = u16(c.val);
	return 0;
}

int
set_nodelay(const option_call &c) REQUIRES(c.sk->lock)
{
	tcp_connection *tp = tcp_sk(c.sk);
	if (!c.val) {
		tp->nagle_mode &= u8(~TCP_NAGLE_OFF);
		return 0;
	}
	tp->nagle_mode |= TCP_NAGLE_OFF | TCP_NAGLE_PUSH;
	push_now(c.sk);
	return 0;
}

// Taking the cork off sends what it held back.
int
set_cork(const option_call &c) REQUIRES(c.sk->lock)
{
	tcp_connection *tp = tcp_sk(c.sk);
	if (c.val) {
		tp->nagle_mode |= TCP_NAGLE_CORK;
		return 0;
	}
	tp->nagle_mode &= u8(~TCP_NAGLE_CORK);
	if (tp->nagle_mode & TCP_NAGLE_OFF)
		tp->nagle_mode |= TCP_NAGLE_PUSH;
	push_now(c.sk);
	return 0;
}

int
set_keepidle(const option_call &c)
{
	if (!in_range(c, 1, MAX_TCP_KEEPIDLE))
		return -EINVAL;
	tcp_sk(c.sk)->ka_time = u32(c.val) * HZ;
	rearm_keepalive(c.sk);
	return 0;
}

int
set_keepintvl(const option_call &c)
{
	if (!in_range(c, 1, MAX_TCP_KEEPINTVL))
		return -EINVAL;
	tcp_sk(c.sk)->ka_intvl = u32(c.val) * HZ;
	return 0;
}

int
set_keepcnt(const option_call &c)
{
	if (!in_range(c, 1, MAX_TCP_KEEPCNT))
		return -EINVAL;
	tcp_sk(c.sk)->ka_probes = u8(c.val);
	return 0;
}

int
set_syncnt(const option_call &c)
{
	if (!in_range(c, 1, MAX_TCP_SYNCNT))
		return -EINVAL;
	inet_csk(c.sk)->syn_retry_limit = u8(c.val);
	return 0;
}

// Negative: no FIN-WAIT-2 time of its own; above the namespace's: the namespace's.
int
set_linger2(const option_call &c)
{
	tcp_connection *tp = tcp_sk(c.sk);
	if (c.val < 0)
		tp->fin_wait2_time = -1;
	else if (c.val > settings(c.sk).sysctl_tcp_fin_timeout / int(HZ))
		tp->fin_wait2_time = 0;
	else
		tp->fin_wait2_time = c.val * int(HZ);
	return 0;
}

int
set_defer_accept(const option_call &c)
{
	inet_csk(c.sk)->accept_fifo.rskq_defer_accept = seconds_to_retrans(c.val);
	return 0;
}

// 0 unclamps a closed sock only; a clamp is at least half the least receive buffer.
int
set_window_clamp(const option_call &c)
{
	tcp_connection *tp = tcp_sk(c.sk);
	if (!c.val) {
		if (tcp_state(c.sk) != TCP_CLOSE)
			return -EINVAL;
		tp->wnd_clamp = 0;
		return 0;
	}
	tp->wnd_clamp = c.val < SOCK_MIN_RCVBUF / 2 ? u32(SOCK_MIN_RCVBUF / 2) : u32(c.val);
	return 0;
}

// On: an ACK due goes out now, and an even value keeps the mode interactive after it.
int
set_quickack(const option_call &c) REQUIRES(c.sk->lock)
{
	inet_connection_sock *icsk = inet_csk(c.sk);
	if (!c.val) {
		icsk->ack_state.interactive = 1;
		return 0;
	}
	icsk->ack_state.interactive = 0;
	if (tcp_state_in(tcp_state(c.sk), TCPF_ESTABLISHED | TCPF_CLOSE_WAIT) &&
	    (icsk->ack_state.ack_due & ICSK_ACK_SCHED)) {
		icsk->ack_state.ack_due |= ICSK_ACK_PUSHED;
		tcp_read_done_ack(c.sk, 1);
		if (!(c.val & 1))
			icsk->ack_state.interactive = 1;
	}
	return 0;
}

int
set_thin_linear_timeouts(const option_call &c)
{
	if (!in_range(c, 0, 1))
		return -EINVAL;
	tcp_sk(c.sk)->thin_linear_rto = u8(c.val);
	return 0;
}

// Thin dup-ACK retransmission replaces early retransmit.
int
set_thin_dupack(const option_call &c)
{
	if (!in_range(c, 0, 1))
		return -EINVAL;
	tcp_connection *tp = tcp_sk(c.sk);
	tp->thin_dup_rexmit = u8(c.val);
	if (c.val)
		tp->early_rexmit_on = 0;
	return 0;
}

int
set_user_timeout(const option_call &c)
{
	if (c.val < 0)
		return -EINVAL;
	inet_csk(c.sk)->unacked_timeout = u32(msecs_to_jiffies(unsigned(c.val)));
	return 0;
}

// Repair mode, the administrator's, of a closed or established sock only; leaving it
// probes the peer.
int
set_repair(const option_call &c) REQUIRES(c.sk->lock)
{
	tcp_connection *tp = tcp_sk(c.sk);
	if (!capable(CAP_NET_ADMIN) ||
	    !tcp_state_in(tcp_state(c.sk), TCPF_CLOSE | TCPF_ESTABLISHED))
		return -EPERM;
	if (c.val == 1) {
		tp->repair_on = 1;
		c.sk->common.reuse = 2;
		tp->repair_queue_id = TCP_NO_QUEUE;
	} else if (c.val == 0) {
		tp->repair_on = 0;
		c.sk->common.reuse = 0;
		(void)tcp_send_wakeup_probe(c.sk);
	} else {
		return -EINVAL;
	}
	return 0;
}

int
set_repair_queue(const option_call &c)
{
	tcp_connection *tp = tcp_sk(c.sk);
	if (!tp->repair_on)
		return -EPERM;
	if (!in_range(c, TCP_NO_QUEUE, TCP_SEND_QUEUE))
		return -EINVAL;
	tp->repair_queue_id = u8(c.val);
	return 0;
}

// The first sequence number of the repair queue chosen, on a closed sock.
int
set_queue_seq(const option_call &c)
{
	tcp_connection *tp = tcp_sk(c.sk);
	if (tcp_state(c.sk) != TCP_CLOSE)
		return -EPERM;
	if (tp->repair_queue_id == TCP_SEND_QUEUE)
		tp->write_end_seq = u32(c.val);
	else if (tp->repair_queue_id == TCP_RECV_QUEUE)
		tp->rcv_nxt = u32(c.val);
	else
		return -EINVAL;
	return 0;
}

int
set_repair_options_option(const option_call &c)
{
	return set_repair_options(c.sk, c.optval, c.optlen);
}

int
set_timestamp(const option_call &c)
{
	tcp_connection *tp = tcp_sk(c.sk);
	if (!tp->repair_on)
		return -EPERM;
	tp->ts_offset = u32(c.val) - tcp_time_stamp();
	return 0;
}

int
set_notsent_lowat(const option_call &c)
{
	tcp_sk(c.sk)->unsent_lowat = u32(c.val);
	c.sk->write_space(c.sk);
	return 0;
}

int
set_fastopen(const option_call &c)
{
	if (c.val < 0 || !tcp_state_in(tcp_state(c.sk), TCPF_CLOSE | TCPF_LISTEN))
		return -EINVAL;
	tcp_fastopen_key_init_once(true);
	return tcp_fastopen_queue_init(c.sk, c.val);
}

// TCP_INFO is read-only, so not here.
const option_entry int_options[] = {
	{TCP_MAXSEG, set_maxseg},
	{TCP_NODELAY, set_nodelay},
	{TCP_CORK, set_cork},
	{TCP_KEEPIDLE, set_keepidle},
	{TCP_KEEPINTVL, set_keepintvl},
	{TCP_KEEPCNT, set_keepcnt},
	{TCP_SYNCNT, set_syncnt},
	{TCP_LINGER2, set_linger2},
	{TCP_DEFER_ACCEPT, set_defer_accept},
	{TCP_WINDOW_CLAMP, set_window_clamp},
	{TCP_QUICKACK, set_quickack},
	{TCP_THIN_LINEAR_TIMEOUTS, set_thin_linear_timeouts},
	{TCP_THIN_DUPACK, set_thin_dupack},
	{TCP_USER_TIMEOUT, set_user_timeout},
	{TCP_REPAIR, set_repair},
	{TCP_REPAIR_QUEUE, set_repair_queue},
	{TCP_QUEUE_SEQ, set_queue_seq},
	{TCP_REPAIR_OPTIONS, set_repair_options_option},
	{TCP_TIMESTAMP, set_timestamp},
	{TCP_NOTSENT_LOWAT, set_notsent_lowat},
	{TCP_FASTOPEN, set_fastopen},
};

// An int option under the sock lock: 0, a negative error, or -ENOPROTOOPT for one the
// table does not have.
int
set_int_option(sock *sk, int optname, int val, user_ptr<const void> optval, unsigned optlen)
	REQUIRES(sk->lock)
{
	for (const option_entry &e : int_options)
		if (e.optname == optname)
			return e.set({sk, val, optval, optlen});
	return -ENOPROTOOPT;
}

int
put_int_option(int val, user_ptr<void> optval, user_ptr<int> optlen, int len)
{
	if (put_user(len, optlen) || copy_to_user(optval, &val, unsigned(len)))
		return -EFAULT;
	return 0;
}

int
get_info_option(sock *sk, user_ptr<void> optval, user_ptr<int> optlen)
{
	int len;
	if (get_user(len, user_ptr<const int>(optlen)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (len > int(sizeof(tcp_info)))
		len = sizeof(tcp_info);
	tcp_info info;
	tcp_get_info(sk, &info);
	if (put_user(len, optlen) || copy_to_user(optval, &info, unsigned(len)))
		return -EFAULT;
	return 0;
}

int
get_congestion_option(sock *sk, user_ptr<void> optval, user_ptr<int> optlen)
{
	int len;
	if (get_user(len, user_ptr<const int>(optlen)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (len > int(TCP_CA_NAME_MAX))
		len = TCP_CA_NAME_MAX;
	char name[TCP_CA_NAME_MAX] = {};
	if (const tcp_congestion_control *ca = inet_csk(sk)->cong_ops)
		__builtin_memcpy(name, ca->name, TCP_CA_NAME_MAX);
	if (put_user(len, optlen) || copy_to_user(optval, name, unsigned(len)))
		return -EFAULT;
	return 0;
}

// The value of an int option, or -ENOPROTOOPT in *err.
int
int_option_value(sock *sk, int optname, int *err)
{
	const tcp_connection *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = inet_csk(sk);
	const netns_ipv4 &s = settings(sk);
	*err = 0;
	switch (optname) {
	case TCP_MAXSEG:
		if (tp->repair_on)
			return tp->peer_opts.mss_cap;
		if (!tp->cur_mss && tcp_state_in(tcp_state(sk), TCPF_CLOSE | TCPF_LISTEN))
			return tp->peer_opts.mss_user_set;
		return int(tp->cur_mss);
	case TCP_NODELAY:
		return (tp->nagle_mode & TCP_NAGLE_OFF) != 0;
	case TCP_CORK:
		return (tp->nagle_mode & TCP_NAGLE_CORK) != 0;
	case TCP_KEEPIDLE:
		return int(tp->ka_time ? tp->ka_time : u32(s.sysctl_tcp_keepalive_time)) / int(HZ);
	case TCP_KEEPINTVL:
		return int(tp->ka_intvl ? tp->ka_intvl : u32(s.sysctl_tcp_keepalive_intvl)) / int(HZ);
	case TCP_KEEPCNT:
		return tp->ka_probes ? tp->ka_probes : s.sysctl_tcp_keepalive_probes;
	case TCP_SYNCNT:
		return icsk->syn_retry_limit ? icsk->syn_retry_limit : s.sysctl_tcp_syn_retries;
	case TCP_LINGER2:
		if (tp->fin_wait2_time < 0)
			return -1;
		return (tp->fin_wait2_time ? tp->fin_wait2_time : s.sysctl_tcp_fin_timeout) / int(HZ);
	case TCP_DEFER_ACCEPT:
		return retrans_to_seconds(icsk->accept_fifo.rskq_defer_accept);
	case TCP_WINDOW_CLAMP:
		return int(tp->wnd_clamp);
	case TCP_QUICKACK:
		return !icsk->ack_state.interactive;
	case TCP_THIN_LINEAR_TIMEOUTS:
		return tp->thin_linear_rto;
	case TCP_THIN_DUPACK:
		return tp->thin_dup_rexmit;
	case TCP_USER_TIMEOUT:
		return int(jiffies_to_msecs(icsk->unacked_timeout));
	case TCP_REPAIR:
		return tp->repair_on;
	case TCP_REPAIR_QUEUE:
		if (!tp->repair_on)
			*err = -EINVAL;
		return tp->repair_queue_id;
	case TCP_QUEUE_SEQ:
		if (tp->repair_queue_id == TCP_SEND_QUEUE)
			return int(tp->write_end_seq);
		if (tp->repair_queue_id == TCP_RECV_QUEUE)
			return int(tp->rcv_nxt);
		*err = -EINVAL;
		return 0;
	case TCP_FASTOPEN: {
		const fastopen_queue *q = icsk->accept_fifo.fastopenq;
		return q ? q->max_qlen : 0;
	}
	case TCP_TIMESTAMP:
		return int(tcp_time_stamp() + tp->ts_offset);
	case TCP_NOTSENT_LOWAT:
		return int(tp->unsent_lowat);
	default:
		*err = -ENOPROTOOPT;
		return 0;
	}
}

u64
pacing_rate_64(u32 rate)
{
	return rate == ~0u ? ~0ull : rate;
}

} // namespace

int
tcp_setsockopt(sock *sk, int level, int optname, void *optval, unsigned optlen)
{
	const user_ptr<const void> where{reinterpret_cast<uintptr_t>(optval)};
	if (level != SOL_TCP)
		return inet_csk(sk)->family_ops->setsockopt(sk, level, optname, where, optlen);
	if (optname == TCP_CONGESTION)
		return set_congestion(sk, where, optlen);
	// The length is unsigned at the call: a negative one arrives huge and must not pass.
	if (int(optlen) < int(sizeof(int)))
		return -EINVAL;
	int val;
	if (get_user(val, user_ptr_cast<const int>(where)))
		return -EFAULT;
	sock_guard guard(sk);
	const int err = set_int_option(sk, optname, val, where, optlen);
	return err;
}

int
tcp_getsockopt(sock *sk, int level, int optname, void *optval, int *optlen)
{
	const user_ptr<void> where{reinterpret_cast<uintptr_t>(optval)};
	const user_ptr<int> length{reinterpret_cast<uintptr_t>(optlen)};
	if (level != SOL_TCP)
		return inet_csk(sk)->family_ops->getsockopt(sk, level, optname, where, length);
	if (optname == TCP_INFO)
		return get_info_option(sk, where, length);
	if (optname == TCP_CONGESTION)
		return get_congestion_option(sk, where, length);
	int len;
	if (get_user(len, user_ptr<const int>(length)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (len > int(sizeof(int)))
		len = sizeof(int);
	int err;
	const int val = int_option_value(sk, optname, &err);
	if (err)
		return err;
	return put_int_option(val, where, length, len);
}

void
tcp_get_info(const sock *sk, tcp_info *info)
{
	const tcp_connection *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = inet_csk(sk);
	const tcp_peer_opts &o = tp->peer_opts;
	const u32 now = u32(jiffies);
	*info = {};
	info->state = tcp_state(sk);
	info->ca_state = icsk->cong_state;
	info->retransmits = icsk->rexmit_count;
	info->probes = icsk->unanswered_probes;
	info->backoff = icsk->rto_shift;
	if (o.ts_on)
		info->options |= TCPI_OPT_TIMESTAMPS;
	if (o.sack_on & TCP_SACK_SEEN)
		info->options |= TCPI_OPT_SACK;
	if (o.wscale_on) {
		info->options |= TCPI_OPT_WSCALE;
		info->wscale = u8(o.snd_scale | (o.rcv_scale << 4));
	}
	if (tp->ecn_bits & TCP_ECN_OK)
		info->options |= TCPI_OPT_ECN;
	if (tp->ecn_bits & TCP_ECN_SEEN)
		info->options |= TCPI_OPT_ECN_SEEN;
	if (tp->syn_data_ok)
		info->options |= TCPI_OPT_SYN_DATA;
	info->rto_us = jiffies_to_usecs(icsk->rto);
	info->ato_us = jiffies_to_usecs(icsk->ack_state.ack_timeout);
	info->snd_mss = tp->cur_mss;
	info->rcv_mss = icsk->ack_state.rcv_mss_est;
	// A snapshot taken without the sock lock: the counts may move under it.
	if (tcp_state(sk) == TCP_LISTEN) {
		info->unacked = read_unlocked(&sk->ack_backlog);
		info->sacked = sk->max_ack_backlog;
	} else {
		info->unacked = tp->in_flight;
		info->sacked = tp->sacked_count;
	}
	info->lost = tp->lost_count;
	info->retrans = tp->rexmit_in_flight;
	info->fackets = tp->fack_count;
	info->last_data_sent_ms = jiffies_to_msecs(now - tp->last_send_time);
	info->last_data_recv_ms = jiffies_to_msecs(now - icsk->ack_state.last_rcv_time);
	info->last_ack_recv_ms = jiffies_to_msecs(now - tp->last_ack_time);
	info->pmtu = icsk->path_mtu_seen;
	info->rcv_ssthresh = tp->rcv_wnd_limit;
	info->rtt_us = tp->srtt >> 3;
	info->rttvar_us = tp->rtt_dev >> 2;
	info->snd_ssthresh = tp->ssthresh;
	info->snd_cwnd = tp->cwnd;
	info->advmss = tp->adv_mss;
	info->reordering = tp->reorder_degree;
	info->rcv_rtt_us = jiffies_to_usecs(tp->rcv_rtt_probe.rtt) >> 3;
	info->rcv_space = u32(tp->rcvq_est.space);
	info->total_retrans = tp->total_rexmits;
	info->pacing_rate = pacing_rate_64(sk->pacing_rate);
	info->max_pacing_rate = pacing_rate_64(read_unlocked(&sk->max_pacing_rate));
}

} // namespace kernel
