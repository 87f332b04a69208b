// Clocks, sleeps and timers as a program sees them: the resolutions after the switch to
// high resolution, a sleep cut short by a handler (with the time left) or restarted after a
// stop (ending when the first call would have), interval timers and alarm with their
// rounding, POSIX timers delivering their signal with its information, and the CPU-time
// clocks, interval timers and timers counting the program's own processor time.
#include <uapi/errno.h>
#include <uapi/resource.h>
#include <uapi/signal.h>
#include <uapi/time.h>
#include <uapi/wait.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr s64 ms = 1000000;
// CPU-time clock ids of the caller: (~pid << 3) | thread bit (4) | kind.
constexpr s32 process_prof_clock = s32(~0u << 3) | 0;
constexpr s32 process_sched_clock = s32(~0u << 3) | 2;
constexpr s32 thread_sched_clock = s32(~0u << 3) | 4 | 2;

volatile int caught_sig;
volatile int caught_count;
volatile int caught_code;
volatile u32 caught_value;
volatile s32 caught_timer;

void
catcher(int sig, siginfo *info, void *)
{
	caught_sig = sig;
	caught_count = caught_count + 1;
	caught_code = info ? info->code : 0;
	caught_value = info ? info->timer.value : 0;
	caught_timer = info ? info->timer.tid : -1;
}

void
caught_reset()
{
	caught_sig = 0;
	caught_count = 0;
	caught_code = 0;
	caught_value = 0;
	caught_timer = -1;
}

void
install(int sig)
{
	user_sigaction act = {};
	act.flags = SA_SIGINFO;
	act.handler = u32(reinterpret_cast<uintptr_t>(&catcher));
	(void)sys_rt_sigaction(sig, &act, 0, SIGSET_BYTES);
}

void
set_default(int sig)
{
	user_sigaction act = {};
	(void)sys_rt_sigaction(sig, &act, 0, SIGSET_BYTES);
}

s64
ts_ns(const timespec &ts)
{
	return s64(ts.tv_sec) * 1000 * ms + ts.tv_nsec;
}

s64
now_ns(s32 clock = CLOCK_MONOTONIC)
{
	timespec ts = {};
	(void)sys_clock_gettime(clock, &ts);
	return ts_ns(ts);
}

timespec
now_ts()
{
	timespec ts = {};
	(void)sys_clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts;
}

// The time later by ns (below a second), without a 64-bit division.
timespec
ts_plus(timespec ts, s32 ns)
{
	ts.tv_nsec += ns;
	if (ts.tv_nsec >= s32(1000 * ms)) {
		ts.tv_nsec -= s32(1000 * ms);
		ts.tv_sec++;
	}
	return ts;
}

long
real_timer_ms(long value_ms)
{
	const itimerval it = {{0, 0}, {s32(value_ms / 1000), s32(value_ms % 1000 * 1000)}};
	return sys_setitimer(ITIMER_REAL, &it, 0);
}

// Runs in user mode until the handler has run or the budget of CPU time is spent.
void
spin_until_caught(s64 budget_ns)
{
	const s64 start = now_ns(thread_sched_clock);
	while (!caught_count && now_ns(thread_sched_clock) - start < budget_ns)
		for (int i = 0; i < 2000; i++)
			__asm__ volatile("" ::: "memory");
}

void
resolutions()
{
	const struct {
		const char *name;
		s32 clock;
		long result;
		s32 nsec;
	} cases[] = {
		{"monotonic_resolves_to_1ns_in_high_resolution_mode", CLOCK_MONOTONIC, 0, 1},
		{"realtime_resolves_to_1ns", CLOCK_REALTIME, 0, 1},
		{"coarse_clocks_resolve_to_a_tick", CLOCK_MONOTONIC_COARSE, 0, 10 * ms},
		{"process_cpu_clock_resolves_to_1ns", CLOCK_PROCESS_CPUTIME_ID, 0, 1},
		{"profiling_cpu_clock_resolves_to_a_tick", process_prof_clock, 0, 10 * ms},
		{"an_unused_clock_id_is_invalid", 10, -EINVAL, 0},
	};
	for (const auto &c : cases) {
		timespec res = {-1, -1};
		const long got = sys_clock_getres(c.clock, &res);
		check(c.name, got == c.result && (got || (res.tv_sec == 0 && res.tv_nsec == c.nsec)));
		if (got != c.result || (!got && res.tv_nsec != c.nsec))
			print("  clock %d: %ld, %d ns\n", c.clock, got, res.tv_nsec);
	}
	const timespec one = {1, 0};
	check_eq("a_cpu_clock_cannot_be_set", sys_clock_settime(process_sched_clock, &one), -EPERM);
	check_eq("sleeping_on_ones_own_thread_clock_is_refused",
		 sys_clock_nanosleep(thread_sched_clock, 0, &one, 0), -EINVAL);
}

