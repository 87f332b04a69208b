// POSIX clocks, timers, interval timers and alarms from their system-call cores: clock id
// validation and resolutions, the errors of the clock calls, timer ids, settime/gettime with
// overrun counting, itimer and alarm rounding, and alarm forwarding.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/time/alarmtimer.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/posix_timers.h>
#include <kernel/time/time.h>
#include <kernel/time/timer.h>

#include "../hrtimer/hrtimer_queues.h"

namespace kernel {

namespace {

constexpr s64 ms = 1000000;

ktime_t posix_test_now;

ktime_t
posix_test_clock()
{
	return posix_test_now;
}

// Interrupts off, private low-resolution hrtimer queues on a clock the test sets, the clock
// table registered (the alarm clocks by their initcall, which also adds a device).
struct clock_fixture {
	hrtimer_cpu_queues queues;
	hrtimer_cpu_queues *saved;
	u32 flags;

	clock_fixture()
	{
		(void)posix_timers_boot_init();
		(void)posix_cpu_clocks_boot_init();
		flags = local_irq_save();
		saved = hrtimer_queues_current;
		hrtimer_cpu_queues_init(&queues);
		for (auto &base : queues.clock_base)
			base.get_time = posix_test_clock;
		hrtimer_queues_current = &queues;
		posix_test_now = 0;
	}
	~clock_fixture()
	{
		hrtimer_queues_current = saved;
		local_irq_restore(flags);
	}
	void run_until(ktime_t now)
	{
		posix_test_now = now;
		hrtimer_run_queue_before(&queues.clock_base[HRTIMER_BASE_MONOTONIC], now);
	}
};

s64
timespec_ns(const timespec &ts)
{
	return timespec_to_ktime(ts);
}

// The timers of these cases signal the test's own process: SIGALRM stays blocked, so that a
// fired timer's signal stays queued as one nobody has dequeued yet, and whatever was queued
// is thrown away at the end.
class sigalrm_held {
public:
	sigalrm_held()
	{
		sigset_t alrm = {};
		sigset_add(&alrm, SIGALRM);
		(void)sigprocmask(SIG_BLOCK, &alrm, &saved);
	}
	~sigalrm_held()
	{
		sigset_t alrm = {};
		sigset_add(&alrm, SIGALRM);
		task_struct *self = get_current();
		(void)pending_flush_mask(&alrm, &self->pending);
		(void)pending_flush_mask(&alrm, &self->signal->shared_pending);
		(void)sigprocmask(SIG_SETMASK, &saved, nullptr);
	}

private:
	sigset_t saved;
};

// The process's profiling CPU time in jiffies, the base of its absolute CPU timers.
u32
prof_now()
{
	timespec ts;
	(void)posix_clock_gettime(make_process_cpuclock(0, CPUCLOCK_PROF), &ts);
	return u32(timespec_to_jiffies(&ts));
}

} // namespace

KTEST(posix_clocks, ids_resolve_to_clock_types_with_their_resolutions)
{
	clock_fixture fixture;
	// The hrtimer clocks report the resolution of the (here low-resolution) queues.
	const s32 hres = 10000000;
	static const s32 tick = 10000000;
	const struct {
		s32 id;
		int result;
		s32 nsec;
	} cases[] = {
		{CLOCK_REALTIME, 0, hres},
		{CLOCK_MONOTONIC, 0, hres},
		{CLOCK_PROCESS_CPUTIME_ID, 0, 1},
		{CLOCK_THREAD_CPUTIME_ID, 0, 1},
		{CLOCK_MONOTONIC_RAW, 0, hres},
		{CLOCK_REALTIME_COARSE, 0, tick},
		{CLOCK_MONOTONIC_COARSE, 0, tick},
		{CLOCK_BOOTTIME, 0, hres},
		{CLOCK_REALTIME_ALARM, -EINVAL, 0},
		{CLOCK_BOOTTIME_ALARM, -EINVAL, 0},
		{10, -EINVAL, 0},
		{CLOCK_TAI, 0, hres},
		{15, -EINVAL, 0},
		{16, -EINVAL, 0},
		{make_process_cpuclock(0, CPUCLOCK_PROF), 0, tick},
		{make_thread_cpuclock(0, CPUCLOCK_VIRT), 0, tick},
		{make_process_cpuclock(0, CPUCLOCK_SCHED), 0, 1},
		{make_thread_cpuclock(0, 3), -EINVAL, 0},	// no clock type 3
		{make_process_cpuclock(30000, CPUCLOCK_PROF), -EINVAL, 0},	// no such pid
		{static_cast<s32>((~3u << 3) | 3), -EINVAL, 0},	// a descriptor clock
	};
	for (const auto &c : cases) {
		timespec res = {-1, -1};
		KTEST_EXPECT_EQ(posix_clock_getres(c.id, &res), c.result);
		if (!c.result) {
			KTEST_EXPECT_EQ(res.tv_sec, 0);
			KTEST_EXPECT_EQ(res.tv_nsec, c.nsec);
		}
	}
	timespec ts;
	KTEST_EXPECT_EQ(posix_clock_gettime(CLOCK_MONOTONIC, &ts), 0);
	KTEST_EXPECT(ts.tv_sec >= 0 && timespec_valid(&ts));
	KTEST_EXPECT_EQ(posix_clock_gettime(CLOCK_BOOTTIME_ALARM, &ts), -EINVAL);
}

KTEST(posix_clocks, clock_calls_report_missing_operations_and_bad_records)
{
	clock_fixture fixture;
	const timespec one = {1, 0};
	const timespec bad[] = {{-1, 0}, {0, 1000000000}, {0, -1}};
	KTEST_EXPECT_EQ(posix_clock_settime(CLOCK_MONOTONIC, &one), -EINVAL);
	KTEST_EXPECT_EQ(posix_clock_settime(12, &one), -EINVAL);
	KTEST_EXPECT_EQ(posix_clock_settime(make_process_cpuclock(0, CPUCLOCK_SCHED), &one), -EPERM);
	for (const auto &ts : bad) {
		KTEST_EXPECT_EQ(posix_clock_settime(CLOCK_REALTIME, &ts), -EINVAL);
		KTEST_EXPECT_EQ(posix_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, user_ptr<timespec>()),
				-EINVAL);
	}

