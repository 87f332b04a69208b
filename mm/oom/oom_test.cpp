// The killer's rules that need no memory pressure: the score's scale, the scan's verdict on
// each kind of task, and the notifier chain that spares a kill.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/reclaim/oom.h>
#include <kernel/notifier.h>
#include <kernel/sched/ptrace.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal_types.h>
#include <lib/string.h>

#include "oom_internal.h"

namespace kernel {

// Checks the killer's decisions one at a time, without filling memory. Scores are tested as plain
// arithmetic, and scan verdicts on a fabricated task whose records are linked by hand. The last
// test calls the real kill entry point with a notifier that reports freed pages, then searches the
// log for signs of a kill.
KTEST(oom, score_is_scaled_in_64_bits_and_capped)
{
	// For example, 2048 * 1000 / 4096 = 500, while 8193 of 4096 would give 2000 and is capped at
	// 1000. A product with ~0ul overflows an unsigned long, and a total of 0 must yield 0 without
	// dividing.
	struct {
		unsigned long points, total;
		unsigned want;
	} const cases[] = {
		{0, 4096, 0},
		{2048, 4096, 500},
		{4096, 4096, 1000},
		{4097 + 4096, 4096, 1000},	// adjusted above the total
		{~0ul, 4096, 1000},		// a task that asked to go first
		{~0ul, 3, 1000},
		{5, 0, 0},
	};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(oom_points_scaled(c.points, c.total), c.want);
}

namespace {

// A task record the scan can read: its own thread information, no address space yet.
struct fake_task {
	alignas(8) thread_info info{};
	signal_state signal;
	task_struct leader;
	task_struct task;
	mm_struct mm;

	fake_task()
	{
		memset(&task, 0, sizeof task);
		memset(&leader, 0, sizeof leader);
		memset(&signal, 0, sizeof signal);
		// Links the task to the record that holds its thread flags, so a case can set them through
		// info.
		task.kernel_stack = &info;
		info.task = &task;
		task.tgid_nr = task.pid_nr = 500;
		task.signal = &signal;
		task.leader = &leader;
	}
};

} // namespace

KTEST(oom, scan_verdicts)
{
	// Verdicts are compared as integers, so this order must match the values oom_scan_task
	// returns.
	enum { score, skip, abort, select };
	struct {
		const char *what;
		u32 pid, task_flags, thread_flags, oom_flags, leader_trace;
		bool has_mm, force;
		int want;
	} const cases[] = {
		{"a plain user task", 500, 0, 0, 0, 0, true, false, score},
		{"process 1", 1, 0, 0, 0, 0, true, false, skip},
		{"a kernel thread", 500, TF_KTHREAD, 0, 0, 0, true, false, skip},
		{"a dying victim", 500, 0, thread_flag::memory_victim, 0, 0, true, false, abort},
		{"a dying victim, forced", 500, 0, thread_flag::memory_victim, 0, 0, true, true,
		 score},
		{"no address space", 500, 0, 0, 0, 0, false, false, skip},
		{"the origin", 500, 0, 0, 1, 0, true, false, select},
		{"exiting", 500, TF_EXITING, 0, 0, 0, true, false, abort},
		{"exiting, forced", 500, TF_EXITING, 0, 0, 0, true, true, score},
		{"exiting, held at exit by a tracer", 500, TF_EXITING, 0, 0,
		 1u << (PT_OPT_FLAG_SHIFT + PTRACE_EVENT_EXIT), true, false, score},
	};
	for (const auto &c : cases) {
		fake_task f;
		// Only the thread group id varies; pid_nr stays 500, so the process 1 case rests on
		// tgid_nr.
		f.task.tgid_nr = c.pid;
		f.task.task_flags = c.task_flags;
		f.info.flags = c.thread_flags;
		f.signal.oom_flags = c.oom_flags;
		f.leader.trace_flags = c.leader_trace;
		f.task.mm = c.has_mm ? &f.mm : nullptr;
		const int got = int(oom_scan_task(&f.task, c.force));
		if (got != c.want)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: verdict %d, not %d", c.what,
				   got, c.want);
	}
}

KTEST(oom, kernel_threads_have_no_badness)
{
	KTEST_EXPECT_EQ(oom_task_badness(&init_task, oom_total_pages()), 0ul);
	// Holds only while the tests themselves run in a task that scores 0.
	KTEST_EXPECT_EQ(oom_task_badness(get_current(), oom_total_pages()), 0ul);
}

namespace {

unsigned notified;

int
frees_pages(notifier_block *, unsigned long event, void *data)
{
	notified++;
	// The count is added through data, and a nonzero total is what spares the kill.
	if (event == 0)
		*static_cast<unsigned long *>(data) += 3;
	return NOTIFY_OK;
}

} // namespace

KTEST(oom, a_notifier_that_frees_pages_spares_the_kill)
{
	notifier_block nb = {frees_pages, nullptr, 0};
	KTEST_EXPECT_EQ(register_oom_notifier(&nb), 0);
	// Taken before the call so that older reports in the log don't count.
	const u32 mark = ktest_log_mark();
	notified = 0;
	oom_select_and_kill(node_zonelist(), GFP_KERNEL, 0, nullptr, false);
	KTEST_EXPECT_EQ(notified, 1u);
	KTEST_EXPECT(!ktest_logged_since(mark, "invoked oom-killer"));
	KTEST_EXPECT(!ktest_logged_since(mark, "Kill process"));
	// nb lives on this stack, so it must leave the chain before the test returns; the second
	// removal proves that it has.
	KTEST_EXPECT_EQ(unregister_oom_notifier(&nb), 0);
	KTEST_EXPECT_EQ(unregister_oom_notifier(&nb), -ENOENT);
}

} // namespace kernel
