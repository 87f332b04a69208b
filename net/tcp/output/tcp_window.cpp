// The receive window TCP offers: the window of a new connection with its scale, the window
// computed from free receive buffer, and the field written into each segment, which never
// takes back a right edge already offered.
#include <kernel/net/core/net_namespace.h>
#include "tcp_output_local.h"

namespace kernel {

// The part of a buffer of x bytes TCP offers as window (the rest covers overhead).
int
tcp_window_from_space(int x)
{
	const int scale = init_net.ipv4.sysctl_tcp_adv_win_scale;
	return scale <= 0 ? x >> -scale : x - (x >> scale);
}

namespace {

u32
round_up_to_scale(u32 window, unsigned scale)
{
	const u32 unit = 1u << scale;
	return (window + unit - 1) & ~(unit - 1);
}

} // namespace

u32
tcp_initial_rcv_window_segs(u32 mss)
{
	// Twenty segments of 1460 bytes: larger segments get the same byte count.
	return mss > 1460 ? max_of(29200u / mss, 2u) : 20u;
}

void
tcp_select_initial_window(int space, u32 mss, u32 *rcv_wnd, u32 *window_clamp,
			  int wscale_ok, u8 *rcv_wscale, u32 init_rcv_wnd)
{
	if (space < 0)
		space = 0;
	if (*window_clamp == 0)
		*window_clamp = 65535u << 14;
	u32 s = min_of(*window_clamp, static_cast<u32>(space));
	if (s > mss)
		s = s / mss * mss;
	*rcv_wnd = init_net.ipv4.sysctl_tcp_workaround_signed_windows ? min_of(s, 32767u) : s;

	*rcv_wscale = 0;
	if (wscale_ok) {
		u32 limit = static_cast<u32>(max_of(init_net.ipv4.sysctl_tcp_rmem[2], sysctl_rmem_max));
		limit = min_of(limit, *window_clamp);
		while (limit > 65535 && *rcv_wscale < 14) {
			limit >>= 1;
			++*rcv_wscale;
		}
	}
	if (mss > (1u << *rcv_wscale)) {
		const u32 segs = init_rcv_wnd ? init_rcv_wnd : tcp_initial_rcv_window_segs(mss);
		*rcv_wnd = min_of(*rcv_wnd, segs * mss);
	}
	*window_clamp = min_of(65535u << *rcv_wscale, *window_clamp);
}

u32
tcp_compute_rcv_window(sock *sk) REQUIRES(sk->lock)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_connection *tp = tcp_sk(sk);
	const unsigned scale = tp->peer_opts.rcv_scale;

	int mss = icsk->ack_state.rcv_mss_est;
	int free = tcp_window_from_space(sk->rcvbuf - atomic_read(&sk->rmem_alloc));
	const int allowed = tcp_window_from_space(sk->rcvbuf);
	const int full = min_of(static_cast<int>(tp->wnd_clamp), allowed);
	if (mss > full)
		mss = full;

	if (free < full / 2) {
		icsk->ack_state.quick_acks = 0;
		if (tcp_memory_pressure)
			tp->rcv_wnd_limit = min_of(tp->rcv_wnd_limit, 4u * tp->adv_mss);
		free = static_cast<int>(static_cast<u32>(free) & ~((1u << scale) - 1));
		if (free < allowed / 16 || free < mss)
			return 0;
	}
	if (free > static_cast<int>(tp->rcv_wnd_limit))
		free = static_cast<int>(tp->rcv_wnd_limit);

	if (scale)
		return round_up_to_scale(static_cast<u32>(free), scale);

	// Unscaled: offer whole segments, and keep the old window while it stays within one
	// segment of what is free, so the offer does not jitter by small amounts.
	const int window = static_cast<int>(tp->rcv_wnd);
	if (window <= free - mss || window > free)
		return static_cast<u32>(free / mss * mss);
	if (mss == full && free > window + full / 2)
		return static_cast<u32>(free);
	return static_cast<u32>(window);
}

u16
tcp_select_window(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const unsigned scale = tp->peer_opts.rcv_scale;

	const s32 open = static_cast<s32>(tp->rcv_wnd + tp->rcv_wnd_base - tp->rcv_nxt);
	const u32 cur = open > 0 ? static_cast<u32>(open) : 0;
	u32 fresh = tcp_compute_rcv_window(sk);
	if (fresh < cur) {
		// What was offered stays offered: hold the old right edge.
		fresh = round_up_to_scale(cur, scale);
	}
	tp->rcv_wnd = fresh;
	tp->rcv_wnd_base = tp->rcv_nxt;

	// Peers that read the window as signed get at most 32767 when it is not scaled.
	const u32 cap = scale == 0 && init_net.ipv4.sysctl_tcp_workaround_signed_windows
				? 32767u
				: 65535u << scale;
	fresh = min_of(fresh, cap) >> scale;
	if (fresh == 0)
		tp->fast_path_word = 0;
	return static_cast<u16>(fresh);
}

} // namespace kernel