	static const struct {
		s32 id;
		long result;
	} sleeps[] = {
		{CLOCK_MONOTONIC_RAW, -EOPNOTSUPP},
		{CLOCK_REALTIME_COARSE, -EOPNOTSUPP},
		{CLOCK_MONOTONIC_COARSE, -EOPNOTSUPP},
		{CLOCK_THREAD_CPUTIME_ID, -EOPNOTSUPP},
		{CLOCK_REALTIME_ALARM, -ENOTSUPP},
		{make_thread_cpuclock(0, CPUCLOCK_SCHED), -EINVAL},	// one's own thread clock
		{static_cast<s32>((~3u << 3) | 3), -EOPNOTSUPP},
		{13, -EINVAL},
	};
	for (const auto &c : sleeps)
		KTEST_EXPECT_EQ(posix_clock_nanosleep(c.id, 0, &one, user_ptr<timespec>()), c.result);

	// The user-copy stand-in faults on every address.
	const user_ptr<timespec> user(0x7fff0000);
	KTEST_EXPECT_EQ(sys_clock_gettime(CLOCK_MONOTONIC, user), long(-EFAULT));
	KTEST_EXPECT_EQ(sys_clock_gettime(14, user), long(-EINVAL));
	KTEST_EXPECT_EQ(sys_clock_getres(CLOCK_MONOTONIC, user_ptr<timespec>()), 0l);
	KTEST_EXPECT_EQ(sys_clock_getres(CLOCK_MONOTONIC, user), long(-EFAULT));
	KTEST_EXPECT_EQ(sys_clock_settime(CLOCK_MONOTONIC, user), long(-EINVAL));
	KTEST_EXPECT_EQ(sys_clock_settime(CLOCK_REALTIME, user), long(-EFAULT));
	KTEST_EXPECT_EQ(sys_clock_nanosleep(CLOCK_MONOTONIC_RAW, 0, user, user), long(-EOPNOTSUPP));
	KTEST_EXPECT_EQ(sys_clock_nanosleep(CLOCK_MONOTONIC, 0, user, user), long(-EFAULT));
	KTEST_EXPECT_EQ(sys_clock_adjtime(CLOCK_MONOTONIC, user_ptr<void>(0x7fff0000)),
			long(-EOPNOTSUPP));
	KTEST_EXPECT_EQ(sys_clock_adjtime(CLOCK_REALTIME, user_ptr<void>(0x7fff0000)),
			long(-EFAULT));
	KTEST_EXPECT_EQ(sys_nanosleep(user, user), long(-EFAULT));
}

