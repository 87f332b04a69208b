// CUBIC through its operations on a stand-in connection: the cube root against exact
// roots, the growth rate the curve and the Reno estimate give, the reduction on loss, the
// resets of the loss state and of idle time, and HyStart's exits fed by made-up ACK trains
// and delay samples. Then the settings and the socket option as a program sees them.
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <uapi/net/tcp.h>
#include <ktest/user_program_check.h>
#include "cubic_internal.h"
#include "../tcp_cong.h"

extern "C" const kernel::u8 user_program_tcp_congestion[], user_program_tcp_congestion_end[];

namespace kernel {

namespace {

// A zeroed connection in congestion avoidance, window-limited, using CUBIC.
struct cubic_fixture {
	tcp_connection *tp = static_cast<tcp_connection *>(kzalloc(sizeof(tcp_connection),
								   GFP_KERNEL));
	cubic_fixture()
	{
		if (!tp)
			return;
		tp->icsk.cong_ops = &tcp_cubic;
		tp->icsk.cong_state = TCP_CA_OPEN;
		tp->ssthresh = TCP_INFINITE_SSTHRESH;
		tp->cwnd_cap = ~0u;
		tp->cwnd_limited = 1;
		tp->snd_nxt = 1000;
	}
	~cubic_fixture() { kfree(tp); }
	sock *sk() { return tcp_to_sk(tp); }
	cubic_state *ca() { return cubic_ca(sk()); }
	// Runs CUBIC's init, or fails the case when there is no connection.
	bool ready(ktest_result *self)
	{
		if (!tp) {
			ktest_fail(self, __FILE__, __LINE__, "no memory for the connection");
			return false;
		}
		tcp_cubic.init(sk());
		return true;
	}
};

u32
now_jiffies()
{
	return u32(jiffies);
}

// Restores the parameters a case changes.
struct params_scope {
	const cubic_parameters saved = cubic_params;
	~params_scope() { cubic_params = saved; }
};

} // namespace

KTEST(tcp_cubic, cube_roots_are_within_their_bound)
{
	// Within one of the exact root up to 2^27, within 0.16 % beyond; the worked value of
	// the curve (w_max 100, cwnd 70) comes out exact.
	struct root_case {
		u64 a;
		u32 exact;
	};
	const root_case cases[] = {
		{0, 0},
		{1, 1},
		{63, 3},
		{64, 4},
		{u64(1) << 20, 101},
		{u64(1) << 31, 1290},
		{0xffffffffull, 1625},
		{80452070310ull, 4316},
		{u64(1) << 63, 2097152},
		{~u64(0), 2642245},
	};
	for (const root_case &c : cases) {
		const u32 got = cubic_root(c.a);
		const u32 off = got > c.exact ? got - c.exact : c.exact - got;
		const u32 bound = c.a < (u64(1) << 27) ? 1 : 1 + c.exact / 625;
		KTEST_EXPECT(off <= bound);
		if (off > bound)
			KTEST_EXPECT_EQ(got, c.exact);
	}
	KTEST_EXPECT_EQ(cubic_root(2681735677ull * 30), 4316u);
	KTEST_EXPECT_EQ(cubic_derived.cube_factor, 2681735677ull);
	KTEST_EXPECT_EQ(cubic_derived.beta_scale, 15u);
	KTEST_EXPECT_EQ(cubic_derived.cube_rtt_scale, 410u);
}

KTEST(tcp_cubic, the_curve_and_the_reno_estimate_set_the_growth_rate)
{
	// Each row: the connection's window and state before one ACK in congestion avoidance,
	// and the epoch, inflection time and ACKs per increase after it (delayed ACKs of two
	// segments, ack_ratio 32, halve the per-ACK figure).
	struct growth_case {
		const char *what;
		u32 w_max, cwnd;
		u32 elapsed;		// jiffies since the epoch began; ~0: no epoch yet
		u32 k_time, origin;	// of a running epoch
		u32 min_delay;		// 1/8 ms
		u32 acks_in_epoch, reno_cwnd;
		u16 ack_ratio;
		bool same_window_just_now;
		u32 k_after, ack_per_inc_after, reno_after;
	};
	constexpr u32 new_epoch = ~0u;
	const growth_case cases[] = {
		{"new epoch below the plateau", 100, 70, new_epoch, 0, 0, 0, 0, 0, 32, false,
		 4316, 35, 70},
		{"one RTT ahead on the curve", 100, 70, new_epoch, 0, 0, 800, 0, 0, 32, false,
		 4316, 11, 70},
		{"two seconds in: close to the plateau", 100, 70, 200, 4316, 100, 0, 0, 70, 32,
		 false, 4316, 1, 70},
		{"at the plateau: almost no growth", 100, 100, new_epoch, 0, 0, 0, 0, 0, 32, false,
		 0, 5000, 100},
		{"past the inflection point", 100, 90, 600, 4316, 100, 0, 0, 90, 32, false, 4316,
		 3, 90},
		{"no loss yet: at most 5 % per RTT", 0, 50, new_epoch, 0, 0, 0, 0, 0, 32, false, 0,
		 10, 50},
		{"Reno would be ahead", 100, 100, 0, 0, 100, 0, 1000, 100, 32, false, 0, 10, 105},
		{"one ACK per segment", 100, 70, new_epoch, 0, 0, 0, 0, 0, 16, false, 4316, 70,
		 70},
		{"an ACK per four segments", 100, 70, new_epoch, 0, 0, 0, 0, 0, 64, false, 4316,
		 17, 70},
		{"same window within 30 ms: kept", 100, 70, 200, 4316, 100, 0, 0, 70, 32, true,
		 4316, 999, 70},
	};
	for (const growth_case &c : cases) {
		cubic_fixture f;
		if (!f.ready(ktest_self))
			return;
		tcp_connection *tp = f.tp;
		cubic_state *ca = f.ca();
		tp->cwnd = c.cwnd;
		tp->ssthresh = c.cwnd - 1;
		ca->w_max = c.w_max;
		ca->min_delay = c.min_delay;
		ca->ack_ratio = c.ack_ratio;
		ca->ack_per_inc = 999;
		const u32 now = now_jiffies();
		if (c.elapsed != new_epoch) {
			ca->epoch = now - c.elapsed;
			ca->k_time = c.k_time;
			ca->origin = c.origin;
			ca->acks_in_epoch = c.acks_in_epoch;
			ca->reno_cwnd = c.reno_cwnd;
		}
		if (c.same_window_just_now) {
			ca->prev_cwnd = c.cwnd;
			ca->prev_time = now - 1;
		}
		tcp_cubic.cong_avoid(f.sk(), tp->snd_nxt, 1);
		if (c.elapsed == new_epoch)
			KTEST_EXPECT(ca->epoch - now <= 1);
		KTEST_EXPECT_EQ(ca->k_time, c.k_after);
		KTEST_EXPECT_EQ(ca->ack_per_inc, c.ack_per_inc_after);
		KTEST_EXPECT_EQ(ca->reno_cwnd, c.reno_after);
		// The increase itself is the shared additive one, counted in cwnd_acc.
		KTEST_EXPECT_EQ(tp->cwnd_acc, 1u);
		if (ca->ack_per_inc != c.ack_per_inc_after || ca->k_time != c.k_after)
			ktest_fail(ktest_self, __FILE__, __LINE__, "case: %s", c.what);
	}
}

KTEST(tcp_cubic, slow_start_and_a_window_not_limiting_grow_as_reno_does)
{
	cubic_fixture f;
	if (!f.ready(ktest_self))
		return;
	tcp_connection *tp = f.tp;
	tp->cwnd = 10;
	tp->ssthresh = 12;
	tp->flight_max = 10;
	tcp_cubic.cong_avoid(f.sk(), tp->snd_nxt, 5);
	KTEST_EXPECT_EQ(tp->cwnd, 13u);
	KTEST_EXPECT_EQ(f.ca()->epoch, 0u);
	tp->cwnd = 20;
	tp->ssthresh = 10;
	tp->cwnd_limited = 0;
	tcp_cubic.cong_avoid(f.sk(), tp->snd_nxt, 1);
	KTEST_EXPECT_EQ(tp->cwnd_acc, 0u);
	KTEST_EXPECT_EQ(f.ca()->epoch, 0u);
}

KTEST(tcp_cubic, a_loss_reduces_by_beta_and_lowers_the_plateau)
{
	cubic_fixture f;
	if (!f.ready(ktest_self))
		return;
	params_scope keep;
	struct loss_case {
		u32 cwnd;
		int fast_convergence;
		u32 ssthresh, w_max;
	};
	// In order on one connection: a first loss, one below the plateau it left (fast
	// convergence: 80 * 1741 / 2048), the same without fast convergence, a tiny window.
	const loss_case cases[] = {
		{100, 1, 70, 100},
		{80, 1, 56, 68},
		{60, 0, 42, 60},
		{2, 1, 2, 1},
	};
	cubic_state *ca = f.ca();
	for (const loss_case &c : cases) {
		cubic_params.fast_convergence = c.fast_convergence;
		f.tp->cwnd = c.cwnd;
		ca->epoch = now_jiffies() - 50;
		KTEST_EXPECT_EQ(tcp_cubic.ssthresh(f.sk()), c.ssthresh);
		KTEST_EXPECT_EQ(ca->w_max, c.w_max);
		KTEST_EXPECT_EQ(ca->cwnd_at_loss, c.cwnd);
		KTEST_EXPECT_EQ(ca->epoch, 0u);
	}
	// Undo gives back the window at the loss, or the current one when larger.
	f.tp->cwnd = 1;
	KTEST_EXPECT_EQ(tcp_cubic.undo_window(f.sk()), 2u);
	f.tp->cwnd = 9;
	KTEST_EXPECT_EQ(tcp_cubic.undo_window(f.sk()), 9u);
}

KTEST(tcp_cubic, the_loss_state_and_idle_time_reset_the_epoch)
{
	cubic_fixture f;
	if (!f.ready(ktest_self))
		return;
	cubic_state *ca = f.ca();
	const u32 now = now_jiffies();
	// Recovery keeps everything; the loss state keeps only the window for undo.
	ca->epoch = now - 300;
	ca->w_max = 90;
	ca->cwnd_at_loss = 80;
	ca->ack_ratio = 64;
	ca->rtt_samples = 5;
	ca->exit_found = CUBIC_HYSTART_DELAY;
	f.tp->snd_nxt = 5000;
	tcp_cubic.state_change(f.sk(), TCP_CA_RECOVERY);
	KTEST_EXPECT_EQ(ca->epoch, now - 300);
	tcp_cubic.state_change(f.sk(), TCP_CA_LOSS);
	KTEST_EXPECT_EQ(ca->epoch, 0u);
	KTEST_EXPECT_EQ(ca->w_max, 0u);
	KTEST_EXPECT_EQ(ca->cwnd_at_loss, 80u);
	KTEST_EXPECT_EQ(ca->ack_ratio, 32u);
	KTEST_EXPECT_EQ(ca->rtt_samples, 0u);
	KTEST_EXPECT_EQ(ca->exit_found, 0u);
	KTEST_EXPECT_EQ(ca->round_end_seq, 5000u);

	// Sending after idle moves the epoch by the idle time, never past now.
	struct idle_case {
		u32 epoch_age, idle;
		int event;
		u32 epoch_age_after;
	};
	const idle_case cases[] = {
		{200, 50, CA_EVENT_TX_START, 150},
		{30, 50, CA_EVENT_TX_START, 0},
		{200, 0, CA_EVENT_TX_START, 200},
		{200, 50, CA_EVENT_CWND_RESTART, 200},
	};
	for (const idle_case &c : cases) {
		const u32 t = now_jiffies();
		ca->epoch = t - c.epoch_age;
		f.tp->last_send_time = t - c.idle;
		tcp_cubic.on_event(f.sk(), c.event);
		KTEST_EXPECT_EQ(t - ca->epoch, c.epoch_age_after);
	}
	ca->epoch = 0;
	f.tp->last_send_time = now_jiffies() - 50;
	tcp_cubic.on_event(f.sk(), CA_EVENT_TX_START);
	KTEST_EXPECT_EQ(ca->epoch, 0u);
}

KTEST(tcp_cubic, acks_track_the_delayed_ack_ratio_and_the_minimum_delay)
{
	cubic_fixture f;
	if (!f.ready(ktest_self))
		return;
	cubic_state *ca = f.ca();
	f.tp->cwnd = 10;
	f.tp->ssthresh = 5;
	// Four segments per ACK move the ratio from 32 towards 64.
	tcp_cubic.on_acked(f.sk(), 4, -1);
	KTEST_EXPECT_EQ(ca->ack_ratio, 34u);
	for (int i = 0; i < 200; i++)
		tcp_cubic.on_acked(f.sk(), 4, -1);
	KTEST_EXPECT(ca->ack_ratio >= 60 && ca->ack_ratio <= 64);
	tcp_cubic.on_acked(f.sk(), 10000, -1);
	KTEST_EXPECT_EQ(ca->ack_ratio, 512u);
	f.tp->icsk.cong_state = TCP_CA_RECOVERY;
	tcp_cubic.on_acked(f.sk(), 1, -1);
	KTEST_EXPECT_EQ(ca->ack_ratio, 512u);
	KTEST_EXPECT_EQ(ca->min_delay, 0u);

	// Delay in 1/8 ms, at least 1; the smallest is kept; samples within a second of an
	// epoch's start are dropped.
	tcp_cubic.on_acked(f.sk(), 1, 40000);
	KTEST_EXPECT_EQ(ca->min_delay, 320u);
	tcp_cubic.on_acked(f.sk(), 1, 50000);
	KTEST_EXPECT_EQ(ca->min_delay, 320u);
	tcp_cubic.on_acked(f.sk(), 1, 0);
	KTEST_EXPECT_EQ(ca->min_delay, 1u);
	ca->min_delay = 320;
	ca->epoch = now_jiffies() - 50;
	tcp_cubic.on_acked(f.sk(), 1, 1000);
	KTEST_EXPECT_EQ(ca->min_delay, 320u);
	ca->epoch = now_jiffies() - 150;
	tcp_cubic.on_acked(f.sk(), 1, 1000);
	KTEST_EXPECT_EQ(ca->min_delay, 8u);
}

KTEST(tcp_cubic, hystart_ends_slow_start_on_an_ack_train)
{
	// min_delay 320 (40 ms): a train must span more than 20 ms, its ACKs at most 2 ms apart.
	struct train_case {
		const char *what;
		u32 cwnd;
		u32 round_age, gap;	// ms since the round began and since the train's last ACK
		bool exits;
	};
	const train_case cases[] = {
		{"a long train", 20, 25, 0, true},
		{"a train too short", 20, 15, 0, false},
		{"a gap in the train", 20, 25, 5, false},
		{"below the low window", 15, 25, 0, false},
		{"at the low window", 16, 25, 0, true},
	};
	for (const train_case &c : cases) {
		cubic_fixture f;
		if (!f.ready(ktest_self))
			return;
		cubic_state *ca = f.ca();
		f.tp->cwnd = c.cwnd;
		ca->min_delay = 320;
		const u32 now = cubic_clock_ms();
		ca->round_begin = now - c.round_age;
		ca->train_last_ack = now - c.gap;
		tcp_cubic.on_acked(f.sk(), 1, 40000);
		const bool exited = f.tp->ssthresh == c.cwnd;
		KTEST_EXPECT_EQ(exited, c.exits);
		KTEST_EXPECT_EQ(ca->exit_found, c.exits ? CUBIC_HYSTART_ACK_TRAIN : 0);
		if (exited != c.exits)
			ktest_fail(ktest_self, __FILE__, __LINE__, "case: %s", c.what);
		if (c.gap > 2)
			KTEST_EXPECT_EQ(now - ca->train_last_ack, c.gap);
	}
}

KTEST(tcp_cubic, hystart_ends_slow_start_when_the_delay_rises)
{
	params_scope keep;
	// min_delay 320 (40 ms): the margin is clamp(20, 32, 128) = 32, 4 ms; the judgement
	// comes with the sample after the first eight.
	struct delay_case {
		const char *what;
		s32 rtt_us;
		int detect;
		int samples_to_exit;	// 0: none in 12
	};
	const delay_case cases[] = {
		{"4.5 ms above the minimum", 44500, 3, 9},
		{"4 ms above: not more than the margin", 44000, 3, 0},
		{"delay not among the methods", 50000, CUBIC_HYSTART_ACK_TRAIN, 0},
	};
	for (const delay_case &c : cases) {
		cubic_params.hystart_detect = c.detect;
		cubic_fixture f;
		if (!f.ready(ktest_self))
			return;
		cubic_state *ca = f.ca();
		f.tp->cwnd = 30;
		ca->min_delay = 320;
		int exit_at = 0;
		for (int i = 1; i <= 12 && !exit_at; i++) {
			// No train: the last one ended long ago.
			ca->train_last_ack = cubic_clock_ms() - 1000;
			tcp_cubic.on_acked(f.sk(), 1, c.rtt_us);
			if (f.tp->ssthresh == 30)
				exit_at = i;
		}
		KTEST_EXPECT_EQ(exit_at, c.samples_to_exit);
		if (exit_at != c.samples_to_exit)
			ktest_fail(ktest_self, __FILE__, __LINE__, "case: %s", c.what);
		KTEST_EXPECT_EQ(ca->min_delay, 320u);
	}
	// A margin of at most 16 ms for a long RTT (min_delay/16 = 25 ms): 15 ms above stays.
	cubic_params.hystart_detect = 3;
	cubic_fixture f;
	if (!f.ready(ktest_self))
		return;
	f.tp->cwnd = 30;
	f.ca()->min_delay = 400 * 8;
	for (int i = 0; i < 12; i++) {
		f.ca()->train_last_ack = cubic_clock_ms() - 1000;
		tcp_cubic.on_acked(f.sk(), 1, 415000);
	}
	KTEST_EXPECT_EQ(f.tp->ssthresh, TCP_INFINITE_SSTHRESH);
	tcp_cubic.on_acked(f.sk(), 1, 417000);
	KTEST_EXPECT_EQ(f.tp->ssthresh, TCP_INFINITE_SSTHRESH);
	// An ACK past the round's end starts a new round: its samples count afresh.
	KTEST_EXPECT_EQ(f.ca()->rtt_samples, 8u);
	f.tp->flight_max = 30;
	f.tp->snd_nxt = 3000;
	tcp_cubic.cong_avoid(f.sk(), f.ca()->round_end_seq + 1, 1);
	KTEST_EXPECT_EQ(f.ca()->rtt_samples, 0u);
	KTEST_EXPECT_EQ(f.ca()->round_end_seq, 3000u);
	for (int i = 0; i < 9; i++) {
		f.ca()->train_last_ack = cubic_clock_ms() - 1000;
		tcp_cubic.on_acked(f.sk(), 1, 417000);
	}
	KTEST_EXPECT_EQ(f.ca()->exit_found, CUBIC_HYSTART_DELAY);
	KTEST_EXPECT_EQ(f.tp->ssthresh, 31u);
}

KTEST(tcp_cubic, the_settings_program_passes_every_case)
{
	(void)user_program_expect_passes(ktest_self, user_program_tcp_congestion,
					 user_program_tcp_congestion_end, 3000);
}

} // namespace kernel

namespace kernel {

// In the image built with "tcp_cubic.beta=800 tcp_cubic.hystart=0
// tcp_cubic.initial_ssthresh=50 tcp_cubic.bic_scale=0" (the refused word last, since a
// refusal ends the parse): runs only when named, since other images keep the defaults.
KTEST(tcp_cubic_boot_options, the_command_line_sets_the_parameters_before_registration)
{
	if (!ktest_named_alone("tcp_cubic_boot_options"))
		return;
	KTEST_EXPECT_EQ(cubic_params.beta, 800);
	// 8 * 1824 / 3 / 224
	KTEST_EXPECT_EQ(cubic_derived.beta_scale, 21u);
	KTEST_EXPECT_EQ(cubic_params.bic_scale, 41);
	KTEST_EXPECT_EQ(cubic_derived.cube_factor, 2681735677ull);
	KTEST_EXPECT_EQ(cubic_params.hystart, 0);
	cubic_fixture f;
	if (!f.ready(ktest_self))
		return;
	KTEST_EXPECT_EQ(f.tp->ssthresh, 50u);
	f.tp->cwnd = 100;
	KTEST_EXPECT_EQ(tcp_cubic.ssthresh(f.sk()), 78u);
}

} // namespace kernel
