// Which options a segment carries and how many bytes they take, within the 40 bytes a TCP
// header has room for: a SYN asks for everything the settings allow, a SYN-ACK answers
// with what the request negotiated, and every other segment carries time stamps and the
// SACK blocks that fit.
#include <kernel/net/core/dst.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/tcp/request_sock.h>
#include "tcp_output_local.h"

namespace kernel {

namespace {

constexpr unsigned ALIGNED_TS_BYTES = 12;	// kind, length, two stamps, two no-ops
constexpr unsigned ALIGNED_WS_BYTES = 4;
constexpr unsigned ALIGNED_SACK_PERM_BYTES = 4;
constexpr unsigned ALIGNED_MSS_BYTES = 4;

// A Fast Open cookie (or a request for one, length 0) when it fits in what remains.
unsigned
add_fastopen_cookie(tcp_out_opts *opts, tcp_fastopen_cookie *cookie, unsigned remaining)
{
	if (!cookie || cookie->len < 0)
		return 0;
	const unsigned need = (TCPOLEN_EXP_FASTOPEN_BASE + static_cast<unsigned>(cookie->len) + 3) & ~3u;
	if (need > remaining)
		return 0;
	opts->options |= OPTION_FAST_OPEN_COOKIE;
	opts->fastopen_cookie = cookie;
	return need;
}

} // namespace

unsigned
tcp_syn_options(sock *sk, sk_buff *skb, tcp_out_opts *opts)
{
	tcp_connection *tp = tcp_sk(sk);
	const netns_ipv4 &ipv4 = init_net.ipv4;
	unsigned remaining = MAX_TCP_OPTION_SPACE;

	// The route may ask for a smaller MSS than the device allows.
	if (const dst *route = sk->dst_cache) {
		const unsigned route_mss = route->ops->default_advmss(route);
		if (route_mss < tp->adv_mss)
			tp->adv_mss = static_cast<u16>(route_mss);
	}
	opts->mss = tp->adv_mss;
	remaining -= ALIGNED_MSS_BYTES;

	if (ipv4.sysctl_tcp_timestamps) {
		opts->options |= OPTION_TS;
		opts->tsval = (skb ? tcp_seg_send_time(skb)->time_jiffies : 0) + tp->ts_offset;
		opts->tsecr = tp->peer_opts.ts_echo;
		remaining -= ALIGNED_TS_BYTES;
	}
	if (ipv4.sysctl_tcp_window_scaling) {
		opts->ws = static_cast<u8>(tp->peer_opts.rcv_scale);
		opts->options |= OPTION_WSCALE;
		remaining -= ALIGNED_WS_BYTES;
	}
	if (ipv4.sysctl_tcp_sack) {
		opts->options |= OPTION_SACK_ADVERTISE;
		// Without time stamps SACK-permitted needs a block of its own.
		if (!(opts->options & OPTION_TS))
			remaining -= ALIGNED_SACK_PERM_BYTES;
	}
	if (tp->fo_send) {
		const unsigned used = add_fastopen_cookie(opts, &tp->fo_send->cookie, remaining);
		if (used) {
			remaining -= used;
			tp->syn_had_fo = 1;
		}
	}
	return MAX_TCP_OPTION_SPACE - remaining;
}

unsigned
tcp_synack_options(const sock *listener, request_sock *req, unsigned mss, u32 ts_val,
		   tcp_out_opts *opts, tcp_fastopen_cookie *cookie)
{
	const u16 bits = inet_rsk(req)->opt_bits;
	const u16 user_mss = tcp_sk(listener)->peer_opts.mss_user_set;
	unsigned remaining = MAX_TCP_OPTION_SPACE;

	if (user_mss && user_mss < mss)
		mss = user_mss;
	opts->mss = static_cast<u16>(mss);
	remaining -= ALIGNED_MSS_BYTES;

	if (bits & IREQ_WSCALE_OK) {
		opts->ws = static_cast<u8>((bits & IREQ_RCV_WSCALE) >> IREQ_RCV_WSCALE_SHIFT);
		opts->options |= OPTION_WSCALE;
		remaining -= ALIGNED_WS_BYTES;
	}
	if (bits & IREQ_TSTAMP_OK) {
		opts->options |= OPTION_TS;
		opts->tsval = ts_val;
		opts->tsecr = req->ts_recent;
		remaining -= ALIGNED_TS_BYTES;
	}
	if (bits & IREQ_SACK_OK) {
		opts->options |= OPTION_SACK_ADVERTISE;
		if (!(bits & IREQ_TSTAMP_OK))
			remaining -= ALIGNED_SACK_PERM_BYTES;
	}
	remaining -= add_fastopen_cookie(opts, cookie, remaining);
	return MAX_TCP_OPTION_SPACE - remaining;
}

unsigned
tcp_established_options(sock *sk, sk_buff *skb, tcp_out_opts *opts)
{
	tcp_connection *tp = tcp_sk(sk);
	unsigned size = 0;

	if (tp->peer_opts.ts_on) {
		opts->options |= OPTION_TS;
		opts->tsval = skb ? tcp_seg_send_time(skb)->time_jiffies + tp->ts_offset : 0;
		opts->tsecr = tp->peer_opts.ts_echo;
		size += ALIGNED_TS_BYTES;
	}
	const unsigned blocks = tp->peer_opts.sack_blocks + tp->peer_opts.dsack_due;
	if (blocks) {
		const unsigned room = (MAX_TCP_OPTION_SPACE - size - TCPOLEN_SACK_BASE - 2) /
				      TCPOLEN_SACK_PERBLOCK;
		opts->num_sack_blocks = static_cast<u8>(min_of(blocks, room));
		size += TCPOLEN_SACK_BASE + 2 + opts->num_sack_blocks * TCPOLEN_SACK_PERBLOCK;
	}
	return size;
}

} // namespace kernel
