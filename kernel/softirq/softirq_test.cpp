// Softirqs and tasklets from the outside: the order in which pending work runs, the pass
// bound that leaves a self-raising softirq to ksoftirqd, running on bottom-half enable and on
// hard-interrupt exit but not inside either, the message for a handler that leaves
// preempt_count changed, and the tasklet rules (once per scheduling, disabled ones wait,
// kill). The cases borrow the SCHED softirq, which nothing raises on one processor.
#include <kernel/irq/bottom_half.h>
#include <kernel/irq/interrupt.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/irq/tasklet.h>
#include <kernel/irq/tasklet_hrtimer.h>
#include <kernel/ktest.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/preempt.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/ktime.h>
#include <kernel/time/timer.h>
#include <uapi/time.h>
#include <ktest/ktest_masked_irqs.h>

namespace kernel {

namespace {

constexpr unsigned test_nr = SCHED_SOFTIRQ;

char trace[16];
unsigned trace_len;
unsigned test_runs;

void
trace_add(char c)
{
	if (trace_len < sizeof trace - 1)
		trace[trace_len++] = c;
	trace[trace_len] = 0;
}

void
trace_reset()
{
	trace_len = 0;
	trace[0] = 0;
	test_runs = 0;
}

void
trace_tasklet(unsigned long c)
{
	trace_add(char(c));
}

void
trace_softirq(softirq_action *)
{
	test_runs++;
	trace_add('S');
}

void
reraise_softirq(softirq_action *)
{
	test_runs++;
	softirq_raise(test_nr);
}

void
unbalanced_softirq(softirq_action *)
{
	test_runs++;
	preempt_count_add(1);
}

// Raises itself until its 15th run, notes where its last run happened and wakes the case
// waiting for that run.
task_struct *last_run_in;
task_struct *fifteenth_run_waiter;

void
reraise_fifteen_softirq(softirq_action *)
{
	last_run_in = get_current();
	if (++test_runs < 15)
		softirq_raise(test_nr);
	else if (fifteenth_run_waiter)
		wake_up_process(fifteenth_run_waiter);
}

// Gives way until the fifteenth run. Sleeping, not yielding: the fair scheduler may keep a
// yielding task on the processor when it placed it well behind ksoftirqd, and no tick comes
// while the case masks the interrupt lines.
void
sleep_until_the_fifteenth_run()
{
	fifteenth_run_waiter = get_current();
	{
		irq_guard off;
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (test_runs >= 15)
			set_current_state(TASK_RUNNING);
	}
	if (test_runs < 15)
		schedule();
	set_current_state(TASK_RUNNING);
	fifteenth_run_waiter = nullptr;
}

// Runs whatever is pending now, so that a case starts from nothing pending.
void
settle()
{
	softirq_run_pending();
}

// A disable and enable of their own, for a caller that holds bottom halves off already.
void
nested_bh_pair()
{
	local_bh_disable();
	local_bh_enable();
}

} // namespace

KTEST(softirq, pending_work_runs_lowest_number_first_when_bottom_halves_come_back)
{
	ktest_masked_irqs_on irqs_on;
	trace_reset();
	softirq_set_handler(test_nr, trace_softirq);
	tasklet hi, normal;
	tasklet_init(&hi, trace_tasklet, 'H');
	tasklet_init(&normal, trace_tasklet, 'N');

	local_bh_disable();
	softirq_raise(test_nr);
	tasklet_schedule(&normal);
	tasklet_hi_schedule(&hi);
	KTEST_EXPECT_STREQ(trace, "");
	KTEST_EXPECT_EQ(softirq_pending() & (1u << test_nr), 1u << test_nr);
	// A nested pair: its enable leaves the work for the outer one.
	nested_bh_pair();
	KTEST_EXPECT_STREQ(trace, "");
	KTEST_EXPECT_EQ(preempt_count() & SOFTIRQ_MASK, u32(SOFTIRQ_DISABLE_OFFSET));
	local_bh_enable();

	// HI (0), then TASKLET (6), then the test softirq (7).
	KTEST_EXPECT_STREQ(trace, "HNS");
	KTEST_EXPECT_EQ(softirq_pending() & (1u << test_nr), 0u);
	KTEST_EXPECT_EQ(preempt_count() & SOFTIRQ_MASK, 0u);
	softirq_set_handler(test_nr, nullptr);
}

KTEST(softirq, a_softirq_that_keeps_raising_itself_is_left_to_ksoftirqd_after_ten_passes)
{
	ktest_masked_irqs_on irqs_on;
	settle();
	trace_reset();
	softirq_set_handler(test_nr, reraise_softirq);
	// A reschedule request ends the loop early: none may stand, and the raise must not
	// wake ksoftirqd (which would make one).
	(void)_cond_resched();
	unsigned long start = jiffies;
	local_irq_disable();
	softirq_mark_pending(test_nr);
	local_irq_enable();
	softirq_run_pending();
	// Ten passes, fewer only when a tick came and the 2 ms ran out first.
	if (jiffies == start)
		KTEST_EXPECT_EQ(test_runs, 10u);
	else
		KTEST_EXPECT(test_runs >= 1 && test_runs <= 10);
	KTEST_EXPECT_EQ(softirq_pending() & (1u << test_nr), 1u << test_nr);

	// What ksoftirqd would do with it.
	softirq_set_handler(test_nr, trace_softirq);
	KTEST_EXPECT(ksoftirqd_has_work(0));
	ksoftirqd_work(0);
	KTEST_EXPECT_EQ(softirq_pending() & (1u << test_nr), 0u);
	softirq_set_handler(test_nr, nullptr);
}

// Fifteen runs wanted: the interrupted task's loop stops after ten passes and the rest is
// done by ksoftirqd in its own thread once the task gives way.
KTEST(softirq, the_work_left_after_ten_passes_runs_in_ksoftirqd)
{
	ktest_masked_irqs_on irqs_on;
	settle();
	trace_reset();
	softirq_set_handler(test_nr, reraise_fifteen_softirq);
	(void)_cond_resched();
	last_run_in = nullptr;
	local_irq_disable();
	softirq_mark_pending(test_nr);
	local_irq_enable();
	softirq_run_pending();
	KTEST_EXPECT(test_runs <= 10);
	KTEST_EXPECT(last_run_in == get_current());
	KTEST_EXPECT(ksoftirqd_task != nullptr);
	sleep_until_the_fifteenth_run();
	KTEST_EXPECT_EQ(test_runs, 15u);
	KTEST_EXPECT(last_run_in == ksoftirqd_task);
	KTEST_EXPECT_EQ(softirq_pending() & (1u << test_nr), 0u);
	softirq_set_handler(test_nr, nullptr);
}

// With "threadirqs" the interrupt exit leaves pending work to ksoftirqd.
KTEST(softirq, with_threaded_interrupts_the_exit_leaves_the_work_to_ksoftirqd)
{
	ktest_masked_irqs_on irqs_on;
	settle();
	trace_reset();
	last_run_in = nullptr;
	softirq_set_handler(test_nr, reraise_fifteen_softirq);
	test_runs = 14;		// one run wanted
	const bool saved = force_threads;
	force_threads = true;
	{
		irq_guard off;
		hardirq_enter();
		softirq_raise_irqoff(test_nr);
		hardirq_exit();
	}
	force_threads = saved;
	KTEST_EXPECT_EQ(test_runs, 14u);
	sleep_until_the_fifteenth_run();
	KTEST_EXPECT_EQ(test_runs, 15u);
	KTEST_EXPECT(last_run_in == ksoftirqd_task);
	softirq_set_handler(test_nr, nullptr);
}

KTEST(softirq, interrupt_exit_runs_pending_work_only_when_leaving_the_outermost_interrupt)
{
	ktest_masked_irqs_on irqs_on;
	settle();
	trace_reset();
	softirq_set_handler(test_nr, trace_softirq);
	u32 flags = local_irq_save();
	u32 count = preempt_count();

	hardirq_enter();
	hardirq_enter();
	KTEST_EXPECT_EQ(preempt_count() - count, 2u * HARDIRQ_OFFSET);
	softirq_raise_irqoff(test_nr);
	hardirq_exit();
	KTEST_EXPECT_EQ(test_runs, 0u);
	hardirq_exit();
	KTEST_EXPECT_EQ(test_runs, 1u);
	KTEST_EXPECT_EQ(preempt_count(), count);
	KTEST_EXPECT(irqs_disabled());

	// Bottom halves enabled without running leave the work pending.
	local_bh_disable();
	softirq_raise_irqoff(test_nr);
	_local_bh_enable();
	KTEST_EXPECT_EQ(test_runs, 1u);
	softirq_run_pending();
	KTEST_EXPECT_EQ(test_runs, 2u);

	local_irq_restore(flags);
	softirq_set_handler(test_nr, nullptr);
}

KTEST(softirq, a_handler_that_leaves_preempt_count_changed_is_reported_and_undone)
{
	ktest_masked_irqs_on irqs_on;
	settle();
	trace_reset();
	softirq_set_handler(test_nr, unbalanced_softirq);
	u32 count = preempt_count();
	u32 mark = ktest_log_mark();
	softirq_raise(test_nr);
	softirq_run_pending();
	KTEST_EXPECT_EQ(test_runs, 1u);
	KTEST_EXPECT_EQ(preempt_count(), count);
	KTEST_EXPECT(ktest_logged_since(mark, "softirq: huh, entered softirq 7 SCHED "));
	softirq_set_handler(test_nr, nullptr);
}

namespace {

tasklet self_tasklet;
unsigned self_runs;

void
reschedule_self(unsigned long)
{
	if (++self_runs == 1)
		tasklet_schedule(&self_tasklet);
}

} // namespace

KTEST(softirq, a_tasklet_runs_once_per_scheduling_and_may_schedule_itself_again)
{
	ktest_masked_irqs_on irqs_on;
	settle();
	trace_reset();
	tasklet t;
	tasklet_init(&t, trace_tasklet, 'T');
	local_bh_disable();
	tasklet_schedule(&t);
	tasklet_schedule(&t);
	local_bh_enable();
	KTEST_EXPECT_STREQ(trace, "T");
	KTEST_EXPECT_EQ(t.state, 0ul);

	// Rescheduled from its own function: the next pass of the same loop runs it again. The
	// loop stops early on a reschedule request, so none may be left standing (a scheduling
	// from process context wakes ksoftirqd, which makes one).
	self_runs = 0;
	tasklet_init(&self_tasklet, reschedule_self, 0);
	(void)_cond_resched();
	local_bh_disable();
	tasklet_schedule(&self_tasklet);
	local_bh_enable();
	KTEST_EXPECT_EQ(self_runs, 2u);
}

KTEST(softirq, a_disabled_tasklet_stays_scheduled_until_it_is_enabled)
{
	ktest_masked_irqs_on irqs_on;
	settle();
	trace_reset();
	tasklet t;
	tasklet_init(&t, trace_tasklet, 'D');
	tasklet_disable(&t);
	tasklet_schedule(&t);
	// Every pass puts it back and marks TASKLET pending again; the loop then gives up.
	settle();
	KTEST_EXPECT_STREQ(trace, "");
	KTEST_EXPECT(t.state & (1ul << TASKLET_STATE_SCHED));
	tasklet_enable(&t);
	settle();
	KTEST_EXPECT_STREQ(trace, "D");
	KTEST_EXPECT_EQ(t.state, 0ul);
}

KTEST(softirq, tasklet_kill_leaves_the_tasklet_neither_scheduled_nor_queued)
{
	ktest_masked_irqs_on irqs_on;
	settle();
	trace_reset();
	tasklet t;
	tasklet_init(&t, trace_tasklet, 'K');
	tasklet_kill(&t);
	KTEST_EXPECT_EQ(t.state, 0ul);
	KTEST_EXPECT_STREQ(trace, "");

	// A scheduled one has run by the time kill returns, and can be scheduled again.
	local_bh_disable();
	tasklet_schedule(&t);
	local_bh_enable();
	tasklet_schedule(&t);
	tasklet_kill(&t);
	KTEST_EXPECT_EQ(t.state, 0ul);
	KTEST_EXPECT_STREQ(trace, "KK");

	// From interrupt context nothing could run it: the notice, and no endless wait.
	u32 mark = ktest_log_mark();
	local_bh_disable();
	tasklet_schedule(&t);
	tasklet_kill(&t);
	KTEST_EXPECT(ktest_logged_since(mark, "softirq: Attempt to kill tasklet from interrupt"));
	local_bh_enable();
	KTEST_EXPECT_STREQ(trace, "KKK");
}

namespace {

struct tasklet_timer_run {
	tasklet_hrtimer tt;
	int runs;
	bool outside_hard_interrupt;	// every run served softirqs, not the interrupt
};

tasklet_timer_run tasklet_timer;

// Runs three times, 2 ms apart, then stops.
hrtimer_restart
tasklet_timer_fn(hrtimer *timer)
{
	const u32 count = preempt_count();
	if ((count & HARDIRQ_MASK) || !(count & SOFTIRQ_OFFSET))
		tasklet_timer.outside_hard_interrupt = false;
	if (++tasklet_timer.runs == 3)
		return HRTIMER_NORESTART;
	hrtimer_set_expires_range_ns(timer, hrtimer_get_softexpires(timer) + 2000000,
				     0);
	return HRTIMER_RESTART;
}

} // namespace

KTEST(softirq, a_tasklet_timer_runs_its_function_from_the_tasklet_and_restarts_it)
{
	tasklet_timer = {};
	tasklet_timer.outside_hard_interrupt = true;
	tasklet_hrtimer_init(&tasklet_timer.tt, tasklet_timer_fn, CLOCK_MONOTONIC,
			     HRTIMER_MODE_REL);
	(void)tasklet_hrtimer_start(&tasklet_timer.tt, ktime_t(1000000), HRTIMER_MODE_REL);
	for (int i = 0; i < 20 && tasklet_timer.runs < 3; i++)
		msleep(10);
	KTEST_EXPECT_EQ(tasklet_timer.runs, 3);
	KTEST_EXPECT(tasklet_timer.outside_hard_interrupt);
	msleep(10);
	KTEST_EXPECT_EQ(tasklet_timer.runs, 3);	// the no-restart answer stopped it
	tasklet_hrtimer_cancel(&tasklet_timer.tt);
}

} // namespace kernel
