// Buffer sizes of a connection: the initial receive and send buffers and window clamp, the
// advertised window's ceiling that grows as the peer proves well behaved, receive-buffer
// auto-tuning from the receiver's RTT, and send-buffer growth as ACKs free room.
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/time/jiffies.h>

#include "../output/tcp_output.h"
#include "input_internal.h"

namespace kernel {

// This system's buffer layout: a head of 192 bytes, a shared block of 192 and the largest
// TCP header room of 304 make one segment of n bytes cost n + 688.
constexpr int TCP_SEG_OVERHEAD = 688;

// Turns buffer memory into the window it can back: scale 1 gives half, 2 gives three quarters, -2
// gives a quarter. A negative space stays negative, which tcp_rcv_ssthresh_grow relies on.
int
tcp_win_from_space(int space)
{
	const int s = tcp_settings().sysctl_tcp_adv_win_scale;
	return s <= 0 ? space >> (-s) : space - (space >> s);
}

// Starts the estimate low, since tcp_measure_rcv_mss raises it at once when a longer segment
// arrives. The floor of 88 comes last, so it holds even with a zero window.
void
tcp_initialize_rcv_mss(sock *sk)
{
	const tcp_connection *tp = tcp_sk(sk);
	u32 hint = tp->cur_mss < tp->adv_mss ? tp->cur_mss : tp->adv_mss;
	if (hint > TCP_MSS_DEFAULT)
		hint = TCP_MSS_DEFAULT;
	if (hint > tp->rcv_wnd / 2)
		hint = tp->rcv_wnd / 2;
	if (hint < 88)
		hint = 88;
	inet_csk(sk)->ack_state.rcv_mss_est = static_cast<u16>(hint);
}

void
tcp_rcv_ssthresh_grow(sock *sk, const sk_buff *skb) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const int room = tcp_win_from_space(sk->rcvbuf - atomic_read(&sk->rmem_alloc));
	// The sign test must precede the cast: a negative room would become a huge unsigned one.
	if (tp->rcv_wnd_limit >= tp->wnd_clamp || room < 0 ||
	    tp->rcv_wnd_limit >= static_cast<u32>(room) || tcp_under_memory_pressure())
		return;

	const u32 len = skb->len;
	const u32 true_win = static_cast<u32>(tcp_win_from_space(static_cast<int>(skb->mem_size)));
	u32 incr = 0;
	// The data fills at least the window share of its memory, so the ceiling may rise by two full
	// segments.
	if (true_win <= len) {
		incr = 2u * tp->adv_mss;
	} else {
		// A bloated buffer earns growth only while the window is small against it.
		u32 t = true_win >> 1;
		u32 w = static_cast<u32>(tcp_win_from_space(tcp_settings().sysctl_tcp_rmem[2])) >> 1;
		// Halves both sides until the data covers t. With 4096 bytes of memory, scale 1 and 600
		// bytes of data, t goes from 1024 to 512, so growth needs a ceiling of at most a quarter
		// of the largest window.
		while (tp->rcv_wnd_limit <= w) {
			if (t <= len) {
				incr = 2u * inet_csk(sk)->ack_state.rcv_mss_est;
				break;
			}
			t >>= 1;
			w >>= 1;
		}
	}
	if (incr) {
		const u32 step = incr > 2 * len ? incr : 2 * len;
		const u32 limit = tp->rcv_wnd_limit + step;
		tp->rcv_wnd_limit = limit < tp->wnd_clamp ? limit : tp->wnd_clamp;
		// Leaves at least one quick ACK pending, so the peer can hear of the larger window soon.
		inet_csk(sk)->ack_state.quick_acks |= 1;
	}
}

void
tcp_grow_send_buffer(sock *sk) REQUIRES(sk->lock)
{
	const tcp_connection *tp = tcp_sk(sk);
	// A segment is charged as a power of two plus 192: 1448 + 496 rounds up to 2048, giving 2240.
	// Ten segments, doubled, ask for 44800 bytes.
	u32 mss = tp->peer_opts.mss_cap > tp->cur_mss ? tp->peer_opts.mss_cap : tp->cur_mss;
	u32 per_mss = 1;
	while (per_mss < mss + 496)
		per_mss <<= 1;
	per_mss += 192;
	u32 segs = tp->cwnd > 10 ? tp->cwnd : 10;
	if (segs < tp->reorder_degree + 1u)
		segs = tp->reorder_degree + 1u;
	const int sndmem = static_cast<int>(2 * segs * per_mss);
	if (sk->sndbuf < sndmem) {
		const int cap = tcp_settings().sysctl_tcp_wmem[2];
		sk->sndbuf = sndmem < cap ? sndmem : cap;
	}
}