KTEST(posix_timers, creation_validates_the_event_and_numbers_timers_from_0)
{
	clock_fixture fixture;
	posix_timer_set set;
	posix_timer_set_init(&set);
	s32 id = -1;

	KTEST_EXPECT_EQ(posix_timer_create(&set, CLOCK_MONOTONIC, nullptr, &id), 0);
	KTEST_EXPECT_EQ(id, 0);
	KTEST_EXPECT_EQ(posix_timer_create(&set, CLOCK_REALTIME, nullptr, &id), 0);
	KTEST_EXPECT_EQ(id, 1);

	static const struct {
		s32 clock;
		int notify, signo, result;
	} cases[] = {
		{10, SIGEV_SIGNAL, 14, -EINVAL},
		{CLOCK_MONOTONIC_RAW, SIGEV_SIGNAL, 14, -EOPNOTSUPP},
		{CLOCK_BOOTTIME_ALARM, SIGEV_SIGNAL, 14, -ENOTSUPP},
		{CLOCK_MONOTONIC, SIGEV_SIGNAL, 0, -EINVAL},
		{CLOCK_MONOTONIC, SIGEV_THREAD, 129, -EINVAL},
		{CLOCK_MONOTONIC, SIGEV_SIGNAL | SIGEV_THREAD_ID, 14, -EINVAL},	// no such thread
		{CLOCK_MONOTONIC, SIGEV_NONE, 0, 0},
		{CLOCK_MONOTONIC, SIGEV_SIGNAL, 128, 0},
		{make_thread_cpuclock(30000, CPUCLOCK_PROF), SIGEV_SIGNAL, 14, -EINVAL},	// no task
	};
	for (const auto &c : cases) {
		sigevent event = {};
		event.sigev_notify = c.notify;
		event.sigev_signo = c.signo;
		KTEST_EXPECT_EQ(posix_timer_create(&set, c.clock, &event, &id), c.result);
	}
	// Ids that failed creations probed are not handed out again before a wrap.
	KTEST_EXPECT_EQ(posix_timer_create(&set, CLOCK_TAI, nullptr, &id), 0);
	KTEST_EXPECT_EQ(id, 9);

	KTEST_EXPECT_EQ(posix_timer_delete(&set, 1), 0);
	KTEST_EXPECT_EQ(posix_timer_delete(&set, 1), -EINVAL);
	KTEST_EXPECT_EQ(posix_timer_delete(&set, -1), -EINVAL);
	KTEST_EXPECT_EQ(posix_timer_getoverrun(&set, 1), -EINVAL);
	posix_timers_delete_all(&set);
	KTEST_EXPECT(list_empty(&set.timers));
	KTEST_EXPECT_EQ(posix_timer_getoverrun(&set, 0), -EINVAL);
}

