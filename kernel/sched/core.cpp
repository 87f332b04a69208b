// The scheduler core: the one run queue, the switch (schedule_core and its tail), wake-ups,
// the start of a new task, the tick, nice values and priority inheritance, yielding and the
// voluntary preemption points, and start-up.
//
// The kernel is not preemptible: the core runs when the current task calls schedule, or on
// the return to user mode when the need-resched flag is set. Every run-queue operation runs
// with interrupts off, which is the run queue's lock on this single processor; the switch
// re-enables them in schedule_finish_switch. A task stays queued while it runs (rq_state 1)
// and is dequeued only by its own schedule when it sleeps, so a wake-up that arrives before
// the sleeper reaches the switch just sets it running again.
#include <asm/switch_to.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/block/blkdev.h>
#include <kernel/cred/capability.h>
#include <kernel/module/module.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/pid_link.h>
#include <kernel/sched/task_ident.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/jiffies.h>
#include <kernel/mm/mm.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/preempt.h>
#include <kernel/printk/printk.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_clock.h>
#include <kernel/sched/sched_policy.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/irq/softirq.h>
#include <kernel/printk/taint.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/sched/wait.h>
#include <kernel/workqueue/workqueue.h>
#include <uapi/capability.h>
#include <lib/compiler.h>

#include "sched.h"