void
tcp_buffers_init(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const auto &set = tcp_settings();
	if (!(sk->userlocks & SOCK_RCVBUF_LOCK)) {
		int rcvmem = 2 * (tp->adv_mss + TCP_SEG_OVERHEAD) *
			     static_cast<int>(tcp_initial_rcv_window_segs(tp->adv_mss));
		if (set.sysctl_tcp_moderate_rcvbuf)
			rcvmem <<= 2;
		const int want = rcvmem < set.sysctl_tcp_rmem[2] ? rcvmem : set.sysctl_tcp_rmem[2];
		if (sk->rcvbuf < want)
			sk->rcvbuf = want;
	}
	if (!(sk->userlocks & SOCK_SNDBUF_LOCK))
		tcp_grow_send_buffer(sk);

	// Baseline for tcp_rcvbuf_autotune: the reader must take more than this in one round trip
	// before the buffer grows.
	tp->rcvq_est.space = static_cast<int>(tp->rcv_wnd);
	tp->rcvq_est.seq = tp->read_seq;
	tp->rcvq_est.time = static_cast<u32>(jiffies);

	const u32 maxwin = static_cast<u32>(tcp_win_from_space(sk->rcvbuf));
	const u32 mss = tp->adv_mss;
	const int app_win = set.sysctl_tcp_app_win;
	if (tp->wnd_clamp >= maxwin) {
		tp->wnd_clamp = maxwin;
		if (app_win && maxwin > 4 * mss) {
			// With app_win 2, a maxwin of 65536 leaves 49152; the result never drops below four
			// segments.
			const u32 w = maxwin - (maxwin >> app_win);
			tp->wnd_clamp = w > 4 * mss ? w : 4 * mss;
		}
	}
	// Room for one segment is kept back for the application.
	if (app_win && tp->wnd_clamp > 2 * mss && tp->wnd_clamp + mss > maxwin) {
		const u32 w = maxwin > mss ? maxwin - mss : 0;
		tp->wnd_clamp = w > 2 * mss ? w : 2 * mss;
	}
	// Must follow the clamp changes above, or the ceiling could stay beyond the final clamp.
	if (tp->rcv_wnd_limit > tp->wnd_clamp)
		tp->rcv_wnd_limit = tp->wnd_clamp;
	tp->cwnd_time = static_cast<u32>(jiffies);
}

void
tcp_rcvbuf_autotune(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const auto &set = tcp_settings();
	const u32 now = static_cast<u32>(jiffies);
	const u32 rtt = tp->rcv_rtt_probe.rtt;
	// The estimate is kept times eight, hence the shift. Without a sample, or before a whole round
	// trip has passed, the measurement stays open.
	if (!rtt || static_cast<s32>(now - tp->rcvq_est.time) < static_cast<s32>(rtt >> 3))
		return;

	const int copied = static_cast<int>(tp->read_seq - tp->rcvq_est.seq);
	const int space = tp->rcvq_est.space;
	if (copied > space) {
		if (set.sysctl_tcp_moderate_rcvbuf && !(sk->userlocks & SOCK_RCVBUF_LOCK)) {
			const int mss = tp->adv_mss ? tp->adv_mss : static_cast<int>(TCP_MSS_DEFAULT);
			// With mss 1460, space 40000 and copied 60000 this is 143360; growth of a half or more
			// doubles it to 286720, growth of a quarter adds half.
			int rcvwin = 2 * copied + 16 * mss;
			if (copied >= space + (space >> 2)) {
				if (copied >= space + (space >> 1))
					rcvwin <<= 1;
				else
					rcvwin += rcvwin >> 1;
			}
			// Finds the memory whose window share holds one segment: at scale 1, 2148 grows to
			// 3044 for 1460 bytes. The 196 whole segments of the example then need 596624 bytes.
			int rcvmem = mss + TCP_SEG_OVERHEAD;
			while (tcp_win_from_space(rcvmem) < mss)
				rcvmem += 128;
			long rcvbuf = static_cast<long>(rcvwin / mss) * rcvmem;
			if (rcvbuf > set.sysctl_tcp_rmem[2])
				rcvbuf = set.sysctl_tcp_rmem[2];
			if (rcvbuf > sk->rcvbuf) {
				sk->rcvbuf = static_cast<int>(rcvbuf);
				tp->wnd_clamp = static_cast<u32>(rcvwin);
			}
		}
		tp->rcvq_est.space = copied;
	}
	// A new interval starts even when nothing grew.
	tp->rcvq_est.seq = tp->read_seq;
	tp->rcvq_est.time = now;
}

void
tcp_write_space_check(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	if (sk->sk_socket && ((sk->sk_socket->flags >> SOCKET_NOSPACE) & 1)) {
		// Growth helps only if the congestion window has room for more data.
		if (!(sk->userlocks & SOCK_SNDBUF_LOCK) && !tcp_under_memory_pressure() &&
		    atomic_read(&tcp_memory_allocated) < tcp_settings().sysctl_tcp_mem[0] &&
		    tp->in_flight < tp->cwnd) {
			tcp_grow_send_buffer(sk);
			tp->cwnd_time = static_cast<u32>(jiffies);
		}
		// The writer is called even if the buffer kept its size.
		sk->write_space(sk);
	}
}

} // namespace kernel
