// The classic interval timers of a process: ITIMER_REAL on a monotonic hrtimer that sends
// SIGALRM, ITIMER_VIRTUAL and ITIMER_PROF counted in jiffies of the process's CPU time, and
// alarm. getitimer, setitimer and alarm work on the calling process's record, which the
// first setitimer makes.
//
// The CPU timers are absolute CPU times of the thread group: setting one samples the group's
// time, and the per-tick check (kernel/time/posix_cpu_timers) fires it.
#include <kernel/errno.h>
#include <kernel/file/timerfd.h>
#include <kernel/irq/irq_work.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_ident.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/hrtimer.h>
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

namespace kernel {

namespace {

bool warned_null_setitimer;

hrtimer_restart
itimer_real_expire(hrtimer *timer)
{
	auto *state = container_of(timer, itimer_state, real_timer);
	(void)kill_pid_with_info(SIGALRM, SEND_SIG_PRIV, state->leader_pid);
	return HRTIMER_NORESTART;
}

ktime_t
itimer_real_remaining(hrtimer *timer)
{
	if (!hrtimer_active(timer))
		return 0;
	ktime_t left = hrtimer_get_remaining(timer);
	// Due but not yet run: the timer is still pending, so never report 0.
	return left > 0 ? left : NSEC_PER_USEC;
}

// The profiling (0) or virtual (1) index of the CPU interval timers and the CPU-time lists.
int
cpu_itimer_type(int which)
{
	return which == ITIMER_PROF ? 0 : 1;
}

cpu_itimer *
cpu_itimer_of(itimer_state *state, int which)
{
	return &state->it[cpu_itimer_type(which)];
}

void
cpu_itimer_get(itimer_state *state, int which, itimerval *out)
{
	irq_guard guard;
	cpu_itimer *it = cpu_itimer_of(state, which);
	u32 value = it->expires;
	u32 left = 0;
	if (value)
		cpu_itimer_program(get_current(), cpu_itimer_type(which), &left, &value);
	jiffies_to_timeval(value, &out->it_value);
	jiffies_to_timeval(it->incr, &out->it_interval);
}

u32
jiffies_rounding_error(u32 jiffies_value, const timeval &requested)
{
	s64 converted = static_cast<s64>(jiffies_value) * TICK_NSEC;
	s64 wanted = timeval_to_ktime(requested);
	return converted > wanted ? static_cast<u32>(converted - wanted) : 0;
}

void
cpu_itimer_set(itimer_state *state, int which, const itimerval *new_value, itimerval *old)
{
	u32 value = timeval_to_jiffies(&new_value->it_value);
	u32 interval = timeval_to_jiffies(&new_value->it_interval);
	u32 value_error = jiffies_rounding_error(value, new_value->it_value);
	u32 interval_error = jiffies_rounding_error(interval, new_value->it_interval);

	irq_guard guard;
	cpu_itimer *it = cpu_itimer_of(state, which);
	u32 old_value = it->expires;
	u32 old_interval = it->incr;
	if (old_value || value) {
		// One more jiffy, so that at least the full time elapses.
		if (value)
			value += 1;
		cpu_itimer_program(get_current(), cpu_itimer_type(which), &value, &old_value);
	}
	it->expires = value;
	it->incr = interval;
	it->error = value_error;
	it->incr_error = interval_error;
	if (old) {
		jiffies_to_timeval(old_value, &old->it_value);
		jiffies_to_timeval(old_interval, &old->it_interval);
	}
}

void
real_itimer_get(itimer_state *state, itimerval *out)
{
	out->it_value = ns_to_timeval(itimer_real_remaining(&state->real_timer));
	out->it_interval = ktime_to_timeval(state->it_real_incr);
}

void
real_itimer_set(itimer_state *state, const itimerval *new_value, itimerval *old)
{
	for (;;) {
		irq_guard guard;
		if (old)
			real_itimer_get(state, old);
		if (hrtimer_try_to_cancel(&state->real_timer) < 0)
			continue;	// its callback runs: let it finish
		ktime_t expires = timeval_to_ktime(new_value->it_value);
		if (expires) {
			state->it_real_incr = timeval_to_ktime(new_value->it_interval);
			hrtimer_start(&state->real_timer, expires, HRTIMER_MODE_REL);
		} else {
			state->it_real_incr = 0;
		}
		return;
	}
}

const char *
current_name()
{
	return task_comm(get_current());
}

// A process that never set a timer has no record and reads all of them as zero.
itimer_state *
current_itimer_state(bool create)
{
	process_timers *t = create ? process_timers_get(get_current())
				   : process_timers_find(get_current());
	return t ? &t->itimers : nullptr;
}

} // namespace

void
itimer_real_rearm(signal_state *sig)
{
	process_timers *t = sig ? sig->timers : nullptr;
	if (!t)
		return;
	irq_guard guard;
	hrtimer *timer = &t->itimers.real_timer;
	if (hrtimer_is_queued(timer) || !t->itimers.it_real_incr)
		return;
	(void)hrtimer_forward(timer, hrtimer_cb_get_time(timer), t->itimers.it_real_incr);
	hrtimer_start(timer, hrtimer_get_expires(timer), HRTIMER_MODE_ABS);
}

void
itimer_state_init(itimer_state *state)
{
	hrtimer_init(&state->real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	state->real_timer.function = itimer_real_expire;
	state->it_real_incr = 0;
	state->leader_pid = nullptr;
	state->it[0] = {};
	state->it[1] = {};
}

int
itimer_get(itimer_state *state, int which, itimerval *out)
{
	switch (which) {
	case ITIMER_REAL: {
		irq_guard guard;
		real_itimer_get(state, out);
		return 0;
	}
	case ITIMER_VIRTUAL:
	case ITIMER_PROF:
		cpu_itimer_get(state, which, out);
		return 0;
	default:
		return -EINVAL;
	}
}

int
itimer_set(itimer_state *state, int which, const itimerval *new_value, itimerval *old)
{
	if (!timeval_valid(&new_value->it_value) || !timeval_valid(&new_value->it_interval))
		return -EINVAL;
	switch (which) {
	case ITIMER_REAL:
		real_itimer_set(state, new_value, old);
		return 0;
	case ITIMER_VIRTUAL:
	case ITIMER_PROF:
		cpu_itimer_set(state, which, new_value, old);
		return 0;
	default:
		return -EINVAL;
	}
}

unsigned int
alarm_seconds_set(itimer_state *state, unsigned int seconds)
{
	if (seconds > 0x7fffffff)
		seconds = 0x7fffffff;
	itimerval new_value = {{0, 0}, {static_cast<s32>(seconds), 0}};
	itimerval old;
	(void)itimer_set(state, ITIMER_REAL, &new_value, &old);

	// A pending alarm never reports 0 seconds left; halves round up.
	auto left = static_cast<unsigned int>(old.it_value.tv_sec);
	if ((!left && old.it_value.tv_usec) || old.it_value.tv_usec >= 500000)
		left++;
	return left;
}

long
sys_getitimer(int which, user_ptr<itimerval> value)
{
	if (!value.unsafe_address())
		return -EFAULT;
	itimerval current = {};
	itimer_state *state = current_itimer_state(false);
	int error = state ? itimer_get(state, which, &current)
			  : (which >= ITIMER_REAL && which <= ITIMER_PROF ? 0 : -EINVAL);
	if (error)
		return error;
	return copy_to_user(value, &current, sizeof(current)) ? -EFAULT : 0;
}

long
sys_setitimer(int which, user_ptr<const itimerval> value, user_ptr<itimerval> ovalue)
{
	itimerval new_value = {};
	if (value.unsafe_address()) {
		if (copy_from_user(&new_value, value, sizeof(new_value)))
			return -EFAULT;
	} else if (!warned_null_setitimer) {
		warned_null_setitimer = true;
		printk(KERN_WARNING "%s calls setitimer() with new_value NULL pointer. Misfeature "
				    "support will be removed\n",
		       current_name());
	}
	itimerval old = {};
	bool want_old = ovalue.unsafe_address();
	if (which < ITIMER_REAL || which > ITIMER_PROF)
		return -EINVAL;
	itimer_state *state = current_itimer_state(true);
	if (!state)
		return -ENOMEM;
	int error = itimer_set(state, which, &new_value, want_old ? &old : nullptr);
	if (error)
		return error;
	if (want_old && copy_to_user(ovalue, &old, sizeof(old)))
		return -EFAULT;
	return 0;
}

unsigned long
sys_alarm(unsigned int seconds)
{
	itimer_state *state = current_itimer_state(seconds != 0);
	// No record: no alarm was ever set, so none is pending (and none can be set without
	// memory for it; alarm has no way to report that).
	return state ? alarm_seconds_set(state, seconds) : 0;
}

} // namespace kernel
