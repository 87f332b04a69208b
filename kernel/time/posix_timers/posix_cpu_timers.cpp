// CPU-time clocks and timers: the clocks with negative ids (and their aliases 2 and 3), their
// timers and sleeps, the process CPU interval timers' programming, the CPU-time limits, and
// the per-tick check of the interrupted task.
//
// A clock samples a thread (its own times) or a process (the sum over its threads). Profiling
// and virtual samples count jiffies of user+system and user time, scheduler samples the run
// time in nanoseconds. Armed timers wait on lists ordered by expiry, three per thread (in the
// task record) and three per process (in its timer record), with the earliest expiry of each
// list cached so that the tick only compares. The process totals the tick compares against
// never go backwards and are kept while any process timer, interval timer or limit is armed.
//
// Locking: lists, caches and timer states change with interrupts disabled (the signal-handler
// lock of the measured task). The tick moves due timers to a private list and fires them
// after the lock; a timer on that list is "firing", and timer_settime and timer_delete then
// answer TIMER_OP_RETRY (or cancel the firing with -1).
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/file/timerfd.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irq_work.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/ktime.h>
#include <kernel/time/posix_timers.h>
#include <kernel/time/tick.h>
#include <kernel/time/time.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timex.h>
#include <kernel/types.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/uaccess/user_ptr.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/compiler.h>
#include <lib/div64.h>

#include "posix_clock_table.h"

