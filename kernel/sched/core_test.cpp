// The scheduler core from the outside: sleeping and waking the running task, the signal
// and preempt-active rules of the switch, the address space a kernel thread borrows, fork
// set-up, nice values and yield_to.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/preempt.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/time/jiffies.h>
#include <ktest/test_thread.h>

#include "sched.h"

namespace kernel {

namespace {

// Drives the live run queue with the running test task as the subject and reads the results from
// task fields and run-queue counters. Where a second task is needed, a test thread is created and
// started; starting only queues it, and it gets the processor once the test task schedules or
// finishes it. Fork set-up is instead called on static child records that are never queued. Signal
// bits, run state and normal prio changed on the running task are put back before the test goes
// on.
constexpr u32 sigkill_bit = 1u << (9 - 1);
// Signal n sits at bit n - 1 of the first pending word: 9 gives 0x100 and 16 gives 0x8000. A
// killable sleep ends only for the former.
constexpr u32 sigusr1_bit = 1u << (16 - 1);

// Sleeps in state through one schedule with the given signal situation, with a helper
// thread runnable that records whether the switch took the sleeper off the run queue and
// then wakes it.
struct sleep_outcome {
	bool dequeued;
	long state_after;
	int woken;
};

struct sleep_helper {
	task_struct *sleeper;
	// Set last by the helper, so once it reads true the two results below are final.
	volatile bool ran;
	int sleeper_rq_state;
	int woken;
};

void
sleep_helper_run(void *arg)
{
	auto *h = static_cast<sleep_helper *>(arg);
	// Must be read before the wake-up, which queues a dequeued sleeper again and sets its rq_state
	// back to 1.
	h->sleeper_rq_state = h->sleeper->rq_state;
	h->woken = wake_up_process(h->sleeper);
	h->ran = true;
}

sleep_outcome
sleep_once(long state, bool sigpending_flag, u32 pending_bits, bool preempt_active)
{
	task_struct *self = get_current();
	thread_info *ti = task_ti(self);
	// The recorded rq_state starts at 1, still queued, so a helper that has not run cannot pass
	// for proof of a dequeue.
	sleep_helper h = {self, false, 1, 0};
	test_thread *t = test_thread_create(sleep_helper_run, &h, 0);
	if (!t)
		return {false, -1, -1};
	test_thread_start(t);

	const u32 saved_pending = self->pending.signal.sig[0];
	if (sigpending_flag)
		ti->flags |= thread_flag::sigpending;
	self->pending.signal.sig[0] |= pending_bits;
	if (preempt_active)
		preempt_count_add(PREEMPT_ACTIVE);
	// The state is set last: any schedule between this line and the intended one would already
	// take the sleep.
	set_current_state(state);
	schedule();
	if (preempt_active)
		preempt_count_sub(PREEMPT_ACTIVE);
	const long state_after = self->run_state;
	ti->flags &= ~thread_flag::sigpending;
	self->pending.signal.sig[0] = saved_pending;
	// After a preempt-active pass the sleeping state can still be set. Left in place, it would let
	// the next schedule dequeue this task with nobody due to wake it.
	__set_current_state(TASK_RUNNING);
	// Sampled before the finish, because a helper that has not run yet may run there, too late to
	// tell anything about the sleep.
	const bool ran_first = h.ran;
	test_thread_finish(t);
	// A dequeued sleeper cannot come back before the helper woke it.
	return {ran_first && h.sleeper_rq_state == 0, state_after, ran_first ? h.woken : 1};
}

} // namespace

KTEST(sched_core, signals_and_preempt_active_decide_whether_schedule_dequeues)
{
	// The pending bits matter only for killable sleeps: with the flag set, 0x8000 misses the
	// SIGKILL mask 0x100 and the task is dequeued, while an interruptible sleep ends on the flag
	// alone. Preempt-active skips the dequeue step whatever the state.
	struct {
		long state;
		bool flag;
		u32 pending;
		bool preempt_active;
		bool dequeued;
	} cases[] = {
		{TASK_INTERRUPTIBLE, true, sigusr1_bit, false, false},
		{TASK_INTERRUPTIBLE, false, 0, false, true},
		{TASK_KILLABLE, true, sigkill_bit, false, false},
		{TASK_KILLABLE, true, sigusr1_bit, false, true},
		{TASK_UNINTERRUPTIBLE, true, sigkill_bit, false, true},
		{TASK_UNINTERRUPTIBLE, false, 0, true, false},
		{TASK_INTERRUPTIBLE, false, 0, true, false},
	};
	for (auto &c : cases) {
		const sleep_outcome out = sleep_once(c.state, c.flag, c.pending, c.preempt_active);
		KTEST_EXPECT_EQ(out.dequeued, c.dequeued);
		if (out.dequeued)
			KTEST_EXPECT_EQ(out.woken, 1);
		// A sleep that a signal ends leaves the task running; preempt-active keeps the
		// state for the caller's own loop.
		if (!c.dequeued && !c.preempt_active)
			KTEST_EXPECT_EQ(out.state_after, TASK_RUNNING);
	}
}

KTEST(sched_core, waking_a_queued_task_only_sets_it_running)
{
	task_struct *self = get_current();
	// No interrupt may wake anyone else while the counts are compared.
	irq_guard irqs;
	const u32 running = rq_nr_running();

	// Without a schedule the task stays queued with rq_state 1, which is the window between
	// setting the state and reaching the switch.
	set_current_state(TASK_UNINTERRUPTIBLE);
	KTEST_EXPECT_EQ(wake_up_state(self, TASK_INTERRUPTIBLE), 0);
	KTEST_EXPECT_EQ(self->run_state, TASK_UNINTERRUPTIBLE);

	KTEST_EXPECT_EQ(wake_up_process(self), 1);
	KTEST_EXPECT_EQ(self->run_state, TASK_RUNNING);
	KTEST_EXPECT_EQ(self->rq_state, 1);
	KTEST_EXPECT_EQ(rq_nr_running(), running);
	// TASK_RUNNING is 0 and so matches no wake mask: a second wake-up reports 0.
	KTEST_EXPECT_EQ(wake_up_process(self), 0);
}

namespace {

struct borrow_record {
	task_struct *boot;
	mm_struct *seen_in_use;
	mm_struct *boot_in_use_meanwhile;
	u64 vruntime_before_sleep;
};

void
borrow_probe(void *arg)
{
	auto *r = static_cast<borrow_record *>(arg);
	r->seen_in_use = get_current()->mm_in_use;
	r->boot_in_use_meanwhile = r->boot->mm_in_use;
}

} // namespace

KTEST(sched_core, kernel_thread_borrows_the_loaded_address_space)
{
	task_struct *self = get_current();
	// Only a task without its own mm gives up mm_in_use when switched out, so the null check below
	// would fail for a user task.
	if (self->mm) {
		ktest_fail(ktest_self, __FILE__, __LINE__, "test needs a kernel thread");
		return;
	}
	mm_struct *loaded = self->mm_in_use;
	const int count = atomic_read(&loaded->mm_count);
	borrow_record r = {self, nullptr, nullptr, 0};
	test_thread *t = test_thread_create(borrow_probe, &r, 0);
	KTEST_ASSERT(t);
	const u64 switches = rq_nr_switches();
	test_thread_start(t);
	test_thread_finish(t);
	KTEST_EXPECT_EQ(r.seen_in_use, loaded);
	KTEST_EXPECT(r.boot_in_use_meanwhile == nullptr);
	KTEST_EXPECT_EQ(self->mm_in_use, loaded);
	// Each switch between kernel threads takes a reference for the incoming task and drops the
	// outgoing one's in schedule_finish_switch, so the count goes n, n + 1, n.
	KTEST_EXPECT_EQ(atomic_read(&loaded->mm_count), count);
	// One switch to the probe and one back; other threads may add more.
	KTEST_EXPECT(rq_nr_switches() >= switches + 2);
}

KTEST(sched_core, fork_setup_resets_priority_and_refuses_deadline_parents)
{
	task_struct *self = get_current();
	struct {
		int static_prio;
		u32 policy;
		bool reset_on_fork;
		int parent_normal_prio;
		int result;
		int child_static_prio;
		u32 child_policy;
	} cases[] = {
		{115, SCHED_NORMAL, true, 115, 0, 120, SCHED_NORMAL},
		{125, SCHED_NORMAL, true, 125, 0, 125, SCHED_NORMAL},
		{115, SCHED_NORMAL, false, 115, 0, 115, SCHED_NORMAL},
		{120, SCHED_FIFO, true, 120, 0, 120, SCHED_NORMAL},
		{120, SCHED_DEADLINE, false, -1, -EAGAIN, 120, SCHED_DEADLINE},
	};
	const int saved_normal = self->normal_prio;
	for (auto &c : cases) {
		static task_struct child;
		// The static record survives from case to case, so it is cleared each time.
		child = {};
		child.static_prio = child.normal_prio = c.static_prio;
		child.policy = c.policy;
		child.rt_priority = c.policy == SCHED_FIFO ? 10 : 0;
		child.sched_reset_on_fork = c.reset_on_fork;
		task_load_weight_set(&child);
		// sched_fork_setup takes the child's prio from the running task's normal_prio, so that is
		// what stands in for the parent. With -1 it returns -EAGAIN before choosing a class, which
		// is why class and weight are checked only on success.
		self->normal_prio = c.parent_normal_prio;
		KTEST_EXPECT_EQ(sched_fork_setup(0, &child), c.result);
		self->normal_prio = saved_normal;
		KTEST_EXPECT_EQ(child.static_prio, c.child_static_prio);
		KTEST_EXPECT_EQ(child.policy, c.child_policy);
		KTEST_EXPECT(!child.sched_reset_on_fork);
		KTEST_EXPECT_EQ(child.rq_state, 0);
		if (!c.result) {
			KTEST_EXPECT(child.sched_class == &fair_class);
			KTEST_EXPECT_EQ(child.fair.weight, prio_to_weight[c.child_static_prio - 100]);
		}
	}
}

KTEST(sched_core, fork_setup_gives_a_real_time_child_its_own_budget)
{
	// The record as fork copies it from a round-robin parent that ran 50 ticks without
	// sleeping and has one tick of its slice left.
	task_struct *self = get_current();
	static task_struct child;
	child = {};
	child.static_prio = 120;
	child.policy = SCHED_RR;
	child.rt_priority = 10;
	child.normal_prio = MAX_RT_PRIO - 1 - 10;
	child.rt.timeout = 50;
	child.rt.watchdog_stamp = jiffies;
	child.rt.time_slice = 1;
	task_load_weight_set(&child);
	const int saved_normal = self->normal_prio;
	self->normal_prio = child.normal_prio;
	KTEST_EXPECT_EQ(sched_fork_setup(0, &child), 0);
	self->normal_prio = saved_normal;
	KTEST_EXPECT(child.sched_class == &rt_class);
	KTEST_EXPECT_EQ(child.rt.timeout, 0u);
	KTEST_EXPECT_EQ(child.rt.time_slice, u32(sched_rr_timeslice));
}

KTEST(sched_core, set_user_nice_ignores_the_same_and_out_of_range_values)
{
	test_thread *t = test_thread_create([](void *) {}, nullptr, 0);
	KTEST_ASSERT(t);
	task_struct *p = &t->task;
	// 0 is the thread's present nice value; 20 and -21 lie just outside the range -20 to 19.
	const long ignored[] = {0, 20, -21};
	for (long nice : ignored) {
		set_user_nice(p, nice);
		KTEST_EXPECT_EQ(p->static_prio, 120);
		KTEST_EXPECT_EQ(p->fair.weight, 1024u);
	}
	// Static prio becomes 120 + 5 = 125, weight index 25, and prio follows because the thread is
	// not real-time.
	set_user_nice(p, 5);
	KTEST_EXPECT_EQ(task_nice(p), 5);
	KTEST_EXPECT_EQ(p->fair.weight, 335u);
	KTEST_EXPECT_EQ(p->prio, 125);
	KTEST_EXPECT_EQ(task_user_prio(p), 25);
	test_thread_start(t);
	test_thread_finish(t);
}

KTEST(sched_core, yield_to_refuses_other_classes_and_a_lone_task)
{
	task_struct *self = get_current();
	if (single_task_running())
		KTEST_EXPECT_EQ(yield_to(self, false), -ESRCH);

	test_thread *t = test_thread_create([](void *) {}, nullptr, 0);
	KTEST_ASSERT(t);
	{
		// With interrupts off and no schedule call, the started thread stays queued and nothing
		// acts on it while its class is swapped. The real class must be back before either can
		// happen, or the idle class would be asked to handle a fair task.
		irq_guard irqs;
		const u32 running = rq_nr_running();
		test_thread_start(t);
		KTEST_EXPECT_EQ(rq_nr_running(), running + 1);
		const scheduling_class *own = t->task.sched_class;
		t->task.sched_class = &idle_class;
		KTEST_EXPECT_EQ(yield_to(&t->task, false), 0);
		t->task.sched_class = own;
	}
	// The queued thread makes at least two runnable tasks, so this gets past the -ESRCH check and
	// is refused because the target is the current task.
	KTEST_EXPECT_EQ(yield_to(self, false), 0);
	KTEST_EXPECT_EQ(yield_to(&t->task, false), 1);
	test_thread_finish(t);
}

} // namespace kernel