// A handler ends a sleep: relative sleeps say how much was left, absolute ones give EINTR.
void
sleeps_cut_short_by_a_handler()
{
	install(SIGALRM);
	caught_reset();
	(void)real_timer_ms(20);
	const timespec want = {0, s32(200 * ms)};
	timespec left = {};
	const long got = sys_nanosleep(&want, &left);
	check_eq("nanosleep_interrupted_by_a_handler_is_eintr", got, -EINTR);
	const s64 rem = ts_ns(left);
	check("the_time_left_is_reported", rem > 150 * ms && rem < 200 * ms);
	check_eq("the_alarm_handler_ran", caught_count, 1);

	caught_reset();
	(void)real_timer_ms(20);
	const timespec until = ts_plus(now_ts(), s32(200 * ms));
	check_eq("an_absolute_clock_nanosleep_interrupted_by_a_handler_is_eintr",
		 sys_clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, 0), -EINTR);
	set_default(SIGALRM);
}

// A stop interrupts the child's sleep without a handler: the sleep restarts and ends when
// the first call would have ended, not a full period after the continue.
void
sleeps_restarted_after_a_stop(bool absolute)
{
	const long child = sys_fork();
	if (child == 0) {
		const s64 start = now_ns();
		long got;
		if (absolute) {
			const timespec until = ts_plus(now_ts(), s32(80 * ms));
			got = sys_clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, 0);
		} else {
			const timespec want = {0, s32(80 * ms)};
			got = sys_nanosleep(&want, 0);
		}
		const s64 took = now_ns() - start;
		sys_exit_group(got != 0 ? 4 : took < 80 * ms ? 5 : took > 95 * ms ? 6 : 3);
	}
	const timespec pause_ts = {0, s32(30 * ms)};
	(void)sys_nanosleep(&pause_ts, 0);
	(void)sys_kill(child, SIGSTOP);
	int status = -1;
	(void)sys_wait4(child, &status, WUNTRACED, 0);
	(void)sys_kill(child, SIGCONT);
	status = -1;
	while (sys_wait4(child, &status, 0, 0) == -EINTR)
		;
	const int code = status >> 8 & 0xff;
	check(absolute ? "an_absolute_sleep_restarts_to_its_own_end"
		       : "a_relative_sleep_restarts_to_the_first_calls_end",
	      code == 3);
	if (code != 3)
		print("  child status %x\n", status);
}

void
interval_timers_and_alarm()
{
	check_eq("alarm_with_nothing_pending_returns_0", sys_alarm(0), 0);
	(void)real_timer_ms(300);
	check_eq("alarm_rounds_a_fraction_of_a_second_up", sys_alarm(0), 1);
	(void)sys_alarm(5);
	check_eq("alarm_returns_the_seconds_left_rounded", sys_alarm(0), 5);

	const itimerval periodic = {{1, 0}, {2, 500000}};
	itimerval old = {};
	(void)sys_setitimer(ITIMER_REAL, &periodic, 0);
	itimerval now = {};
	(void)sys_getitimer(ITIMER_REAL, &now);
	const s64 value = s64(now.it_value.tv_sec) * 1000000 + now.it_value.tv_usec;
	check("getitimer_reports_the_time_left_and_the_interval",
	      value > 2400000 && value <= 2500000 && now.it_interval.tv_sec == 1 &&
		      now.it_interval.tv_usec == 0);
	const itimerval off = {};
	(void)sys_setitimer(ITIMER_REAL, &off, &old);
	check("disarming_returns_the_old_setting", old.it_interval.tv_sec == 1 && old.it_value.tv_sec == 2);

	const itimerval bad = {{0, 0}, {0, 1000000}};
	check_eq("microseconds_of_a_whole_second_are_invalid", sys_setitimer(ITIMER_REAL, &bad, 0),
		 -EINVAL);
	check_eq("getitimer_to_null_is_efault", sys_getitimer(ITIMER_REAL, 0), -EFAULT);

	install(SIGALRM);
	caught_reset();
	(void)real_timer_ms(20);
	check_eq("pause_returns_eintr_after_the_alarm", sys_pause(), -EINTR);
	check("itimer_real_sends_sigalrm", caught_count == 1 && caught_sig == SIGALRM);
	set_default(SIGALRM);
}

