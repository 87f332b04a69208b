// The scheduler clock across the wraps of the 32-bit jiffies, the load-average arithmetic,
// the per-tick CPU-time charge and the scaling of tick counts to runtimes.
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/sched/preempt.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_clock.h>
#include <kernel/sched/sched_core.h>
#include <kernel/signal/signal_types.h>
#include <kernel/time/jiffies.h>

#include "sched.h"

namespace kernel {

namespace {

constexpr u64 tick_ns = 10000000;

} // namespace

KTEST(sched_clock, counts_ticks_since_boot_across_jiffies_wraps)
{
	struct {
		u64 jiffies64;
		u64 ns;
	} cases[] = {
		{INITIAL_JIFFIES, 0},
		{0xffffffffull, 29999 * tick_ns},
		{0x100000000ull, 30000 * tick_ns},	// the 32-bit jiffies wraps here
		{INITIAL_JIFFIES + 0x100000000ull, 0x100000000ull * tick_ns},	// and 497 days on
	};
	for (auto &c : cases)
		KTEST_EXPECT_EQ(sched_clock_at(c.jiffies64), c.ns);

	// The live clock and the run-queue clock go on across the wrap.
	run_queue probe = {};
	u64 before, after;
	{
		irq_guard irqs;
		const u64 saved = jiffies_64;
		jiffies_64 = 0xfffffffeull;
		before = sched_clock();
		probe.clock = probe.clock_task = rq_sched_clock();
		jiffies_64 = 0x100000003ull;
		after = sched_clock();
		rq_clock_update(&probe);
		jiffies_64 = saved;
	}
	KTEST_EXPECT_EQ(after - before, 5 * tick_ns);
	KTEST_EXPECT_EQ(probe.clock, after);
	KTEST_EXPECT_EQ(probe.clock_task, after);
}

KTEST(sched_loadavg, averages_rise_to_the_active_count_and_decay_to_zero)
{
	unsigned long avg[3] = {0, 0, 0};
	loadavg_sample(avg, 1);
	KTEST_EXPECT_EQ(avg[0], 164ul);
	KTEST_EXPECT_EQ(avg[1], 34ul);
	KTEST_EXPECT_EQ(avg[2], 11ul);
	// Ten minutes of one runnable task: the 1-minute average shows 1.00.
	for (int i = 1; i < 120; i++)
		loadavg_sample(avg, 1);
	KTEST_EXPECT_EQ(avg[0], FIXED_1);
	KTEST_EXPECT(avg[1] < avg[0] && avg[2] < avg[1]);
	// A count that is not positive adds nothing, and the rounding does not stick above 0.
	for (int i = 0; i < 2000; i++)
		loadavg_sample(avg, i & 1 ? 0 : -3);
	KTEST_EXPECT_EQ(avg[0], 0ul);
	KTEST_EXPECT_EQ(avg[2], 0ul);

	unsigned long shown[3];
	loadavg_read(shown, 1, 2);
	for (int i = 0; i < 3; i++)
		KTEST_EXPECT_EQ(shown[i], (avenrun[i] + 1) << 2);
}

KTEST(sched_cputime, each_tick_is_charged_to_its_context)
{
	static task_struct worker, niced;
	worker = {};
	worker.static_prio = 120;
	niced = {};
	niced.static_prio = 125;
	task_struct *idle = runqueue.idle;
	struct {
		task_struct *task;
		int user;
		u32 count;
		u32 iowait;
		cpu_time_slot slot;
		bool system;
	} cases[] = {
		{&worker, 1, HARDIRQ_OFFSET, 0, CPUTIME_USER, false},
		{&niced, 1, HARDIRQ_OFFSET, 0, CPUTIME_NICE, false},
		{&worker, 0, HARDIRQ_OFFSET, 0, CPUTIME_SYSTEM, true},
		{&worker, 0, 2 * HARDIRQ_OFFSET, 0, CPUTIME_IRQ, true},
		{&worker, 0, HARDIRQ_OFFSET | SOFTIRQ_OFFSET, 0, CPUTIME_SOFTIRQ, true},
		{idle, 0, HARDIRQ_OFFSET, 0, CPUTIME_IDLE, false},
		{idle, 0, HARDIRQ_OFFSET, 1, CPUTIME_IOWAIT, false},
		{idle, 0, HARDIRQ_OFFSET | SOFTIRQ_OFFSET, 0, CPUTIME_SOFTIRQ, true},
	};
	for (auto &c : cases) {
		irq_guard irqs;
		const cpu_time_stats before = cpu_time;
		const u64 utime = c.task->utime, stime = c.task->stime;
		const u32 saved_count = preempt_count();
		const u32 saved_iowait = runqueue.nr_iowait;
		runqueue.nr_iowait = c.iowait;
		preempt_count_set(c.count);
		cputime_account_tick(c.task, c.user);
		preempt_count_set(saved_count);
		runqueue.nr_iowait = saved_iowait;
		for (unsigned s = 0; s < NR_CPUTIME_SLOTS; s++)
			KTEST_EXPECT_EQ(cpu_time.slot[s] - before.slot[s], s == c.slot ? 1u : 0u);
		KTEST_EXPECT_EQ(c.task->utime - utime, c.user ? tick_ns : 0);
		KTEST_EXPECT_EQ(c.task->stime - stime, c.system ? tick_ns : 0);
	}
}

KTEST(sched_cputime, scaled_times_follow_the_runtime_and_never_decrease)
{
	struct {
		u64 utime, stime, runtime_ns;
		u64 reported_user, reported_system;	// stored before
		u64 user, system;			// stored after
	} cases[] = {
		{0, 0, 25 * 1000000, 0, 0, 0, 2},	// ran only between ticks: system
		{4, 0, 30 * 1000000, 0, 0, 3, 0},
		{3, 1, 80 * 1000000, 0, 0, 6, 2},
		{3, 1, 50 * 1000000, 5, 5, 5, 5},	// already reported more
		{1, 3, 100 * 1000000, 6, 2, 6, 7},	// each value only rises
		// Tick totals past 32 bits: the share is still a part of the runtime.
		{3ull << 31, 1ull << 31, 40ull * 1000000 << 32, 0, 0, 3ull << 32, 1ull << 32},
		{(1ull << 32) + 4, 1, 10ull * 1000000 << 32, 0, 0, 1ull << 32, 0},
	};
	for (auto &c : cases) {
		u64 user = c.reported_user, system = c.reported_system;
		cputime_scale_to_runtime(c.utime, c.stime, c.runtime_ns, &user, &system);
		KTEST_EXPECT_EQ(user, c.user);
		KTEST_EXPECT_EQ(system, c.system);
	}
}

} // namespace kernel