KTEST(posix_timers, settime_gettime_and_overruns_of_a_periodic_timer)
{
	clock_fixture fixture;
	sigalrm_held held;
	posix_timer_set set;
	posix_timer_set_init(&set);
	s32 id;
	KTEST_EXPECT_EQ(posix_timer_create(&set, CLOCK_MONOTONIC, nullptr, &id), 0);

	const itimerspec bad[] = {{{0, 1000000000}, {1, 0}}, {{0, 0}, {-1, 0}}};
	for (const auto &setting : bad)
		KTEST_EXPECT_EQ(posix_timer_settime(&set, id, 0, &setting, nullptr), -EINVAL);
	KTEST_EXPECT_EQ(posix_timer_settime(&set, id, 0, nullptr, nullptr), -EINVAL);
	const itimerspec periodic = {{0, 10 * ms}, {0, 10 * ms}};
	KTEST_EXPECT_EQ(posix_timer_settime(&set, id + 7, 0, &periodic, nullptr), -EINVAL);

	posix_test_now = 1000;
	itimerspec old = {{9, 9}, {9, 9}};
	KTEST_EXPECT_EQ(posix_timer_settime(&set, id, 0, &periodic, &old), 0);
	KTEST_EXPECT_EQ(timespec_ns(old.it_value) + timespec_ns(old.it_interval), 0);
	itimerspec now;
	KTEST_EXPECT_EQ(posix_timer_gettime(&set, id, &now), 0);
	KTEST_EXPECT_EQ(timespec_ns(now.it_value), 10 * ms);
	KTEST_EXPECT_EQ(timespec_ns(now.it_interval), 10 * ms);

	// It fires once; its signal is never dequeued, so reading it forwards it past now and
	// counts the intervals it missed.
	fixture.run_until(35 * ms);
	KTEST_EXPECT_EQ(posix_timer_gettime(&set, id, &now), 0);
	KTEST_EXPECT_EQ(timespec_ns(now.it_value), 5 * ms + 1000);
	KTEST_EXPECT_EQ(posix_timer_getoverrun(&set, id), 0);

	// The dequeue of its signal re-arms it and hands over the overruns.
	s32 overrun = 0;
	posix_timer_rearm(&set, id, 1, &overrun);	// not the current arming
	KTEST_EXPECT_EQ(overrun, 0);
	posix_timer_rearm(&set, id, 3, &overrun);
	KTEST_EXPECT_EQ(overrun, 2);
	KTEST_EXPECT_EQ(posix_timer_getoverrun(&set, id), 2);

	// Disarming returns the old setting; an expired one-shot timer then reads all zero.
	const itimerspec disarm = {};
	KTEST_EXPECT_EQ(posix_timer_settime(&set, id, 0, &disarm, &old), 0);
	KTEST_EXPECT_EQ(timespec_ns(old.it_interval), 10 * ms);
	const itimerspec once = {{0, 0}, {0, 40 * ms}};
	KTEST_EXPECT_EQ(posix_timer_settime(&set, id, TIMER_ABSTIME, &once, nullptr), 0);
	fixture.run_until(41 * ms);
	KTEST_EXPECT_EQ(posix_timer_gettime(&set, id, &now), 0);
	KTEST_EXPECT_EQ(timespec_ns(now.it_value) + timespec_ns(now.it_interval), 0);
	posix_timers_delete_all(&set);
}

KTEST(posix_timers, a_sigev_none_timer_is_read_without_running)
{
	clock_fixture fixture;
	posix_timer_set set;
	posix_timer_set_init(&set);
	sigevent event = {};
	event.sigev_notify = SIGEV_NONE;
	s32 id;
	KTEST_EXPECT_EQ(posix_timer_create(&set, CLOCK_MONOTONIC, &event, &id), 0);
	posix_test_now = 100 * ms;
	const itimerspec once = {{0, 0}, {0, 10 * ms}};
	KTEST_EXPECT_EQ(posix_timer_settime(&set, id, 0, &once, nullptr), 0);
	itimerspec now;
	KTEST_EXPECT_EQ(posix_timer_gettime(&set, id, &now), 0);
	KTEST_EXPECT_EQ(timespec_ns(now.it_value), 10 * ms);
	posix_test_now = 200 * ms;
	KTEST_EXPECT_EQ(posix_timer_gettime(&set, id, &now), 0);
	KTEST_EXPECT_EQ(timespec_ns(now.it_value), 0);
	KTEST_EXPECT_EQ(fixture.queues.active_bases, 0u);	// never queued
	posix_timers_delete_all(&set);
}

