// POSIX per-process interval timers: creation with its id choice and event validation, the
// id hash, lookup, settime/gettime/getoverrun/delete through the clock types, and the
// hrtimer clocks' timer operations with expiry and re-arming on signal dequeue.
//
// A timer notifies by queuing its preallocated signal entry to its target (a thread, or the
// thread group through the leader's pid). A periodic timer whose signal is delivered is
// re-armed when the signal is dequeued; one whose signal is ignored re-arms itself.
//
// Locking: a timer and its process's list change with interrupts disabled; hrtimer callbacks
// run with interrupts disabled. A record is freed after an RCU grace period.
#include <kernel/errno.h>
#include <kernel/file/timerfd.h>
#include <kernel/irq/irq_work.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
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
#include <lib/string.h>

#include "posix_clock_table.h"

namespace kernel {

namespace {

constexpr unsigned hash_bits = 9;
constexpr s32 sigrtmax = 128;
constexpr s32 sigalrm = 14;
constexpr s32 requeue_pending_bit = 1;

hlist_head posix_timer_hash[1u << hash_bits];
kmem_cache *posix_timers_cache;
bool warned_timer_set, warned_timer_get, warned_timer_delete;

void
posix_warn_once(bool *done, int line)
{
	if (!*done) {
		*done = true;
		warn_slowpath_null("kernel/time/posix-timers", line);
	}
}

hlist_head *
posix_timer_bucket(const posix_timer_set *set, s32 id)
{
	u32 key = static_cast<u32>(reinterpret_cast<uintptr_t>(set)) ^ static_cast<u32>(id);
	return &posix_timer_hash[(key * 0x9e370001u) >> (32 - hash_bits)];
}

posix_timer *
posix_timer_find(hlist_head *bucket, const posix_timer_set *set, s32 id)
{
	for (hlist_node *node = bucket->first; node; node = node->next) {
		posix_timer *timer = container_of(node, posix_timer, t_hash);
		if (timer->it_signal == set && timer->it_id == id)
			return timer;
	}
	return nullptr;
}

// Takes the first id from the process's next id on that no timer of it uses.
int
posix_timer_id_assign(posix_timer_set *set, posix_timer *timer)
{
	s32 start = set->next_id;
	for (;;) {
		s32 id = set->next_id;
		hlist_head *bucket = posix_timer_bucket(set, id);
		bool taken = posix_timer_find(bucket, set, id);
		set->next_id = (id + 1) & 0x7fffffff;
		if (!taken) {
			// Probing must see this timer as the owner's for later creations.
			timer->it_id = id;
			timer->it_signal = set;
			hlist_add_head(&timer->t_hash, bucket);
			timer->it_signal = nullptr;
			return id;
		}
		if (set->next_id == start)
			return -EAGAIN;
	}
}

posix_timer *
posix_timer_alloc()
{
	if (!posix_timers_cache && posix_timer_cache_init())
		return nullptr;
	void *object = kmem_cache_alloc(posix_timers_cache, GFP_KERNEL | __GFP_ZERO);
	if (object)
		hlist_node_init(&static_cast<posix_timer *>(object)->t_hash);
	return static_cast<posix_timer *>(object);
}

void
posix_timer_free_rcu(rcu_head *head)
{
	kmem_cache_free(posix_timers_cache, container_of(head, posix_timer, rcu));
}

void
posix_timer_release(posix_timer *timer)
{
	{
		irq_guard guard;
		hlist_del_init(&timer->t_hash);
	}
	put_pid(timer->it_pid);
	timer->it_pid = nullptr;
	if (timer->sigq)
		sigqueue_release_prealloc(timer->sigq);
	timer->sigq = nullptr;
	call_rcu(&timer->rcu, posix_timer_free_rcu);
}

int
sigevent_kind(int notify)
{
	return notify & ~SIGEV_THREAD_ID;
}

bool
posix_timer_sigev_none(const posix_timer *timer)
{
	return sigevent_kind(timer->it_sigev_notify) == SIGEV_NONE;
}

// Checks the event and finds the task to signal: the named thread (SIGEV_THREAD_ID, which
// must be of the calling thread group and notify by signal) or the caller's group leader.
int
sigevent_check(const sigevent *event, task_struct **target)
{
	task_struct *self = get_current();
	*target = self->leader ? self->leader : self;
	if (event->sigev_notify & SIGEV_THREAD_ID) {
		task_struct *t = task_lookup_by_local_pid(event->sigev_un.tid);
		if (!t || t->signal != self->signal ||
		    sigevent_kind(event->sigev_notify) != SIGEV_SIGNAL)
			return -EINVAL;
		*target = t;
	}
	if (sigevent_kind(event->sigev_notify) != SIGEV_NONE &&
	    (event->sigev_signo <= 0 || event->sigev_signo > sigrtmax))
		return -EINVAL;
	return 0;
}

posix_timer *
posix_timer_lookup(posix_timer_set *set, s32 id)
{
	if (id < 0 || !set)
		return nullptr;
	return posix_timer_find(posix_timer_bucket(set, id), set, id);
}

int
posix_timer_create_common(posix_timer_set *set, s32 clock_id, const sigevent *event,
			  s32 *kernel_id, user_ptr<s32> user_id)
{
	const posix_clock_entry *clock = posix_clock_lookup(clock_id);
	if (!clock)
		return -EINVAL;
	if (!clock->timer_create)
		return -EOPNOTSUPP;
	if (!set)
		return -EAGAIN;

	posix_timer *timer = posix_timer_alloc();
	if (!timer)
		return -EAGAIN;
	timer->sigq = sigqueue_alloc_prealloc();
	if (!timer->sigq) {
		kmem_cache_free(posix_timers_cache, timer);
		return -EAGAIN;
	}
	int id = posix_timer_id_assign(set, timer);
	if (id < 0) {
		sigqueue_release_prealloc(timer->sigq);
		kmem_cache_free(posix_timers_cache, timer);
		return id;
	}
	timer->it_clock = clock_id;
	timer->it_overrun = -1;

	int error = 0;
	task_struct *target = get_current()->leader ? get_current()->leader : get_current();
	if (event) {
		error = sigevent_check(event, &target);
		timer->it_sigev_notify = event->sigev_notify;
		timer->it_sigev_signo = event->sigev_signo;
		timer->it_sigev_value = event->sigev_value;
	} else {
		timer->it_sigev_notify = SIGEV_SIGNAL;
		timer->it_sigev_signo = sigalrm;
		timer->it_sigev_value.sival_int = id;
	}
	if (!error) {
		timer->it_pid = get_task_pid(target, PIDTYPE_PID);
		siginfo *info = &timer->sigq->info;
		memset(info, 0, sizeof(*info));
		info->signo = timer->it_sigev_signo;
		info->code = SIGINFO_TIMER_CODE;
		info->timer.tid = id;
		info->timer.value = u32(timer->it_sigev_value.sival_int);
	}
	if (!error) {
		if (kernel_id)
			*kernel_id = id;
		else if (copy_to_user(user_id, &id, sizeof(id)))
			error = -EFAULT;
	}
	if (!error)
		error = clock->timer_create(timer);
	if (error) {
		posix_timer_release(timer);
		return error;
	}

	irq_guard guard;
	timer->it_signal = set;
	list_add(&timer->list, &set->timers);
	return 0;
}

int
posix_timer_delete_locked(posix_timer *timer)
{
	const posix_clock_entry *clock = posix_clock_lookup(timer->it_clock);
	if (!clock || !clock->timer_delete) {
		posix_warn_once(&warned_timer_delete, 931);
		return -EINVAL;
	}
	return clock->timer_delete(timer);
}

void
posix_timer_unlink(posix_timer *timer)
{
	irq_guard guard;
	list_del(&timer->list);
	timer->it_signal = nullptr;
}

hrtimer_restart
posix_timer_expire(hrtimer *hr)
{
	posix_timer *timer = container_of(hr, posix_timer, it.real.timer);
	ktime_t interval = timer->it.real.interval;
	int private_word = 0;
	if (interval)
		private_word = ++timer->it_requeue_pending;
	if (posix_timer_event(timer, private_word) && interval) {
		// Ignored: nothing will dequeue the signal, so re-arm here.
		ktime_t now = hrtimer_cb_get_time(hr);
		if (interval < static_cast<ktime_t>(TICK_NSEC))
			now += TICK_NSEC;
		timer->it_overrun += static_cast<s32>(hrtimer_forward(hr, now, interval));
		++timer->it_requeue_pending;
		return HRTIMER_RESTART;
	}
	return HRTIMER_NORESTART;
}

} // namespace

int
posix_timer_cache_init()
{
	if (!posix_timers_cache)
		posix_timers_cache = kmem_cache_create("posix_timers_cache", sizeof(posix_timer), 0,
						       0, nullptr);
	return posix_timers_cache ? 0 : -ENOMEM;
}

posix_timer_set *
current_posix_timer_set(bool create)
{
	process_timers *t = create ? process_timers_get(get_current())
				   : process_timers_find(get_current());
	return t ? &t->posix : nullptr;
}

void
posix_timer_set_init(posix_timer_set *set)
{
	list_init(&set->timers);
	set->next_id = 0;
}

int
posix_timer_event(posix_timer *timer, int private_word)
{
	timer->sigq->info.timer.sys_private = private_word;
	task_struct *task = pid_task(timer->it_pid, PIDTYPE_PID);
	if (!task)
		return 0;
	bool group = !(timer->it_sigev_notify & SIGEV_THREAD_ID);
	return sigqueue_send_prealloc(timer->sigq, task, group) > 0;
}

int
posix_timer_create(posix_timer_set *set, s32 clock_id, const sigevent *event, s32 *created_id)
{
	return posix_timer_create_common(set, clock_id, event, created_id, user_ptr<s32>());
}

int
posix_timer_settime(posix_timer_set *set, s32 timer_id, int flags, const itimerspec *new_setting,
		    itimerspec *old_setting)
{
	if (!new_setting)
		return -EINVAL;
	if (!timespec_valid(&new_setting->it_interval) || !timespec_valid(&new_setting->it_value))
		return -EINVAL;

	itimerspec old_value = {};
	itimerspec *wanted = old_setting ? &old_value : nullptr;
	int error;
	for (;;) {
		irq_guard guard;
		posix_timer *timer = posix_timer_lookup(set, timer_id);
		if (!timer)
			return -EINVAL;
		const posix_clock_entry *clock = posix_clock_lookup(timer->it_clock);
		if (!clock || !clock->timer_set) {
			posix_warn_once(&warned_timer_set, 900);
			error = -EINVAL;
		} else {
			error = clock->timer_set(timer, flags, new_setting, wanted);
		}
		if (error != TIMER_OP_RETRY)
			break;
		wanted = nullptr;	// the first call's old value stands
	}
	if (!error && old_setting)
		*old_setting = old_value;
	return error;
}

int
posix_timer_gettime(posix_timer_set *set, s32 timer_id, itimerspec *out)
{
	irq_guard guard;
	posix_timer *timer = posix_timer_lookup(set, timer_id);
	if (!timer)
		return -EINVAL;
	const posix_clock_entry *clock = posix_clock_lookup(timer->it_clock);
	if (!clock || !clock->timer_get) {
		posix_warn_once(&warned_timer_get, 784);
		return -EINVAL;
	}
	clock->timer_get(timer, out);
	return 0;
}

int
posix_timer_getoverrun(posix_timer_set *set, s32 timer_id)
{
	irq_guard guard;
	posix_timer *timer = posix_timer_lookup(set, timer_id);
	return timer ? timer->it_overrun_last : -EINVAL;
}

int
posix_timer_delete(posix_timer_set *set, s32 timer_id)
{
	posix_timer *timer;
	for (;;) {
		irq_guard guard;
		timer = posix_timer_lookup(set, timer_id);
		if (!timer)
			return -EINVAL;
		if (posix_timer_delete_locked(timer) != TIMER_OP_RETRY)
			break;
	}
	posix_timer_unlink(timer);
	posix_timer_release(timer);
	return 0;
}

void
posix_timers_delete_all(posix_timer_set *set)
{
	while (!list_empty(&set->timers)) {
		posix_timer *timer = list_entry(set->timers.next, posix_timer, list);
		for (;;) {
			irq_guard guard;
			if (posix_timer_delete_locked(timer) != TIMER_OP_RETRY)
				break;
		}
		posix_timer_unlink(timer);
		posix_timer_release(timer);
	}
}

void
posix_timer_rearm(posix_timer_set *set, s32 timer_id, s32 private_word, s32 *overrun)
{
	irq_guard guard;
	posix_timer *timer = posix_timer_lookup(set, timer_id);
	if (!timer || timer->it_requeue_pending != private_word)
		return;
	if (timer->it_clock < 0 && (timer->it_clock & CLOCKFD_MASK) != CLOCKFD) {
		cpu_timer_rearm(timer);
	} else if (timer->it.real.interval) {
		hrtimer *hr = &timer->it.real.timer;
		timer->it_overrun += static_cast<s32>(
			hrtimer_forward(hr, hrtimer_cb_get_time(hr), timer->it.real.interval));
		timer->it_overrun_last = timer->it_overrun;
		timer->it_overrun = -1;
		++timer->it_requeue_pending;
		hrtimer_start(hr, hrtimer_get_expires(hr), HRTIMER_MODE_ABS);
	}
	*overrun += timer->it_overrun_last;
}

void
posix_timer_rearm_signal(siginfo *info)
{
	posix_timer_rearm(current_posix_timer_set(false), info->timer.tid, info->timer.sys_private,
			  &info->timer.overrun);
}

int
hrtimer_timer_create(posix_timer *timer)
{
	hrtimer_init(&timer->it.real.timer, timer->it_clock, HRTIMER_MODE_ABS);
	return 0;
}

void
hrtimer_timer_get(posix_timer *timer, itimerspec *out)
{
	hrtimer *hr = &timer->it.real.timer;
	ktime_t interval = timer->it.real.interval;
	bool sigev_none = posix_timer_sigev_none(timer);

	*out = {};
	if (interval)
		out->it_interval = ktime_to_timespec(interval);
	else if (!hrtimer_active(hr) && !sigev_none)
		return;

	ktime_t now = hrtimer_cb_get_time(hr);
	// A periodic timer whose signal was not dequeued yet has been running on: move it past
	// now and count what it missed.
	if (interval && ((timer->it_requeue_pending & requeue_pending_bit) || sigev_none))
		timer->it_overrun += static_cast<s32>(hrtimer_forward(hr, now, interval));
	ktime_t remaining = hrtimer_get_expires(hr) - now;
	if (remaining > 0)
		out->it_value = ktime_to_timespec(remaining);
	else if (!sigev_none)
		out->it_value.tv_nsec = 1;
}

int
hrtimer_timer_set(posix_timer *timer, int flags, const itimerspec *new_setting,
		  itimerspec *old_setting)
{
	hrtimer *hr = &timer->it.real.timer;
	if (old_setting)
		hrtimer_timer_get(timer, old_setting);

	timer->it.real.interval = 0;
	if (hrtimer_try_to_cancel(hr) < 0)
		return TIMER_OP_RETRY;
	timer->it_requeue_pending = (timer->it_requeue_pending + 2) & ~requeue_pending_bit;
	timer->it_overrun_last = 0;

	if (!new_setting->it_value.tv_sec && !new_setting->it_value.tv_nsec)
		return 0;

	hrtimer_mode mode = (flags & TIMER_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL;
	hrtimer_init(hr, timer->it_clock, mode);
	hr->function = posix_timer_expire;
	hrtimer_set_expires(hr, timespec_to_ktime(new_setting->it_value));
	timer->it.real.interval = timespec_to_ktime(new_setting->it_interval);

	if (posix_timer_sigev_none(timer)) {
		if (mode == HRTIMER_MODE_REL)
			hrtimer_set_expires(hr, hrtimer_get_expires(hr) + hrtimer_cb_get_time(hr));
		return 0;
	}
	hrtimer_start_range_ns(hr, hrtimer_get_expires(hr), 0, mode);
	return 0;
}

int
hrtimer_timer_delete(posix_timer *timer)
{
	timer->it.real.interval = 0;
	return hrtimer_try_to_cancel(&timer->it.real.timer) < 0 ? TIMER_OP_RETRY : 0;
}

long
sys_timer_create(s32 clock_id, user_ptr<const sigevent> event_user, user_ptr<s32> created_id)
{
	sigevent event;
	const sigevent *event_given = nullptr;
	if (event_user.unsafe_address()) {
		if (copy_from_user(&event, event_user, sizeof(event)))
			return -EFAULT;
		event_given = &event;
	}
	return posix_timer_create_common(current_posix_timer_set(true), clock_id, event_given, nullptr,
					 created_id);
}

long
sys_timer_settime(s32 timer_id, int flags, user_ptr<const itimerspec> new_user,
		  user_ptr<itimerspec> old_user)
{
	if (!new_user.unsafe_address())
		return -EINVAL;
	itimerspec new_setting, old_setting;
	if (copy_from_user(&new_setting, new_user, sizeof(new_setting)))
		return -EFAULT;
	bool want_old = old_user.unsafe_address();
	int error = posix_timer_settime(current_posix_timer_set(false), timer_id, flags, &new_setting,
					want_old ? &old_setting : nullptr);
	if (!error && want_old && copy_to_user(old_user, &old_setting, sizeof(old_setting)))
		return -EFAULT;
	return error;
}

long
sys_timer_gettime(s32 timer_id, user_ptr<itimerspec> setting_user)
{
	itimerspec setting;
	int error = posix_timer_gettime(current_posix_timer_set(false), timer_id, &setting);
	if (!error && copy_to_user(setting_user, &setting, sizeof(setting)))
		return -EFAULT;
	return error;
}

long
sys_timer_getoverrun(s32 timer_id)
{
	return posix_timer_getoverrun(current_posix_timer_set(false), timer_id);
}

long
sys_timer_delete(s32 timer_id)
{
	return posix_timer_delete(current_posix_timer_set(false), timer_id);
}

} // namespace kernel