namespace kernel {

KTEST(sched_cputime, a_group_sums_its_exited_and_live_threads)
{
	// Static: two task records are too big for a kernel stack.
	static signal_state sig;
	static task_struct a, b;
	sig = {};
	a = {};
	b = {};
	list_init(&sig.thread_head);
	sig.dead_utime = 2 * tick_ns;
	sig.dead_stime = 1 * tick_ns;
	sig.dead_runtime = 35 * 1000000;
	a.utime = 3 * tick_ns;
	a.fair.sum_exec_runtime = 40 * 1000000;
	b.stime = 4 * tick_ns;
	b.fair.sum_exec_runtime = 45 * 1000000;
	task_struct *threads[] = {&a, &b};
	for (task_struct *t : threads) {
		t->signal = &sig;
		list_add_tail(&t->group_thread_link, &sig.thread_head);
	}
	task_cputime sum;
	group_cputime_sum(&b, &sum);
	KTEST_EXPECT_EQ(sum.utime, 5 * tick_ns);
	KTEST_EXPECT_EQ(sum.stime, 5 * tick_ns);
	KTEST_EXPECT_EQ(sum.sum_exec_runtime, 120 * 1000000ull);

	// 120 ms is 12 ticks, split 5:5; a later, smaller runtime leaves the report alone.
	u64 user, system;
	group_cputime_scaled(&a, &user, &system);
	KTEST_EXPECT_EQ(user, 6 * tick_ns);
	KTEST_EXPECT_EQ(system, 6 * tick_ns);
	a.fair.sum_exec_runtime = 0;
	group_cputime_scaled(&a, &user, &system);
	KTEST_EXPECT_EQ(user, 6 * tick_ns);
	KTEST_EXPECT_EQ(system, 6 * tick_ns);
}

} // namespace kernel