KTEST(itimer, validation_and_the_real_timer)
{
	clock_fixture fixture;
	itimer_state state;
	itimer_state_init(&state);
	itimerval out;

	const itimerval bad = {{0, 0}, {0, 1000000}};
	KTEST_EXPECT_EQ(itimer_set(&state, ITIMER_REAL, &bad, nullptr), -EINVAL);
	const itimerval negative = {{-1, 0}, {1, 0}};
	KTEST_EXPECT_EQ(itimer_set(&state, ITIMER_PROF, &negative, nullptr), -EINVAL);
	const itimerval one = {{0, 0}, {1, 0}};
	KTEST_EXPECT_EQ(itimer_set(&state, 3, &one, nullptr), -EINVAL);
	KTEST_EXPECT_EQ(itimer_get(&state, 3, &out), -EINVAL);
	KTEST_EXPECT_EQ(sys_getitimer(7, user_ptr<itimerval>()), long(-EFAULT));

	const itimerval real = {{2, 0}, {1, 500000}};
	KTEST_EXPECT_EQ(itimer_set(&state, ITIMER_REAL, &real, nullptr), 0);
	KTEST_EXPECT_EQ(itimer_get(&state, ITIMER_REAL, &out), 0);
	KTEST_EXPECT_EQ(out.it_value.tv_sec, 1);
	KTEST_EXPECT_EQ(out.it_value.tv_usec, 500000);
	KTEST_EXPECT_EQ(out.it_interval.tv_sec, 2);
	// Due but its callback has not run yet: 1 microsecond left, never 0.
	posix_test_now = 2 * 1000 * ms;
	KTEST_EXPECT_EQ(itimer_get(&state, ITIMER_REAL, &out), 0);
	KTEST_EXPECT_EQ(out.it_value.tv_sec, 0);
	KTEST_EXPECT_EQ(out.it_value.tv_usec, 1);
	const itimerval off = {};
	itimerval old;
	KTEST_EXPECT_EQ(itimer_set(&state, ITIMER_REAL, &off, &old), 0);
	KTEST_EXPECT_EQ(old.it_value.tv_usec, 1);
	KTEST_EXPECT(!hrtimer_active(&state.real_timer));
}

KTEST(itimer, alarm_rounds_the_seconds_left)
{
	clock_fixture fixture;
	itimer_state state;
	itimer_state_init(&state);
	static const struct {
		s32 sec, usec;
		unsigned left;
	} cases[] = {
		{0, 0, 0}, {0, 300000, 1}, {2, 499999, 2}, {2, 500000, 3}, {7, 0, 7},
	};
	for (const auto &c : cases) {
		const itimerval pending = {{0, 0}, {c.sec, c.usec}};
		KTEST_EXPECT_EQ(itimer_set(&state, ITIMER_REAL, &pending, nullptr), 0);
		KTEST_EXPECT_EQ(alarm_seconds_set(&state, 0), c.left);
		KTEST_EXPECT(!hrtimer_active(&state.real_timer));
	}
	KTEST_EXPECT_EQ(alarm_seconds_set(&state, 0xffffffff), 0u);
	KTEST_EXPECT_EQ(hrtimer_get_expires(&state.real_timer), 0x7fffffffll * 1000000000);
	KTEST_EXPECT_EQ(alarm_seconds_set(&state, 0), 0x7fffffffu);
}

