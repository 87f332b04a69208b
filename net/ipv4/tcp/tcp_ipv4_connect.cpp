// The IPv4 active open: route the destination, choose the source and a local port (taking
// over a TIME-WAIT pair where the rules allow), pick the initial sequence and send the SYN.
// Process context under the socket lock.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/time/jiffies.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/random.h>
#include <kernel/time/timekeeping.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

#include "../../tcp/output/tcp_output.h"
#include "../../tcp/metrics/tcp_metrics.h"

namespace kernel {

namespace {

ipv4_route *
route_connect(sock *sk, flow_key *fl, u32 nexthop)
{
	inet_sk_flow_fill(fl, sk, nexthop);
	ipv4_route *rt = ip_route_output_flow(&init_net, fl, sk);
	if (IS_ERR(rt) && PTR_ERR(rt) == -ENETUNREACH)
		ip_stats_inc(&init_net, IPSTATS_MIB_OUTNOROUTES);
	return rt;
}

// Undoes a connect that failed after the sock entered SYN-SENT.
int
connect_failed(sock *sk, ipv4_route *rt, int err)
{
	tcp_set_state(sk, TCP_CLOSE);
	if (rt)
		dst_release(&rt->entry);
	if (dst *old = static_cast<dst *>(sk->dst_cache)) {
		sk->dst_cache = nullptr;
		dst_release(old);
	}
	sk->route_caps = 0;
	sk->common.dport = 0;
	return err;
}

} // namespace

int
tcp_v4_connect(sock *sk, void *uaddr, int addr_len) REQUIRES(sk->lock)
{
	if (addr_len < int(sizeof(sockaddr_in)))
		return -EINVAL;
	const auto *usin = static_cast<const sockaddr_in *>(uaddr);
	if (usin->sin_family != AF_INET)
		return -EAFNOSUPPORT;
	inet_sock *inet = inet_sk(sk);
	tcp_connection *tp = tcp_sk(sk);
	u32 daddr = 0;
	memcpy(&daddr, usin->sin_addr, 4);
	u32 nexthop = daddr;
	const ip_options_holder *opts = inet->options;
	if (opts && opts->opt.srr) {
		if (!daddr)
			return -EINVAL;
		nexthop = opts->opt.faddr;
	}
	const u16 saved_dport = sk->common.dport;
	sk->common.dport = usin->sin_port;
	// The sock's own key: every segment of the connection leaves with its addresses.
	flow_key &fl = inet->cork_state.fl;
	ipv4_route *rt = route_connect(sk, &fl, nexthop);
	sk->common.dport = saved_dport;
	if (IS_ERR(rt))
		return int(PTR_ERR(rt));
	if (rt->route_flags & (RTCF_MULTICAST | RTCF_BROADCAST)) {
		dst_release(&rt->entry);
		return -ENETUNREACH;
	}
	if (!opts || !opts->opt.srr)
		daddr = fl.u.ip4.daddr;
	if (!inet->source_addr)
		inet->source_addr = fl.u.ip4.saddr;
	sk->common.rcv_saddr = inet->source_addr;

	if (tp->peer_opts.ts_seen_at && sk->common.daddr != daddr) {
		tp->peer_opts.ts_echo = 0;
		tp->peer_opts.ts_seen_at = 0;
		if (!tp->repair_on)
			tp->write_end_seq = 0;
	}
	sk->common.dport = usin->sin_port;
	sk->common.daddr = daddr;
	if (init_net.ipv4.sysctl_tcp_tw_recycle && !tp->peer_opts.ts_seen_at &&
	    fl.u.ip4.daddr == daddr)
		tcp_fetch_timewait_stamp(sk, &rt->entry);
	inet_csk(sk)->opt_hdr_len = opts ? opts->opt.optlen : 0;
	tp->peer_opts.mss_cap = TCP_MSS_DEFAULT;

	tcp_set_state(sk, TCP_SYN_SENT);
	if (int err = inet_hash_connect(&tcp_death_row, sk))
		return connect_failed(sk, rt, err);
	sk->txhash = get_random_int();
	dst_release(&rt->entry);
	rt = route_connect(sk, &fl, nexthop);
	if (IS_ERR(rt))
		return connect_failed(sk, nullptr, int(PTR_ERR(rt)));

	sk->gso_type = GSO_TCP4;
	inet_sk_route_set(sk, &rt->entry);
	if (!tp->write_end_seq && !tp->repair_on)
		tp->write_end_seq = secure_tcpv4_sequence_number(inet->source_addr, daddr,
								 inet->source_port, usin->sin_port);
	inet->ip_id = u16(tp->write_end_seq ^ u32(jiffies));
	if (int err = tcp_connect(sk))
		return connect_failed(sk, nullptr, err);
	return 0;
}

int
tcp_twsk_unique(sock *sk, sock *sktw, void *twp)
{
	const inet_timewait_sock *tw = inet_twsk(sktw);
	tcp_connection *tp = tcp_sk(sk);
	if (!tw->tw_ts_seen_at)
		return 0;
	const bool reuse = init_net.ipv4.sysctl_tcp_tw_reuse &&
			   long(get_seconds()) - tw->tw_ts_seen_at > 1;
	if (twp && !reuse)
		return 0;
	// Start well above anything the old incarnation sent.
	tp->write_end_seq = tw->tw_send_seq + 65535 + 2;
	if (!tp->write_end_seq)
		tp->write_end_seq = 1;
	tp->peer_opts.ts_echo = tw->tw_ts_echo;
	tp->peer_opts.ts_seen_at = tw->tw_ts_seen_at;
	sock_hold(sktw);
	return 1;
}

} // namespace kernel
