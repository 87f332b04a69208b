// CPU-time clocks and timers: the clocks with negative ids (and their aliases 2 and 3),
// their validation and resolution, the catch-up of periodic CPU timers, and the per-tick
// check of the interrupted task.
//
// A CPU clock measures a task's or a thread group's processor time, so every read, timer and
// sleep needs a task to measure. Until tasks exist (get_current() is null and no pid can be
// looked up) no clock names a task, and those operations report -EINVAL as for an unknown
// pid; the per-tick check has nothing to watch.
#include <kernel/errno.h>
#include <kernel/initcall.h>
#include <kernel/posix_timers.h>
#include <kernel/sched.h>
#include <kernel/time.h>

namespace kernel {

u32 one_tick_ns = TICK_NSEC;

namespace {

s32
cpuclock_type(s32 clock_id)
{
	return clock_id & CPUCLOCK_CLOCK_MASK;
}

// The task a clock names: pid 0 is the caller; other pids need the pid table.
task_struct *
cpu_clock_task(s32 clock_id)
{
	if (cpuclock_pid(clock_id) == 0)
		return get_current();
	return nullptr;
}

int
cpu_clock_validate(s32 clock_id)
{
	if (cpuclock_type(clock_id) >= CPUCLOCK_MAX)
		return -EINVAL;
	if (cpuclock_pid(clock_id) == 0)
		return 0;
	return cpu_clock_task(clock_id) ? 0 : -EINVAL;
}

int
cpu_clock_resolution(s32 clock_id, timespec *out)
{
	int error = cpu_clock_validate(clock_id);
	if (error)
		return error;
	*out = {0, cpuclock_type(clock_id) == CPUCLOCK_SCHED ? 1 : static_cast<s32>(TICK_NSEC)};
	return 0;
}

int
cpu_clock_set_refused(s32 clock_id, const timespec *)
{
	int error = cpu_clock_validate(clock_id);
	return error ? error : -EPERM;
}

// Reading, binding a timer and sleeping all need the measured task's CPU-time record,
// which no task keeps yet: each fails as for a pid that names no task.
int
cpu_clock_read(s32, timespec *)
{
	return -EINVAL;
}

int
cpu_timer_bind_task(posix_timer *timer)
{
	list_init(&timer->it.cpu.entry);
	return -EINVAL;
}

long
cpu_clock_sleep(s32, int, const timespec *, user_ptr<timespec>)
{
	// (A sleep on one's own thread clock would never end and is refused in any case.)
	return -EINVAL;
}

long
cpu_clock_sleep_restart(restart_record *)
{
	return -EINVAL;
}

int
cpu_timer_program(posix_timer *, int, const itimerspec *, itimerspec *)
{
	// A CPU timer can only exist bound to a task.
	return -EINVAL;
}

int
cpu_timer_remove(posix_timer *)
{
	return 0;
}

void
cpu_timer_read(posix_timer *timer, itimerspec *out)
{
	*out = {};
	(void)timer;
}

const s32 process_clock_id = make_process_cpuclock(0, CPUCLOCK_SCHED);
const s32 thread_clock_id = make_thread_cpuclock(0, CPUCLOCK_SCHED);

int
process_cpu_clock_getres(s32, timespec *out)
{
	return cpu_clock_resolution(process_clock_id, out);
}

int
process_cpu_clock_get(s32, timespec *out)
{
	return cpu_clock_read(process_clock_id, out);
}

int
process_cpu_timer_create(posix_timer *timer)
{
	timer->it_clock = process_clock_id;
	return cpu_timer_bind_task(timer);
}

long
process_cpu_nanosleep(s32, int flags, const timespec *request, user_ptr<timespec> rmtp)
{
	return cpu_clock_sleep(process_clock_id, flags, request, rmtp);
}

long
process_cpu_nanosleep_restart(restart_record *)
{
	return -EINVAL;
}

int
thread_cpu_clock_getres(s32, timespec *out)
{
	return cpu_clock_resolution(thread_clock_id, out);
}

int
thread_cpu_clock_get(s32, timespec *out)
{
	return cpu_clock_read(thread_clock_id, out);
}

int
thread_cpu_timer_create(posix_timer *timer)
{
	timer->it_clock = thread_clock_id;
	return cpu_timer_bind_task(timer);
}

const posix_clock_entry process_cpu_clock = {
	.getres = process_cpu_clock_getres,
	.set = nullptr,
	.get = process_cpu_clock_get,
	.adjust = nullptr,
	.timer_create = process_cpu_timer_create,
	.nanosleep = process_cpu_nanosleep,
	.nanosleep_restart = process_cpu_nanosleep_restart,
	.timer_set = nullptr,
	.timer_delete = nullptr,
	.timer_get = nullptr,
};

const posix_clock_entry thread_cpu_clock = {
	.getres = thread_cpu_clock_getres,
	.set = nullptr,
	.get = thread_cpu_clock_get,
	.adjust = nullptr,
	.timer_create = thread_cpu_timer_create,
	.nanosleep = nullptr,
	.nanosleep_restart = nullptr,
	.timer_set = nullptr,
	.timer_delete = nullptr,
	.timer_get = nullptr,
};

} // namespace

const posix_clock_entry cpu_clock_entry = {
	.getres = cpu_clock_resolution,
	.set = cpu_clock_set_refused,
	.get = cpu_clock_read,
	.adjust = nullptr,
	.timer_create = cpu_timer_bind_task,
	.nanosleep = cpu_clock_sleep,
	.nanosleep_restart = cpu_clock_sleep_restart,
	.timer_set = cpu_timer_program,
	.timer_delete = cpu_timer_remove,
	.timer_get = cpu_timer_read,
};

void
cpu_timer_catch_up(posix_timer *timer, u64 now)
{
	cpu_timer_entry &cpu = timer->it.cpu;
	if (!cpu.incr || now < cpu.expires)
		return;

	// Add the largest power-of-two multiples of the interval that fit, so the expiry
	// ends after now in a few steps however far behind it was.
	u64 incr = cpu.incr;
	u64 delta = now + incr - cpu.expires;
	int i = 0;
	for (; incr < delta - incr; i++)
		incr <<= 1;
	for (; i >= 0; incr >>= 1, i--) {
		if (delta < incr)
			continue;
		cpu.expires += incr;
		timer->it_overrun += 1 << i;
		delta -= incr;
	}
}

bool
cpu_itimer_check_expiry(task_struct *task, cpu_itimer *it, u64 *next_expiry, u64 sample, int)
{
	bool fired = false;
	if (!it->expires)
		return false;
	if (sample >= it->expires) {
		if (it->incr) {
			it->expires += it->incr;
			it->error += it->incr_error;
			// The interval was rounded up to whole jiffies: give the excess back once
			// it adds up to a jiffy, so the average period is the one asked for.
			if (it->error >= one_tick_ns) {
				it->expires -= 1;
				it->error -= one_tick_ns;
			}
		} else {
			it->expires = 0;
		}
		// The signal goes to the task's process; no task can receive one yet.
		(void)task;
		fired = true;
	}
	if (it->expires && (!*next_expiry || it->expires < *next_expiry))
		*next_expiry = it->expires;
	return fired;
}

void
cpu_timers_tick_check(task_struct *)
{
	// No task records CPU time or holds CPU timers yet: nothing can be due.
}

int
posix_cpu_clocks_boot_init()
{
	timespec ts;
	jiffies_to_timespec(1, &ts);
	one_tick_ns = ts.tv_nsec;
	posix_timers_register_clock(CLOCK_PROCESS_CPUTIME_ID, &process_cpu_clock);
	posix_timers_register_clock(CLOCK_THREAD_CPUTIME_ID, &thread_cpu_clock);
	return 0;
}
device_initcall(posix_cpu_clocks_boot_init);

} // namespace kernel