KTEST(itimer, cpu_timers_round_up_and_add_a_jiffy)
{
	clock_fixture fixture;
	itimer_state state;
	itimer_state_init(&state);
	const itimerval prof = {{0, 15000}, {0, 10000}};
	const u32 base = prof_now();
	KTEST_EXPECT_EQ(itimer_set(&state, ITIMER_PROF, &prof, nullptr), 0);
	KTEST_EXPECT_EQ(state.it[0].expires - base, 2u);	// 10 ms is one jiffy, plus one
	KTEST_EXPECT_EQ(state.it[0].incr, 2u);		// 15 ms rounds up to two jiffies
	KTEST_EXPECT_EQ(state.it[0].error, 0u);
	KTEST_EXPECT_EQ(state.it[0].incr_error, 5000000u);
	itimerval out;
	KTEST_EXPECT_EQ(itimer_get(&state, ITIMER_PROF, &out), 0);
	KTEST_EXPECT_EQ(out.it_value.tv_usec, 20000);
	KTEST_EXPECT_EQ(out.it_interval.tv_usec, 20000);
	KTEST_EXPECT_EQ(itimer_get(&state, ITIMER_VIRTUAL, &out), 0);
	KTEST_EXPECT_EQ(out.it_value.tv_usec, 0);
	const itimerval off = {};
	itimerval old;
	KTEST_EXPECT_EQ(itimer_set(&state, ITIMER_PROF, &off, &old), 0);
	KTEST_EXPECT_EQ(old.it_value.tv_usec, 20000);
	KTEST_EXPECT_EQ(state.it[0].expires, 0u);
}

KTEST(alarmtimer, forwarding_and_queueing)
{
	clock_fixture fixture;
	static const struct {
		ktime_t expiry, now, interval;
		u64 overruns;
		ktime_t new_expiry;
	} cases[] = {
		{100, 50, 10, 0, 100},
		{100, 100, 10, 1, 110},
		{100, 135, 10, 4, 140},
		{100, 105, 1, 6, 106},	// no resolution floor
		{100, 200, 0, 0, 100},	// a zero interval cannot move it
	};
	for (const auto &c : cases) {
		alarm a;
		alarm_init(&a, ALARM_BOOTTIME, nullptr);
		a.node.expires = c.expiry;
		KTEST_EXPECT_EQ(alarm_forward(&a, c.now, c.interval), c.overruns);
		KTEST_EXPECT_EQ(a.node.expires, c.new_expiry);
	}

	alarm a;
	alarm_init(&a, ALARM_REALTIME, nullptr);
	KTEST_EXPECT(a.timer.base == &fixture.queues.clock_base[HRTIMER_BASE_REALTIME]);
	KTEST_EXPECT_EQ(alarm_start(&a, 5000), 0);
	KTEST_EXPECT_EQ(a.state, ALARMTIMER_STATE_ENQUEUED);
	KTEST_EXPECT(hrtimer_is_queued(&a.timer));
	KTEST_EXPECT_EQ(alarm_try_to_cancel(&a), 1);
	KTEST_EXPECT_EQ(a.state, 0);
	KTEST_EXPECT_EQ(alarm_cancel(&a), 0);
}

} // namespace kernel

namespace kernel {

KTEST(posix_cpu_timers, catch_up_skips_whole_intervals_and_counts_them)
{
	static const struct {
		u64 expires, incr, now;
		u64 new_expires;
		s32 overruns;
	} cases[] = {
		{100, 10, 99, 100, 0},		// not yet due
		{100, 0, 500, 100, 0},		// one-shot: nothing to skip
		{100, 7, 100, 107, 1},
		{100, 10, 135, 140, 4},
		{100, 10, 140, 150, 5},
		{1, 3, 1000000, 1000003, 333334},
		{0x100000000ull, 0x80000000ull, 0x300000000ull, 0x380000000ull, 5},
	};
	for (const auto &c : cases) {
		posix_timer timer = {};
		timer.it.cpu.expires = c.expires;
		timer.it.cpu.incr = c.incr;
		cpu_timer_catch_up(&timer, c.now);
		KTEST_EXPECT_EQ(timer.it.cpu.expires, c.new_expires);
		KTEST_EXPECT_EQ(timer.it_overrun, c.overruns);
	}
}

} // namespace kernel