namespace kernel {

run_queue runqueue;

thread_info *
task_ti(task_struct *p)
{
	if (p->kernel_stack)
		return static_cast<thread_info *>(p->kernel_stack);
	// The boot task's stack is the static one that start-up set gp to.
	return &init_thread_union.info;
}

bool
task_need_resched(task_struct *p)
{
	return task_ti(p)->flags & thread_flag::need_resched;
}

namespace {

// Runs body with interrupts off. Run-queue work reached from code that holds them off
// already (a wake-up inside a wait-queue walk, a preemption check inside a wake-up) skips
// a second save and restore, each a Status write with its barriers.
template <typename F>
auto
with_irqs_off(F &&body)
{
	if (irqs_disabled())
		return body();
	irq_guard irqs;
	return body();
}

// SIGKILL (9) in a pending set.
constexpr u32 sigkill_mask = 1u << (9 - 1);

bool scheduler_running;

// The switch runs with interrupts off, so the flag word cannot change under the clear.
void
task_need_resched_clear_irqoff(task_struct *p)
{
	task_ti(p)->flags &= ~thread_flag::need_resched;
}

bool
prio_is_dl(int prio)
{
	return prio < 0;
}

bool
prio_is_rt(int prio)
{
	return prio < MAX_RT_PRIO;
}

bool
policy_is_rt_or_dl(u32 policy)
{
	return policy == SCHED_FIFO || policy == SCHED_RR || policy == SCHED_DEADLINE;
}

// The prio a task's policy gives it, before any inherited boost.
int
task_normal_prio(const task_struct *p)
{
	if (p->policy == SCHED_DEADLINE)
		return -1;
	if (p->policy == SCHED_FIFO || p->policy == SCHED_RR)
		return MAX_RT_PRIO - 1 - int(p->rt_priority);
	return p->static_prio;
}

// A sleep with a signal pending that ends it: the task stays runnable.
bool
signal_ends_sleep(task_struct *p)
{
	const long state = p->run_state;
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return false;
	if (!(task_ti(p)->flags & thread_flag::sigpending))
		return false;
	return (state & TASK_INTERRUPTIBLE) || (p->pending.signal.sig[0] & sigkill_mask);
}

// A worker's replacement named by the work-queue code is woken on the spot. Out of line:
// the switch takes this only for sleeping workers, and its code in line would weigh on
// every switch.
[[gnu::cold, gnu::noinline]] void
wake_local(run_queue *rq, task_struct *p)
{
	if (p == rq->curr) {
		static bool warned;
		if (!warned) {
			warned = true;
			warn_slowpath_null("kernel/sched/core", __LINE__);
		}
		return;
	}
	if (!(p->run_state & TASK_NORMAL))
		return;
	if (!p->rq_state) {
		rq_activate_task(rq, p, ENQUEUE_WAKEUP);
		p->rq_state = 1;
	}
	if (p->task_flags & TF_WQ_WORKER)
		worker_waking_up(p, 0);
	rq_check_preempt(rq, p, 0);
	p->run_state = TASK_RUNNING;
}

// Step 5 of the switch: a task that sleeps leaves the run queue, unless a signal ends the
// sleep at once. A task found not queued is left alone: it can only be the boot task while
// it stands in for the idle task, and dequeueing it twice would corrupt the counts.
void
prev_sleep_dequeue(run_queue *rq, task_struct *prev)
{
	if (signal_ends_sleep(prev)) {
		prev->run_state = TASK_RUNNING;
		return;
	}
	if (prev->sched_class == &idle_class) {
		// The idle task never sleeps: its class reports the attempt and it stays queued.
		idle_class.dequeue_task(rq, prev, DEQUEUE_SLEEP);
		return;
	}
	if (!prev->rq_state)
		return;
	rq_deactivate_task(rq, prev, DEQUEUE_SLEEP);
	prev->rq_state = 0;
	if (prev->task_flags & TF_WQ_WORKER) {
		task_struct *to_wake = worker_sleeping(prev, 0);
		if (to_wake)
			wake_local(rq, to_wake);
	}
}

[[gnu::noinline]] task_struct *
pick_next_slow(run_queue *rq, task_struct *prev)
{
again:
	for (const scheduling_class *c = &stop_class; c; c = c->next) {
		if (!c->pick_next_task)
			continue;
		task_struct *p = c->pick_next_task(rq, prev);
		if (p == RETRY_TASK)
			goto again;
		if (p)
			return p;
	}
	panic("kernel/sched/core: no scheduling class has a task to run");
}

task_struct *
pick_next(run_queue *rq, task_struct *prev)
{
	// Fast path: every runnable task is in the fair class. The classes above it then have
	// nothing to offer, and leaving a fair or the idle task needs none of their updates.
	if ((prev->sched_class == &fair_class || prev->sched_class == &idle_class) &&
	    rq->nr_running == rq->fair.h_nr_running) {
		task_struct *p = fair_class.pick_next_task(rq, prev);
		if (p == RETRY_TASK)
			return pick_next_slow(rq, prev);
		if (p)
			return p;
		return idle_class.pick_next_task(rq, prev);
	}
	return pick_next_slow(rq, prev);
}

// The FPU save mode of the outgoing task: 1 scalar, -1 vector, 0 none. The flags are
// cleared as they are tested: the task no longer owns the live registers.
constexpr u32 used_vector = 1u << 29;

int
fpu_save_mode(task_struct *prev)
{
	thread_info *ti = task_ti(prev);
	int mode = 0;
	if (ti->flags & thread_flag::used_fpu) {
		ti->flags &= ~thread_flag::used_fpu;
		mode = 1;
	}
	if (ti->flags & used_vector) {
		ti->flags &= ~used_vector;
		mode = -1;
	}
	return mode;
}

void
address_space_hand_over(run_queue *rq, task_struct *prev, task_struct *next)
{
	mm_struct *oldmm = prev->mm_in_use;
	if (!next->mm) {
		// A kernel thread keeps the page tables that are loaded.
		next->mm_in_use = oldmm;
		if (oldmm)
			mmgrab(oldmm);
	} else if (next->mm != oldmm || asid_is_stale(next->mm->context.asid)) {
		address_space_switch(oldmm ? &oldmm->context : nullptr, &next->mm->context);
		next->mm_in_use = next->mm;
	}
	if (!prev->mm) {
		prev->mm_in_use = nullptr;
		rq->prev_mm = oldmm;
	}
}

void
context_switch(run_queue *rq, task_struct *prev, task_struct *next)
{
	address_space_hand_over(rq, prev, next);
	const int fpu_mode = fpu_save_mode(prev);
	task_struct *last = task_context_switch(prev, next, task_ti(next), fpu_mode);
	schedule_finish_switch(last);
}

// One pass of the switch. Out of line from the loop in schedule_core, so that the compiler
// does not hoist every constant of the pass into the stack frame ahead of a loop that
// almost always runs once.
[[gnu::noinline]] void
schedule_pass(run_queue *rq)
{
	rcu_note_quiescent_state();
	task_struct *prev = rq->curr;
	if ((preempt_count() & ~PREEMPT_ACTIVE) && prev->run_state != TASK_DEAD)
		sched_atomic_bug_report(prev);

	local_irq_disable();
	bool voluntary = false;
	if (prev->run_state && !(preempt_count() & PREEMPT_ACTIVE)) {
		prev_sleep_dequeue(rq, prev);
		voluntary = true;
	}
	if ((prev->rq_state && rq->skip_clock_update <= 0) || rq->skip_clock_update < 0)
		rq_clock_update(rq);

	task_struct *next = pick_next(rq, prev);
	task_need_resched_clear_irqoff(prev);
	rq->skip_clock_update = 0;

	if (next == prev) {
		local_irq_enable();
	} else {
		rq->nr_switches++;
		rq->curr = next;
		if (voluntary)
			prev->nvcsw++;
		else
			prev->nivcsw++;
		context_switch(rq, prev, next);
	}
}

void
schedule_core()
{
	do
		schedule_pass(&runqueue);
	while (task_need_resched(runqueue.curr));
}

} // namespace

// ---- Run-queue operations of the classes ----

void
rq_clock_update(run_queue *rq)
{
	const s64 delta = s64(rq_sched_clock() - rq->clock);
	if (delta < 0)
		return;
	rq->clock += u64(delta);
	rq->clock_task += u64(delta);
}

void
rq_clock_update_guarded(run_queue *rq)
{
	if (rq->skip_clock_update > 0)
		return;
	rq_clock_update(rq);
}

void
rq_enqueue_task(run_queue *rq, task_struct *p, int flags)
{
	rq_clock_update_guarded(rq);
	p->sched_class->enqueue_task(rq, p, flags);
}

void
rq_dequeue_task(run_queue *rq, task_struct *p, int flags)
{
	rq_clock_update_guarded(rq);
	p->sched_class->dequeue_task(rq, p, flags);
}

void
rq_activate_task(run_queue *rq, task_struct *p, int flags)
{
	if (p->run_state & TASK_UNINTERRUPTIBLE)
		rq->nr_uninterruptible--;
	rq_enqueue_task(rq, p, flags);
}

void
rq_deactivate_task(run_queue *rq, task_struct *p, int flags)
{
	if (p->run_state & TASK_UNINTERRUPTIBLE)
		rq->nr_uninterruptible++;
	rq_dequeue_task(rq, p, flags);
}

void
rq_resched_current(run_queue *rq)
{
	task_struct *curr = rq->curr;
	if (!curr || task_need_resched(curr))
		return;
	with_irqs_off([curr] { task_ti(curr)->flags |= thread_flag::need_resched; });
}

void
rq_check_preempt(run_queue *rq, task_struct *p, int wake_flags)
{
	task_struct *curr = rq->curr;
	if (curr->sched_class == &idle_class) {
		// Every class outranks idling.
		rq_resched_current(rq);
	} else if (p->sched_class == curr->sched_class) {
		if (curr->sched_class->check_preempt_curr)
			curr->sched_class->check_preempt_curr(rq, p, wake_flags);
	} else {
		for (const scheduling_class *c = &stop_class; c; c = c->next) {
			if (c == curr->sched_class)
				break;
			if (c == p->sched_class) {
				rq_resched_current(rq);
				break;
			}
		}
	}
	if (curr->rq_state && task_need_resched(curr))
		rq->skip_clock_update = 1;
}

run_queue *
sched_lock_task_rq(task_struct *p, u32 *flags)
{
	*flags = local_irq_save();
	while (p->rq_state == 2)
		;
	return &runqueue;
}

bool
task_is_current(const task_struct *p)
{
	return runqueue.curr == p;
}

// ---- Sleeping, waking and switching ----

void
__set_current_state(long state)
{
	get_current()->run_state = state;
}

void
set_current_state(long state)
{
	get_current()->run_state = state;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void
schedule()
{
	// Before start-up has a run queue there is only the boot context to run.
	if (!scheduler_running)
		return;
	// A task about to sleep hands its plugged block requests to their queues first.
	task_struct *p = get_current();
	if (p->run_state != TASK_RUNNING && p->active_plug)
		blk_plug_flush_list(p->active_plug, true);
	schedule_core();
}

void
schedule_preempt_off()
{
	schedule();
}

void
io_schedule()
{
	(void)sched_io_wait_timeout(MAX_SCHEDULE_TIMEOUT);
}

long
sched_io_wait_timeout(long timeout)
{
	run_queue *rq = &runqueue;
	task_struct *p = get_current();
	{
		irq_guard irqs;
		rq->nr_iowait++;
	}
	const bool old = p->in_iowait;
	p->in_iowait = true;
	long left = schedule_timeout(timeout);
	p->in_iowait = old;
	irq_guard irqs;
	rq->nr_iowait--;
	return left;
}

void
schedule_finish_switch(task_struct *prev)
{
	run_queue *rq = &runqueue;
	mm_struct *mm = rq->prev_mm;
	rq->prev_mm = nullptr;
	const long prev_state = prev->run_state;
	// The TLS value reaches user space through rdhwr emulation from the thread information,
	// and no task arms watch registers, so nothing more is loaded for the incoming thread.
	local_irq_enable();
	if (mm)
		mmdrop(mm);
	if (prev_state == TASK_DEAD) {
		if (prev->sched_class->task_dead)
			prev->sched_class->task_dead(prev);
		put_task_struct(prev);
	}
}

namespace {

int
task_try_wake_irqoff(task_struct *p, unsigned int mask, int wake_flags)
{
	run_queue *rq = &runqueue;
	if (!(p->run_state & long(mask)))
		return 0;
	while (p->rq_state == 2)
		;
	if (p->rq_state == 1) {
		// The sleeper has not reached the switch yet: it only needs to run on.
		rq_clock_update_guarded(rq);
		rq_check_preempt(rq, p, wake_flags);
		p->run_state = TASK_RUNNING;
		return 1;
	}
	rq_activate_task(rq, p, ENQUEUE_WAKEUP);
	p->rq_state = 1;
	if (p->task_flags & TF_WQ_WORKER)
		worker_waking_up(p, 0);
	rq_check_preempt(rq, p, 0);
	p->run_state = TASK_RUNNING;
	return 1;
}

} // namespace

int
task_try_wake(task_struct *p, unsigned int mask, int wake_flags)
{
	return with_irqs_off([=] { return task_try_wake_irqoff(p, mask, wake_flags); });
}

int
wake_up_state(task_struct *p, unsigned int mask)
{
	return task_try_wake(p, mask, 0);
}

int
wake_up_process(task_struct *p)
{
	if (p->run_state & (TASK_STOPPED | TASK_TRACED)) {
		static bool warned;
		if (!warned) {
			warned = true;
			warn_slowpath_null("kernel/sched/core", __LINE__);
		}
	}
	return task_try_wake(p, TASK_NORMAL, 0);
}

int
default_wake_function(wait_queue_entry *entry, unsigned int mode, int wake_flags, void *)
{
	return task_try_wake(entry->task, mode, wake_flags);
}

// ---- Voluntary preemption ----

bool
need_resched()
{
	return current_thread_info()->flags & thread_flag::need_resched;
}

bool
is_idle_task(task_struct *p)
{
	return p == runqueue.idle;
}

namespace {

void
cond_resched_now()
{
	preempt_count_add(PREEMPT_ACTIVE);
	schedule_core();
	preempt_count_sub(PREEMPT_ACTIVE);
}

} // namespace

int
_cond_resched()
{
	if (!scheduler_running || preempt_count() || !need_resched())
		return 0;
	cond_resched_now();
	return 1;
}

int
__cond_resched_lock(void *)
{
	return _cond_resched();
}

int
__cond_resched_softirq()
{
	const u32 count = preempt_count();
	if (!(count & SOFTIRQ_MASK))
		panic("kernel/sched/core: __cond_resched_softirq outside a bottom-half section");
	if (!need_resched() || count != SOFTIRQ_DISABLE_OFFSET)
		return 0;
	local_bh_enable();
	cond_resched_now();
	local_bh_disable();
	return 1;
}

void
yield()
{
	set_current_state(TASK_RUNNING);
	(void)sys_sched_yield();
}

int
yield_to(task_struct *p, bool preempt)
{
	run_queue *rq = &runqueue;
	int yielded = 0;
	{
		irq_guard irqs;
		if (rq->nr_running == 1)
			return -ESRCH;
		task_struct *curr = rq->curr;
		const scheduling_class *c = curr->sched_class;
		if (c->yield_to_task && p->sched_class == c && p != curr &&
		    p->run_state == TASK_RUNNING)
			yielded = c->yield_to_task(rq, p, preempt) ? 1 : 0;
	}
	if (yielded > 0)
		schedule();
	return yielded;
}

// ---- The start of a new task ----

int
sched_fork_setup(unsigned long, task_struct *p)
{
	// The weight stays the parent's: it follows the static prio that fork copied.
	p->rq_state = 0;
	p->fair.on_rq = 0;
	p->fair.exec_start = 0;
	p->fair.sum_exec_runtime = 0;
	p->fair.prev_sum_exec_runtime = 0;
	p->fair.vruntime = 0;
	p->fair.run_node = {};
	rb_clear_node(&p->fair.run_node);
	p->dl.rb_node = {};
	rb_clear_node(&p->dl.rb_node);
	hrtimer_init(&p->dl.dl_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	p->dl.dl_runtime = p->dl.dl_deadline = p->dl.dl_period = p->dl.dl_bw = 0;
	p->dl.runtime = 0;
	p->dl.deadline = 0;
	p->dl.flags = p->dl.dl_throttled = p->dl.dl_new = p->dl.dl_boosted = 0;
	list_init(&p->rt.run_list);
	// The parent's real-time run without sleeping and its used slice are not the child's.
	p->rt.timeout = 0;
	p->rt.watchdog_stamp = 0;
	p->rt.time_slice = u32(sched_rr_timeslice);
	p->run_state = TASK_RUNNING;
	p->nvcsw = p->nivcsw = 0;
	p->prio = get_current() ? get_current()->normal_prio : p->normal_prio;

	if (p->sched_reset_on_fork) {
		if (policy_is_rt_or_dl(p->policy)) {
			p->policy = SCHED_NORMAL;
			p->static_prio = DEFAULT_PRIO;
			p->rt_priority = 0;
		} else if (p->static_prio < DEFAULT_PRIO) {
			p->static_prio = DEFAULT_PRIO;
		}
		p->prio = p->normal_prio = p->static_prio;
		task_load_weight_set(p);
		p->sched_reset_on_fork = false;
	}
	if (prio_is_dl(p->prio))
		return -EAGAIN;
	p->sched_class = prio_is_rt(p->prio) ? &rt_class : &fair_class;
	if (p->sched_class->task_fork)
		p->sched_class->task_fork(p);
	if (p->kernel_stack)
		task_ti(p)->preempt_count = 0;
	return 0;
}

void
sched_wake_new_task(task_struct *p)
{
	u32 flags;
	run_queue *rq = sched_lock_task_rq(p, &flags);
	rq_activate_task(rq, p, 0);
	p->rq_state = 1;
	rq_check_preempt(rq, p, WF_FORK);
	local_irq_restore(flags);
}

void
sched_fork_tail(task_struct *prev)
{
	schedule_finish_switch(prev);
	task_struct *self = get_current();
	if (self->tid_set_address) {
		const s32 tid = __task_pid_nr_ns(self, PIDTYPE_PID, nullptr);
		// A fault here is the child's own business: it asked for a bad address.
		(void)put_user(tid, user_ptr<s32>(self->tid_set_address));
	}
}

// ---- The tick and runtimes ----

void
sched_tick()
{
	run_queue *rq = &runqueue;
	if (!scheduler_running)
		return;
	irq_guard irqs;
	rq_clock_update_guarded(rq);
	task_struct *curr = rq->curr;
	if (curr->sched_class->task_tick)
		curr->sched_class->task_tick(rq, curr, 0);
	rq_load_history_update(rq);
}

u64
task_runtime_ns(task_struct *p)
{
	run_queue *rq = &runqueue;
	irq_guard irqs;
	if (p == rq->curr && p->rq_state) {
		rq_clock_update_guarded(rq);
		if (p->sched_class->update_curr)
			p->sched_class->update_curr(rq);
	}
	return p->fair.sum_exec_runtime;
}

// ---- Priorities ----

void
task_load_weight_set(task_struct *p)
{
	if (p->policy == SCHED_IDLE) {
		p->fair.weight = WEIGHT_IDLEPRIO;
		p->fair.inv_weight = WMULT_IDLEPRIO;
		return;
	}
	const int index = p->static_prio - 100;
	p->fair.weight = prio_to_weight[index];
	p->fair.inv_weight = prio_to_wmult[index];
}

int
task_nice(const task_struct *p)
{
	return p->static_prio - DEFAULT_PRIO;
}

int
task_user_prio(const task_struct *p)
{
	return p->prio - 100;
}

void
set_user_nice(task_struct *p, long nice)
{
	if (nice == task_nice(p) || nice < -20 || nice > 19)
		return;
	u32 flags;
	run_queue *rq = sched_lock_task_rq(p, &flags);
	if (policy_is_rt_or_dl(p->policy)) {
		p->static_prio = int(DEFAULT_PRIO + nice);
		local_irq_restore(flags);
		return;
	}
	const bool queued = p->rq_state == 1;
	if (queued)
		rq_dequeue_task(rq, p, 0);
	p->static_prio = int(DEFAULT_PRIO + nice);
	task_load_weight_set(p);
	const int old_prio = p->prio;
	p->normal_prio = task_normal_prio(p);
	if (!prio_is_rt(p->prio))
		p->prio = p->normal_prio;
	const int delta = p->prio - old_prio;
	if (queued) {
		rq_enqueue_task(rq, p, 0);
		if (delta < 0 || (delta > 0 && task_is_current(p)))
			rq_resched_current(rq);
	}
	local_irq_restore(flags);
}

bool
task_can_nice(const task_struct *p, int nice)
{
	const long nice_rlim = 20 - nice;
	const u32 limit = p->rlim[RLIMIT_NICE].cur;
	if (limit == RLIM_INFINITY || nice_rlim <= long(limit))
		return true;
	return capable(CAP_SYS_NICE);
}

void
sched_pi_setprio(task_struct *p, int prio)
{
	if (prio > MAX_PRIO)
		panic("kernel/sched/core: priority %d out of range", prio);
	u32 flags;
	run_queue *rq = sched_lock_task_rq(p, &flags);
	if (p == rq->idle) {
		if (p != rq->curr)
			warn_slowpath_null("kernel/sched/core", __LINE__);
		if (p->pi.pi_blocked_on)
			warn_slowpath_null("kernel/sched/core", __LINE__);
		local_irq_restore(flags);
		return;
	}
	const int old_prio = p->prio;
	const scheduling_class *prev_class = p->sched_class;
	const bool queued = p->rq_state == 1;
	const bool running = task_is_current(p);
	if (queued)
		rq_dequeue_task(rq, p, 0);
	if (running && p->sched_class->put_prev_task)
		p->sched_class->put_prev_task(rq, p);

	int enqueue_flag = 0;
	if (prio_is_dl(prio)) {
		task_struct *top = rt_mutex_top_waiter_task(&p->pi);
		if (!prio_is_dl(p->normal_prio) ||
		    (top && s64(top->dl.deadline - p->dl.deadline) < 0)) {
			p->dl.dl_boosted = 1;
			p->dl.dl_throttled = 0;
			enqueue_flag = ENQUEUE_REPLENISH;
		} else {
			p->dl.dl_boosted = 0;
		}
		p->sched_class = &deadline_class;
	} else if (prio_is_rt(prio)) {
		if (prio_is_dl(old_prio))
			p->dl.dl_boosted = 0;
		if (old_prio < prio)
			enqueue_flag = ENQUEUE_HEAD;
		p->sched_class = &rt_class;
	} else {
		if (prio_is_dl(old_prio))
			p->dl.dl_boosted = 0;
		if (prio_is_rt(old_prio))
			p->rt.timeout = 0;
		p->sched_class = &fair_class;
	}
	p->prio = prio;
	if (running && p->sched_class->set_curr_task)
		p->sched_class->set_curr_task(rq);
	if (queued)
		rq_enqueue_task(rq, p, enqueue_flag);

	if (prev_class != p->sched_class) {
		if (prev_class->switched_from)
			prev_class->switched_from(rq, p);
		if (p->sched_class->switched_to)
			p->sched_class->switched_to(rq, p);
	} else if (old_prio != prio || prio_is_dl(old_prio)) {
		if (p->sched_class->prio_changed)
			p->sched_class->prio_changed(rq, p, old_prio);
	}
	local_irq_restore(flags);
}

// ---- Reports and counts ----

void
sched_atomic_bug_report(task_struct *p)
{
	if (oops_in_progress)
		return;
	printk(KERN_ERR "BUG: scheduling while atomic: %s/%d/0x%08x\n",
	       task_comm(p),
	       __task_pid_nr_ns(p, PIDTYPE_PID, nullptr),
	       preempt_count());
	modules_list_print();
	dump_stack();
	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
}

u32
rq_nr_running()
{
	return runqueue.nr_running;
}

u64
rq_nr_switches()
{
	irq_guard irqs;
	return runqueue.nr_switches;
}

u32
rq_nr_iowait()
{
	return runqueue.nr_iowait;
}

bool
single_task_running()
{
	return runqueue.nr_running == 1;
}

// ---- Start-up ----

__init void
sched_init_idle_task(task_struct *p)
{
	run_queue *rq = &runqueue;
	irq_guard irqs;
	(void)sched_fork_setup(0, p);
	p->run_state = TASK_RUNNING;
	p->fair.exec_start = sched_clock();
	rq->idle = p;
	rq->curr = p;
	p->rq_state = 1;
	task_ti(p)->preempt_count = 0;
	p->sched_class = &idle_class;
}

__init void
sched_core_init()
{
	run_queue *rq = &runqueue;
	rt_budget_init();
	rq->nr_running = 0;
	rq->calc_load_update = jiffies + LOAD_FREQ;
	rq->calc_load_active = 0;
	fair_queue_init(&rq->fair);
	rt_queue_init(&rq->rt);
	deadline_queue_init(&rq->dl);
	for (unsigned long &load : rq->cpu_load)
		load = 0;
	rq->last_load_update_tick = jiffies;
	rq->nr_iowait = 0;

	task_struct *boot = &init_task;
	if (!boot->static_prio)
		boot->static_prio = boot->prio = boot->normal_prio = DEFAULT_PRIO;
	task_load_weight_set(boot);
	mmgrab(&init_mm);
	boot->mm_in_use = &init_mm;
	sched_init_idle_task(boot);
	loadavg_next_sample_set(jiffies + LOAD_FREQ);
	// During start-up the boot task runs as a normal task, queued in the fair class like
	// any other, so that it can sleep and be woken (the start-up code and the test suites
	// that run in it do). While it sleeps with nothing else to run, the idle class still
	// returns it, and its wait loop spins until the wake-up. It goes back to the idle class
	// when it becomes the idle loop.
	boot->sched_class = &fair_class;
	{
		irq_guard irqs;
		rq_enqueue_task(rq, boot, 0);
		fair_class.set_curr_task(rq);
	}
	scheduler_running = true;
}

void
sched_granularity_init()
{
	fair_tunables_apply();
}

void
sched_boot_task_to_idle(task_struct *p)
{
	run_queue *rq = &runqueue;
	irq_guard irqs;
	if (p->sched_class == &fair_class && p->fair.on_rq) {
		fair_class.dequeue_task(rq, p, 0);
		fair_class.put_prev_task(rq, p);
	}
	p->rq_state = 1;
	p->run_state = TASK_RUNNING;
	p->sched_class = &idle_class;
}

} // namespace kernel