void
posix_timers()
{
	s32 first = -1, second = -1;
	check_eq("timer_create_without_an_event", sys_timer_create(CLOCK_MONOTONIC, 0, &first), 0);
	sigevent event = {};
	event.sigev_notify = SIGEV_SIGNAL;
	event.sigev_signo = SIGUSR1;
	event.sigev_value.sival_int = 1234;
	check_eq("timer_create_with_a_signal", sys_timer_create(CLOCK_MONOTONIC, &event, &second), 0);
	check("timer_ids_count_up_from_0", first == 0 && second == 1);

	install(SIGUSR1);
	caught_reset();
	const itimerspec once = {{0, 0}, {0, s32(20 * ms)}};
	check_eq("timer_settime_arms_it", sys_timer_settime(second, 0, &once, 0), 0);
	itimerspec left = {};
	(void)sys_timer_gettime(second, &left);
	check("timer_gettime_reports_the_time_left",
	      ts_ns(left.it_value) > 10 * ms && ts_ns(left.it_value) <= 20 * ms);
	(void)sys_pause();
	check("the_timer_signal_carries_its_value_and_timer",
	      caught_count == 1 && caught_sig == SIGUSR1 && caught_code == SI_TIMER &&
		      caught_value == 1234 && caught_timer == second);
	(void)sys_timer_gettime(second, &left);
	check("an_expired_one_shot_timer_reads_zero", ts_ns(left.it_value) == 0);

	install(SIGALRM);
	caught_reset();
	(void)sys_timer_settime(first, 0, &once, 0);
	(void)sys_pause();
	check("the_default_event_is_sigalrm_with_the_timer_id",
	      caught_sig == SIGALRM && caught_value == u32(first));
	set_default(SIGALRM);

	const itimerspec bad = {{0, 0}, {0, s32(1000 * ms)}};
	check_eq("a_bad_setting_is_invalid", sys_timer_settime(second, 0, &bad, 0), -EINVAL);
	sigevent foreign = event;
	foreign.sigev_notify = SIGEV_SIGNAL | SIGEV_THREAD_ID;
	foreign.sigev_un.tid = 1;
	s32 id = -1;
	check_eq("a_thread_of_another_process_is_refused",
		 sys_timer_create(CLOCK_MONOTONIC, &foreign, &id), -EINVAL);
	check_eq("timer_delete", sys_timer_delete(second), 0);
	check_eq("a_deleted_timer_is_unknown", sys_timer_gettime(second, &left), -EINVAL);
	(void)sys_timer_delete(first);
	set_default(SIGUSR1);
}

// Periodic timers start their next period when their signal is taken: ITIMER_REAL fires
// again and again, and a POSIX timer whose signal stays blocked queues one signal and counts
// the periods it missed as overruns.
void
periodic_timers()
{
	install(SIGALRM);
	caught_reset();
	const itimerval every_10ms = {{0, 10000}, {0, 10000}};
	(void)sys_setitimer(ITIMER_REAL, &every_10ms, 0);
	for (int i = 0; i < 3; i++)
		(void)sys_pause();
	const itimerval off = {};
	(void)sys_setitimer(ITIMER_REAL, &off, 0);
	check_eq("a_periodic_itimer_real_fires_after_each_signal_is_taken", caught_count, 3);
	set_default(SIGALRM);

	sigevent event = {};
	event.sigev_notify = SIGEV_SIGNAL;
	event.sigev_signo = SIGUSR2;
	s32 id = -1;
	(void)sys_timer_create(CLOCK_MONOTONIC, &event, &id);
	install(SIGUSR2);
	caught_reset();
	user_sigset usr2 = {};
	usr2.sig[(SIGUSR2 - 1) / 32] = 1u << ((SIGUSR2 - 1) % 32);
	(void)sys_rt_sigprocmask(SIG_BLOCK, &usr2, 0, SIGSET_BYTES);
	const itimerspec every = {{0, s32(10 * ms)}, {0, s32(10 * ms)}};
	(void)sys_timer_settime(id, 0, &every, 0);
	const timespec five_periods = {0, s32(55 * ms)};
	(void)sys_nanosleep(&five_periods, 0);
	(void)sys_rt_sigprocmask(SIG_UNBLOCK, &usr2, 0, SIGSET_BYTES);
	check_eq("a_blocked_periodic_timer_queues_one_signal", caught_count, 1);
	const long overruns = sys_timer_getoverrun(id);
	check("and_counts_the_missed_periods_as_overruns", overruns >= 3 && overruns <= 5, "overruns");
	(void)sys_pause();
	check("then_it_goes_on_firing", caught_count >= 2, "no second signal");
	(void)sys_timer_delete(id);
	set_default(SIGUSR2);
}