namespace kernel {

u32 one_tick_ns = TICK_NSEC;

namespace {

constexpr int max_fired_per_list = 19;
constexpr int restart_block_code = -SIGNAL_RESTART_BLOCK;
constexpr int restart_no_handler_code = -SIGNAL_RESTART_NOHAND;

// One sample of each kind: profiling and virtual in jiffies, scheduler in nanoseconds.
struct cpu_sample {
	u64 v[CPU_TIMER_LISTS];
};

s32
cpuclock_type(s32 clock_id)
{
	return clock_id & CPUCLOCK_CLOCK_MASK;
}

bool
cpuclock_perthread(s32 clock_id)
{
	return clock_id & CPUCLOCK_PERTHREAD_MASK;
}

bool
sigevent_kind_none(int notify)
{
	return (notify & ~SIGEV_THREAD_ID) == SIGEV_NONE;
}

task_struct *
group_leader(task_struct *task)
{
	return task->leader ? task->leader : task;
}

bool
same_group(task_struct *a, task_struct *b)
{
	return a->signal && a->signal == b->signal;
}

cpu_sample
sample_of(u64 utime, u64 stime, u64 runtime)
{
	return {{div_u64(utime + stime, TICK_NSEC), div_u64(utime, TICK_NSEC), runtime}};
}

cpu_sample
thread_sample(task_struct *task)
{
	return sample_of(task->utime, task->stime, task_runtime_ns(task));
}

// The process clock read directly: every thread's time, not the group totals.
cpu_sample
process_sum(task_struct *task)
{
	task_cputime sum;
	group_cputime_sum(task, &sum);
	return sample_of(sum.utime, sum.stime, sum.sum_exec_runtime);
}

// The totals the process timers run against: raised to the threads' sum, never lowered.
cpu_sample
group_sample(task_struct *task, process_timers *pt)
{
	task_cputime sum;
	group_cputime_sum(task, &sum);
	irq_guard guard;
	pt->group_running = true;
	if (pt->group_utime < sum.utime)
		pt->group_utime = sum.utime;
	if (pt->group_stime < sum.stime)
		pt->group_stime = sum.stime;
	if (pt->group_runtime < sum.sum_exec_runtime)
		pt->group_runtime = sum.sum_exec_runtime;
	return sample_of(pt->group_utime, pt->group_stime, pt->group_runtime);
}

u64
sample_from_timespec(s32 clock_id, const timespec &ts)
{
	if (cpuclock_type(clock_id) == CPUCLOCK_SCHED)
		return u64(ts.tv_sec) * NSEC_PER_SEC + u64(ts.tv_nsec);
	return timespec_to_jiffies(&ts);
}

timespec
sample_to_timespec(s32 clock_id, u64 value)
{
	if (cpuclock_type(clock_id) == CPUCLOCK_SCHED)
		return ns_to_timespec(s64(value));
	timespec ts;
	jiffies_to_timespec(static_cast<unsigned long>(value), &ts);
	return ts;
}

// The task a clock id names: pid 0 is the caller.
task_struct *
clock_task(s32 clock_id)
{
	s32 nr = cpuclock_pid(clock_id);
	return nr ? task_lookup_by_local_pid(nr) : get_current();
}

int
cpu_clock_validate(s32 clock_id)
{
	if (cpuclock_type(clock_id) >= CPUCLOCK_MAX)
		return -EINVAL;
	if (cpuclock_pid(clock_id) == 0)
		return 0;
	task_struct *task = clock_task(clock_id);
	if (!task)
		return -EINVAL;
	if (cpuclock_perthread(clock_id) ? !same_group(task, get_current())
					 : group_leader(task) != task)
		return -EINVAL;
	return 0;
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

int
cpu_clock_read(s32 clock_id, timespec *out)
{
	if (cpuclock_type(clock_id) >= CPUCLOCK_MAX)
		return -EINVAL;
	task_struct *self = get_current();
	task_struct *task = clock_task(clock_id);
	if (!task)
		return -EINVAL;
	cpu_sample s;
	if (cpuclock_perthread(clock_id)) {
		if (!same_group(task, self))
			return -EINVAL;
		s = thread_sample(task);
	} else {
		if (task != self && group_leader(task) != task)
			return -EINVAL;
		s = process_sum(task);
	}
	*out = sample_to_timespec(clock_id, s.v[cpuclock_type(clock_id)]);
	return 0;
}

// The lists and cache a timer belongs on: its thread's or its process's.
struct timer_home {
	list_link *list;
	u64 *cache;
	process_timers *process;	// null for a thread timer
};

timer_home
home_of(posix_timer *timer)
{
	s32 type = cpuclock_type(timer->it_clock);
	task_struct *task = timer->it.cpu.task;
	if (cpuclock_perthread(timer->it_clock))
		return {&task->cpu_timers[type], &task->cpu_expires[type], nullptr};
	process_timers *pt = process_timers_find(task);
	if (!pt)
		return {nullptr, nullptr, nullptr};
	return {&pt->cpu_timers[type], &pt->cpu_expires[type], pt};
}

cpu_sample
timer_sample(posix_timer *timer)
{
	task_struct *task = timer->it.cpu.task;
	if (cpuclock_perthread(timer->it_clock))
		return thread_sample(task);
	process_timers *pt = process_timers_find(task);
	return pt ? group_sample(task, pt) : process_sum(task);
}

// Inserted after every timer that does not expire later, so equal expiries keep their order.
// Interrupts disabled.
void
cpu_timer_enqueue(posix_timer *timer)
{
	timer_home home = home_of(timer);
	if (!home.list)
		return;
	cpu_timer_entry &cpu = timer->it.cpu;
	list_link *pos = home.list;
	for (list_link *l = home.list->next; l != home.list; l = l->next) {
		if (container_of(l, cpu_timer_entry, entry)->expires > cpu.expires)
			break;
		pos = l;
	}
	list_add(&cpu.entry, pos);
	if (pos == home.list && (!*home.cache || *home.cache > cpu.expires))
		*home.cache = cpu.expires;
	if (home.process)
		home.process->group_running = true;
}

// A CPU-clock sleep's timer: it has no signal entry and wakes its sleeper instead.
struct cpu_sleep_timer {
	posix_timer timer;
	task_struct *sleeper;
};

void
cpu_timer_expire(posix_timer *timer)
{
	cpu_timer_entry &cpu = timer->it.cpu;
	if (!timer->sigq) {
		cpu.expires = 0;
		wake_up_process(container_of(timer, cpu_sleep_timer, timer)->sleeper);
	} else if (sigevent_kind_none(timer->it_sigev_notify)) {
		cpu.expires = 0;
	} else if (!cpu.incr) {
		(void)posix_timer_event(timer, 0);
		cpu.expires = 0;
	} else if (posix_timer_event(timer, ++timer->it_requeue_pending)) {
		// Ignored: nothing will dequeue the signal, so re-arm now.
		cpu_timer_rearm(timer);
	}
}

int
cpu_timer_bind_task(posix_timer *timer)
{
	list_init(&timer->it.cpu.entry);
	s32 id = timer->it_clock;
	if (cpuclock_type(id) >= CPUCLOCK_MAX)
		return -EINVAL;
	task_struct *self = get_current();
	task_struct *task;
	if (cpuclock_perthread(id)) {
		task = cpuclock_pid(id) ? task_lookup_by_local_pid(cpuclock_pid(id)) : self;
		if (task && !same_group(task, self))
			task = nullptr;
	} else {
		task = cpuclock_pid(id) ? task_lookup_by_local_pid(cpuclock_pid(id))
					: group_leader(self);
		if (task && group_leader(task) != task)
			task = nullptr;
	}
	if (!task)
		return -EINVAL;
	// A process timer needs the process's record for its list.
	if (!cpuclock_perthread(id) && !process_timers_get(task))
		return -EAGAIN;
	get_task_struct(task);
	timer->it.cpu.task = task;
	return 0;
}

int
cpu_timer_program(posix_timer *timer, int flags, const itimerspec *new_setting,
		  itimerspec *old_setting)
{
	cpu_timer_entry &cpu = timer->it.cpu;
	task_struct *task = cpu.task;
	if (!task)
		return -ESRCH;
	u64 new_expires = sample_from_timespec(timer->it_clock, new_setting->it_value);
	unsigned long lock_flags;
	if (!task_sighand_lock(task, &lock_flags))
		return -ESRCH;
	u64 old_incr = cpu.incr;
	u64 old_expires = cpu.expires;
	int ret = 0;
	if (cpu.firing) {
		cpu.firing = -1;
		ret = TIMER_OP_RETRY;
	} else {
		list_del_init(&cpu.entry);
	}
	u64 now = timer_sample(timer).v[cpuclock_type(timer->it_clock)];
	if (old_setting) {
		old_setting->it_value = {};
		if (old_expires) {
			cpu_timer_catch_up(timer, now);
			if (cpu.expires > now)
				old_setting->it_value = sample_to_timespec(timer->it_clock,
									   cpu.expires - now);
			else
				old_setting->it_value = {0, 1};
		}
	}
	if (ret) {
		task_sighand_unlock(task, &lock_flags);
	} else {
		if (new_expires && !(flags & TIMER_ABSTIME))
			new_expires += now;
		cpu.expires = new_expires;
		if (new_expires && new_expires > now)
			cpu_timer_enqueue(timer);
		task_sighand_unlock(task, &lock_flags);
		cpu.incr = sample_from_timespec(timer->it_clock, new_setting->it_interval);
		timer->it_requeue_pending = (timer->it_requeue_pending + 2) & ~1;
		timer->it_overrun_last = 0;
		timer->it_overrun = -1;
		// Already due: fire now, even if the task never runs again.
		if (new_expires && new_expires <= now) {
			irq_guard guard;
			cpu_timer_expire(timer);
		}
	}
	if (old_setting)
		old_setting->it_interval = sample_to_timespec(timer->it_clock, old_incr);
	return ret;
}

int
cpu_timer_remove(posix_timer *timer)
{
	cpu_timer_entry &cpu = timer->it.cpu;
	task_struct *task = cpu.task;
	if (!task)
		return 0;
	unsigned long lock_flags;
	if (!task_sighand_lock(task, &lock_flags)) {
		// Reaped: its lists are gone, so the timer must have been detached.
		if (!list_empty(&cpu.entry))
			warn_slowpath_null("kernel/time/posix-cpu-timers", __LINE__);
	} else {
		if (cpu.firing) {
			task_sighand_unlock(task, &lock_flags);
			return TIMER_OP_RETRY;
		}
		list_del_init(&cpu.entry);
		task_sighand_unlock(task, &lock_flags);
	}
	cpu.task = nullptr;
	put_task_struct(task);
	return 0;
}

void
cpu_timer_read(posix_timer *timer, itimerspec *out)
{
	cpu_timer_entry &cpu = timer->it.cpu;
	*out = {};
	out->it_interval = sample_to_timespec(timer->it_clock, cpu.incr);
	if (!cpu.expires || !cpu.task)
		return;
	unsigned long lock_flags;
	if (!task_sighand_lock(cpu.task, &lock_flags)) {
		cpu.expires = 0;
		return;
	}
	u64 now = timer_sample(timer).v[cpuclock_type(timer->it_clock)];
	task_sighand_unlock(cpu.task, &lock_flags);
	out->it_value = cpu.expires > now ? sample_to_timespec(timer->it_clock, cpu.expires - now)
					  : timespec{0, 1};
}

// ---- Sleeping on a CPU clock ----

ktime_t
restart_expiry(const restart_record *r)
{
	return ktime_t(u64(r->args[2]) | u64(r->args[3]) << 32);
}

// Sleeps until the clock reaches *request (relative unless flags has TIMER_ABSTIME); 0 when
// it did, else -516 with *request the time left.
long
cpu_clock_sleep_core(s32 clock_id, int flags, timespec *request, u64 *expiry_out)
{
	cpu_sleep_timer sleep = {};
	posix_timer *timer = &sleep.timer;
	timer->it_clock = clock_id;
	timer->it_overrun = -1;
	sleep.sleeper = get_current();
	int error = cpu_timer_bind_task(timer);
	if (error)
		return error;
	const itimerspec setting = {{0, 0}, *request};
	error = cpu_timer_program(timer, flags, &setting, nullptr);
	if (error) {
		(void)cpu_timer_remove(timer);
		return error;
	}
	*expiry_out = timer->it.cpu.expires;
	while (!signal_pending(get_current())) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (!*static_cast<volatile u64 *>(&timer->it.cpu.expires)) {
			__set_current_state(TASK_RUNNING);
			while (cpu_timer_remove(timer) == TIMER_OP_RETRY)
				;
			return 0;
		}
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	// Interrupted: disarm, learning what was left.
	const itimerspec zero = {};
	itimerspec left = {};
	while (cpu_timer_program(timer, 0, &zero, &left) == TIMER_OP_RETRY)
		;
	while (cpu_timer_remove(timer) == TIMER_OP_RETRY)
		;
	if (!left.it_value.tv_sec && !left.it_value.tv_nsec)
		return 0;
	*request = left.it_value;
	return restart_block_code;
}

long cpu_clock_sleep_restart(restart_record *restart);

long
cpu_clock_sleep_finish(long error, s32 clock_id, const timespec &left, u64 expiry,
		       user_ptr<timespec> rmtp)
{
	if (error != restart_block_code)
		return error;
	if (rmtp.unsafe_address() && copy_to_user(rmtp, &left, sizeof(left)))
		return -EFAULT;
	restart_record *r = &current_thread_info()->restart;
	const u64 ns = cpuclock_type(clock_id) == CPUCLOCK_SCHED ? expiry : expiry * TICK_NSEC;
	r->fn = cpu_clock_sleep_restart;
	r->args[0] = u32(clock_id);
	r->args[1] = u32(rmtp.unsafe_address());
	r->args[2] = u32(ns);
	r->args[3] = u32(ns >> 32);
	return error;
}

long
cpu_clock_sleep(s32 clock_id, int flags, const timespec *request, user_ptr<timespec> rmtp)
{
	// A thread cannot sleep until its own clock advances: it does not run while asleep.
	if (cpuclock_perthread(clock_id) &&
	    (!cpuclock_pid(clock_id) || cpuclock_pid(clock_id) == task_pid_vnr(get_current())))
		return -EINVAL;
	timespec t = *request;
	u64 expiry = 0;
	long error = cpu_clock_sleep_core(clock_id, flags, &t, &expiry);
	if (error == restart_block_code && (flags & TIMER_ABSTIME))
		return restart_no_handler_code;
	return cpu_clock_sleep_finish(error, clock_id, t, expiry, rmtp);
}

long
cpu_clock_sleep_restart(restart_record *restart)
{
	const s32 clock_id = s32(restart->args[0]);
	timespec t = ns_to_timespec(restart_expiry(restart));
	u64 expiry = 0;
	long error = cpu_clock_sleep_core(clock_id, TIMER_ABSTIME, &t, &expiry);
	return cpu_clock_sleep_finish(error, clock_id, t, expiry, user_ptr<timespec>(restart->args[1]));
}

// ---- The aliases 2 and 3 ----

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

// ---- The per-tick check ----

// Moves the due timers at the head of list to firing (at most a burst per tick) and returns
// the next expiry, 0 when none is left.
u64
collect_due(list_link *list, u64 now, list_link *firing)
{
	for (int n = 0; !list_empty(list); n++) {
		auto *cpu = container_of(list->next, cpu_timer_entry, entry);
		if (n == max_fired_per_list || cpu->expires > now)
			return cpu->expires;
		cpu->firing = 1;
		list_del(&cpu->entry);
		list_add_tail(&cpu->entry, firing);
	}
	return 0;
}

bool
cache_armed(const u64 *cache)
{
	for (unsigned i = 0; i < CPU_TIMER_LISTS; i++)
		if (cache[i])
			return true;
	return false;
}

bool
cache_due(const u64 *cache, const cpu_sample &s)
{
	for (unsigned i = 0; i < CPU_TIMER_LISTS; i++)
		if (cache[i] && cache[i] <= s.v[i])
			return true;
	return false;
}

void
send_to_process(task_struct *task, int sig)
{
	(void)task_send_signal(sig, SEND_SIG_PRIV, task, true);
}

// The real-time watchdog: a real-time task that runs without sleeping beyond its limit.
// True when the task was killed.
bool
rttime_check(task_struct *task)
{
	task_rlimit &lim = task->rlim[RLIMIT_RTTIME];
	if (lim.cur == RLIM_INFINITY)
		return false;
	constexpr u32 usec_per_tick = 10000;
	const u32 ticks = task->rt.timeout;
	if (lim.max != RLIM_INFINITY && ticks > (lim.max + usec_per_tick - 1) / usec_per_tick) {
		send_to_process(task, SIGKILL);
		return true;
	}
	if (ticks > (lim.cur + usec_per_tick - 1) / usec_per_tick) {
		if (lim.cur < lim.max)
			lim.cur += 1000000;
		printk(KERN_INFO "RT Watchdog Timeout: %s[%d]\n", task->comm, task_pid_vnr(task));
		send_to_process(task, SIGXCPU);
	}
	return false;
}

void
process_check(task_struct *task, process_timers *pt, list_link *firing)
{
	cpu_sample s = group_sample(task, pt);
	u64 next[CPU_TIMER_LISTS];
	for (unsigned i = 0; i < CPU_TIMER_LISTS; i++)
		next[i] = collect_due(&pt->cpu_timers[i], s.v[i], firing);
	(void)cpu_itimer_check_expiry(task, &pt->itimers.it[0], &next[0], s.v[0], SIGPROF);
	(void)cpu_itimer_check_expiry(task, &pt->itimers.it[1], &next[1], s.v[1], SIGVTALRM);

	task_rlimit &lim = task->rlim[RLIMIT_CPU];
	if (lim.cur != RLIM_INFINITY) {
		const u64 psecs = div_u64(s.v[0], HZ);
		if (psecs >= lim.max) {
			send_to_process(task, SIGKILL);
			return;
		}
		if (psecs >= lim.cur) {
			send_to_process(task, SIGXCPU);
			if (lim.cur < lim.max)
				lim.cur++;
		}
		const u64 limit_expiry = u64(lim.cur) * HZ;
		if (!next[0] || limit_expiry < next[0])
			next[0] = limit_expiry;
	}
	for (unsigned i = 0; i < CPU_TIMER_LISTS; i++)
		pt->cpu_expires[i] = next[i];
	if (!next[0] && !next[1] && !next[2])
		pt->group_running = false;
}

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

void
cpu_timer_rearm(posix_timer *timer)
{
	cpu_timer_entry &cpu = timer->it.cpu;
	task_struct *task = cpu.task;
	if (!task) {
		warn_slowpath_null("kernel/time/posix-cpu-timers", __LINE__);
		return;
	}
	unsigned long lock_flags;
	if (!task_sighand_lock(task, &lock_flags)) {
		cpu.expires = 0;
	} else {
		if (!(task->task_flags & TF_EXITING) || !cpuclock_perthread(timer->it_clock)) {
			cpu_timer_catch_up(timer, timer_sample(timer).v[cpuclock_type(timer->it_clock)]);
			list_del_init(&cpu.entry);
			cpu_timer_enqueue(timer);
		}
		task_sighand_unlock(task, &lock_flags);
	}
	timer->it_overrun_last = timer->it_overrun;
	timer->it_overrun = -1;
	++timer->it_requeue_pending;
}

bool
cpu_itimer_check_expiry(task_struct *task, cpu_itimer *it, u64 *next_expiry, u64 sample,
			int signo)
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
		if (task)
			send_to_process(task, signo);
		fired = true;
	}
	if (it->expires && (!*next_expiry || it->expires < *next_expiry))
		*next_expiry = it->expires;
	return fired;
}

void
cpu_itimer_program(task_struct *task, int type, u32 *new_value, u32 *old_value)
{
	assert_irqs_disabled();
	process_timers *pt = process_timers_find(task);
	cpu_sample s = pt ? group_sample(task, pt) : process_sum(task);
	const u64 now = s.v[type];
	// With an old value the call comes from setitimer, whose values are relative; without,
	// the value is already an absolute CPU time (the CPU-time limit's).
	if (old_value) {
		if (*old_value)
			*old_value = *old_value > now ? u32(*old_value - now) : 1;
		if (!*new_value)
			return;
		*new_value = u32(*new_value + now);
	}
	if (!*new_value)
		return;
	if (pt && (!pt->cpu_expires[type] || pt->cpu_expires[type] > *new_value))
		pt->cpu_expires[type] = *new_value;
}

void
update_rlimit_cpu(task_struct *task, unsigned long seconds)
{
	process_timers *pt = process_timers_get(task);
	if (!pt)
		return;
	irq_guard guard;
	u32 expiry = u32(seconds * HZ);
	cpu_itimer_program(task, 0, &expiry, nullptr);
}

void
cpu_timers_detach_process(process_timers *pt)
{
	irq_guard guard;
	for (list_link &list : pt->cpu_timers)
		while (!list_empty(&list))
			list_del_init(list.next);
	for (u64 &e : pt->cpu_expires)
		e = 0;
	pt->group_running = false;
}

void
cpu_timers_exit_thread(task_struct *task)
{
	const u64 runtime = task_runtime_ns(task);
	add_device_randomness(&runtime, sizeof(runtime));
	irq_guard guard;
	for (unsigned i = 0; i < CPU_TIMER_LISTS; i++) {
		while (!list_empty(&task->cpu_timers[i]))
			list_del_init(task->cpu_timers[i].next);
		task->cpu_expires[i] = 0;
	}
}

void
cpu_timers_exit_process(task_struct *task)
{
	if (process_timers *pt = process_timers_find(task))
		cpu_timers_detach_process(pt);
}

void
cpu_timers_tick_check(task_struct *task)
{
	assert_irqs_disabled();
	if (!irqs_disabled()) {
		static bool warned;
		if (!warned) {
			warned = true;
			warn_slowpath_null("kernel/time/posix-cpu-timers", __LINE__);
		}
	}
	process_timers *pt = process_timers_find(task);
	// Most ticks find no thread timer armed: then nothing is due, without reading the clock.
	const bool thread_due = cache_armed(task->cpu_expires) &&
				cache_due(task->cpu_expires, thread_sample(task));
	const bool process_due = pt && pt->group_running && cache_due(pt->cpu_expires,
								       group_sample(task, pt));
	const bool limits = task->rlim[RLIMIT_RTTIME].cur != RLIM_INFINITY ||
			    (pt && pt->group_running && task->rlim[RLIMIT_CPU].cur != RLIM_INFINITY);
	if (!thread_due && !process_due && !limits)
		return;
	unsigned long lock_flags;
	if (!task_sighand_lock(task, &lock_flags))
		return;
	list_link firing;
	list_init(&firing);
	cpu_sample s = thread_sample(task);
	for (unsigned i = 0; i < CPU_TIMER_LISTS; i++)
		task->cpu_expires[i] = collect_due(&task->cpu_timers[i], s.v[i], &firing);
	if (!rttime_check(task) && pt && pt->group_running)
		process_check(task, pt, &firing);
	task_sighand_unlock(task, &lock_flags);

	while (!list_empty(&firing)) {
		auto *cpu = container_of(firing.next, cpu_timer_entry, entry);
		list_del_init(&cpu->entry);
		posix_timer *timer = container_of(cpu, posix_timer, it.cpu);
		const int state = cpu->firing;
		cpu->firing = 0;
		if (state != -1)
			cpu_timer_expire(timer);
	}
}

__init int
posix_cpu_clocks_boot_init()
{
	timespec ts;
	jiffies_to_timespec(1, &ts);
	one_tick_ns = ts.tv_nsec;
	if (ts.tv_sec)
		warn_slowpath_null("kernel/time/posix-cpu-timers", 1473);
	posix_timers_register_clock(CLOCK_PROCESS_CPUTIME_ID, &process_cpu_clock);
	posix_timers_register_clock(CLOCK_THREAD_CPUTIME_ID, &thread_cpu_clock);
	return 0;
}
device_initcall(posix_cpu_clocks_boot_init);

} // namespace kernel