namespace kernel {

KTEST(itimer, a_prof_timer_expires_on_cpu_time_and_keeps_its_average_period)
{
	clock_fixture fixture;
	itimer_state state;
	itimer_state_init(&state);
	// 10 ms first, then every 15 ms: two jiffies each time, one given back every other time.
	const itimerval prof = {{0, 15000}, {0, 10000}};
	const u32 base = prof_now();
	KTEST_EXPECT_EQ(itimer_set(&state, ITIMER_PROF, &prof, nullptr), 0);
	static const struct {
		u64 sample;
		bool fired;
		u32 expires;
	} ticks[] = {
		{1, false, 2}, {2, true, 4}, {3, false, 4}, {4, true, 5}, {5, true, 7},
		{7, true, 8}, {8, true, 10},
	};
	constexpr int sigprof = 29, sigvtalrm = 28;
	for (const auto &t : ticks) {
		u64 next = 0;
		KTEST_EXPECT_EQ(cpu_itimer_check_expiry(nullptr, &state.it[0], &next,
							base + t.sample, sigprof),
				t.fired);
		KTEST_EXPECT_EQ(state.it[0].expires - base, t.expires);
		KTEST_EXPECT_EQ(next - base, u64(t.expires));
	}

	const itimerval once = {{0, 0}, {0, 20000}};
	KTEST_EXPECT_EQ(itimer_set(&state, ITIMER_VIRTUAL, &once, nullptr), 0);
	u64 next = 1;
	KTEST_EXPECT(cpu_itimer_check_expiry(nullptr, &state.it[1], &next, state.it[1].expires,
					     sigvtalrm));
	KTEST_EXPECT_EQ(state.it[1].expires, 0u);
	KTEST_EXPECT_EQ(next, 1ull);	// a disarmed timer leaves the mark alone
}

} // namespace kernel

namespace kernel {

// A group's timer record: one per group, made on first use; the exit stops and deletes every
// timer in it and frees it. A periodic ITIMER_REAL is re-armed when its SIGALRM is dequeued.
KTEST(process_timers, the_dequeue_rearms_itimer_real_and_the_exit_releases_everything)
{
	sigalrm_held held;
	task_struct *self = get_current();
	process_timers *pt = process_timers_get(self);
	KTEST_ASSERT(pt != nullptr);
	KTEST_EXPECT(process_timers_get(self) == pt);
	KTEST_EXPECT(self->signal->timers == pt);

	const itimerval periodic = {{0, 20000}, {0, 1000}};
	KTEST_EXPECT_EQ(itimer_set(&pt->itimers, ITIMER_REAL, &periodic, nullptr), 0);
	hrtimer *real = &pt->itimers.real_timer;
	for (int i = 0; i < 5 && hrtimer_is_queued(real); i++)
		(void)schedule_timeout_uninterruptible(1);
	KTEST_EXPECT(!hrtimer_is_queued(real));
	itimer_real_rearm(self->signal);
	KTEST_EXPECT(hrtimer_is_queued(real));
	KTEST_EXPECT(hrtimer_get_expires(real) > ktime_get());

	s32 id = -1;
	KTEST_EXPECT_EQ(posix_timer_create(&pt->posix, CLOCK_MONOTONIC, nullptr, &id), 0);
	const itimerspec later = {{0, 0}, {10, 0}};
	KTEST_EXPECT_EQ(posix_timer_settime(&pt->posix, id, 0, &later, nullptr), 0);
	process_timers_exit(self->signal);
	KTEST_EXPECT(self->signal->timers == nullptr);
	KTEST_EXPECT(process_timers_find(self) == nullptr);
}

} // namespace kernel