void
cpu_time()
{
	const s64 before = now_ns(CLOCK_PROCESS_CPUTIME_ID);
	install(SIGVTALRM);
	caught_reset();
	const itimerval virt = {{0, 0}, {0, 20000}};
	(void)sys_setitimer(ITIMER_VIRTUAL, &virt, 0);
	spin_until_caught(200 * ms);
	check("itimer_virtual_sends_sigvtalrm_after_user_time",
	      caught_count == 1 && caught_sig == SIGVTALRM);
	const s64 spent = now_ns(CLOCK_PROCESS_CPUTIME_ID) - before;
	check("the_process_clock_counts_the_time_spent", spent >= 20 * ms);
	if (spent < 20 * ms)
		print("  spent %ld ns\n", long(spent));
	set_default(SIGVTALRM);

	sigevent event = {};
	event.sigev_notify = SIGEV_SIGNAL;
	event.sigev_signo = SIGUSR2;
	event.sigev_value.sival_int = 77;
	s32 id = -1;
	check_eq("a_timer_on_the_process_cpu_clock",
		 sys_timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &id), 0);
	install(SIGUSR2);
	caught_reset();
	const itimerspec once = {{0, 0}, {0, s32(20 * ms)}};
	(void)sys_timer_settime(id, 0, &once, 0);
	spin_until_caught(200 * ms);
	check("the_cpu_timer_fires_on_cpu_time",
	      caught_count == 1 && caught_sig == SIGUSR2 && caught_value == 77);
	caught_reset();
	const itimerspec past = {{0, 0}, {0, 1}};
	(void)sys_timer_settime(id, TIMER_ABSTIME, &past, 0);
	check("an_absolute_cpu_timer_already_past_fires_at_once", caught_count == 1);
	(void)sys_timer_delete(id);

	// The thread's own clock: the tick finds the armed timer and fires it.
	event.sigev_value.sival_int = 78;
	check_eq("a_timer_on_the_thread_cpu_clock",
		 sys_timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &id), 0);
	caught_reset();
	(void)sys_timer_settime(id, 0, &once, 0);
	spin_until_caught(200 * ms);
	check("the_thread_cpu_timer_fires_on_the_threads_time",
	      caught_count == 1 && caught_sig == SIGUSR2 && caught_value == 78);
	(void)sys_timer_delete(id);
	set_default(SIGUSR2);
}

// A sleep on another process's CPU clock ends once that process has run for the time asked.
void
sleep_on_a_childs_cpu_clock()
{
	const long child = sys_fork();
	if (child == 0)
		for (;;)
			__asm__ volatile("" ::: "memory");
	const s32 child_clock = s32(~u32(child) << 3) | 2;
	const timespec want = {0, s32(20 * ms)};
	const long got = sys_clock_nanosleep(child_clock, 0, &want, 0);
	const s64 used = now_ns(child_clock);
	check("a_sleep_on_a_childs_cpu_clock_ends_after_its_cpu_time",
	      got == 0 && used >= 20 * ms);
	if (got != 0 || used < 20 * ms)
		print("  got %ld, child used %ld ns\n", got, long(used));
	(void)sys_kill(child, SIGKILL);
	int status = 0;
	(void)sys_wait4(child, &status, 0, 0);
}

// A child made while a CPU-time limit is set gets a timer record of its own at fork: its
// alarm must signal the child, not the parent whose record was copied.
void
a_childs_alarm_under_a_cpu_limit()
{
	struct {
		u32 cur, max;
	} limited = {1000, RLIM_INFINITY}, unlimited = {RLIM_INFINITY, RLIM_INFINITY};
	(void)sys_setrlimit(RLIMIT_CPU, &limited);
	install(SIGALRM);
	caught_reset();
	const long child = sys_fork();
	if (child == 0) {
		caught_reset();
		(void)real_timer_ms(20);
		spin_until_caught(200 * ms);
		(void)sys_exit(caught_count == 1 ? 0 : 1);
	}
	int status = -1;
	long got;
	do
		got = sys_wait4(child, &status, 0, 0);
	while (got == -EINTR);
	check("a_childs_alarm_reaches_the_child", got == child && status == 0);
	check_eq("and_not_its_parent", caught_count, 0);
	set_default(SIGALRM);
	(void)sys_setrlimit(RLIMIT_CPU, &unlimited);
}

} // namespace

int
main()
{
	resolutions();
	sleeps_cut_short_by_a_handler();
	sleeps_restarted_after_a_stop(false);
	sleeps_restarted_after_a_stop(true);
	interval_timers_and_alarm();
	posix_timers();
	periodic_timers();
	cpu_time();
	sleep_on_a_childs_cpu_clock();
	a_childs_alarm_under_a_cpu_limit();
	return check_summary();
}
