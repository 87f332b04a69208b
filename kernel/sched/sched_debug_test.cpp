// The system-request view of the scheduler: the task dump's line for each state, and the
// reset that moves user tasks out of the real-time and deadline policies.
#include <kernel/ktest.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_policy.h>
#include <ktest/test_thread.h>

#include "sched.h"
#include "sched_policy_internal.h"

namespace kernel {

namespace {

void
nothing(void *)
{
}

// Lists a bare thread as a process of its own, as the dump and the reset walk them.
void
task_list_add(task_struct *p)
{
	list_init(&p->thread_link);
	list_add_tail(&p->all_tasks_link, &init_task.all_tasks_link);
}

} // namespace

KTEST(sched_debug, the_dump_line_names_the_state_by_its_letter)
{
	test_thread *t = test_thread_create(nothing, nullptr, 0);
	KTEST_ASSERT(t != nullptr);
	const struct {
		long state;
		const char *line;
	} cases[] = {
		{TASK_RUNNING, "sched_test      R running      0     0      0 0x00000000"},
		{TASK_INTERRUPTIBLE, "sched_test      S "},
		{TASK_KILLABLE, "sched_test      D "},	// the lowest bit decides
		{TASK_TRACED, "sched_test      t "},
		{TASK_PARKED, "sched_test      P "},
		{1024, "sched_test      ? "},
	};
	// Kept off the console: the lines (with their call traces) only go to the log.
	const int saved_loglevel = console_loglevel;
	console_loglevel = 1;
	for (const auto &c : cases) {
		t->task.run_state = c.state;
		const u32 mark = ktest_log_mark();
		sched_show_one_task(&t->task);
		if (!ktest_logged_since(mark, c.line))
			ktest_fail(ktest_self, __FILE__, __LINE__, "no \"%s\"", c.line);
	}
	t->task.run_state = TASK_RUNNING;
	const u32 mark = ktest_log_mark();
	sched_show_tasks(TASK_UNINTERRUPTIBLE);
	console_loglevel = saved_loglevel;
	KTEST_EXPECT(ktest_logged_since(mark, "  task                PC stack   pid father"));
	test_thread_start(t);
	test_thread_finish(t);
}

KTEST(sched_debug, the_reset_moves_user_tasks_to_the_normal_policy)
{
	test_thread *rt = test_thread_create(nothing, nullptr, 0);
	test_thread *dl = test_thread_create(nothing, nullptr, 0);
	test_thread *niced = test_thread_create(nothing, nullptr, -5);
	test_thread *kthread = test_thread_create(nothing, nullptr, 0);
	KTEST_ASSERT(rt && dl && niced && kthread);
	const u64 total_bw = runqueue.dl.capacity.total_bw;
	sched_param fifo = {30};
	KTEST_EXPECT_EQ(sched_setscheduler_kernel(&rt->task, int(SCHED_FIFO), &fifo), 0);
	KTEST_EXPECT_EQ(sched_setscheduler_kernel(&kthread->task, int(SCHED_FIFO), &fifo), 0);
	sched_attr reservation = {};
	reservation.sched_policy = SCHED_DEADLINE;
	reservation.sched_runtime = 10000000;
	reservation.sched_deadline = 100000000;
	KTEST_EXPECT_EQ(sched_policy_change(&dl->task, &reservation, false), 0);
	test_thread *const all[] = {rt, dl, niced, kthread};
	for (test_thread *t : all) {
		if (t != kthread)
			t->task.task_flags &= ~TF_KTHREAD;
		task_list_add(&t->task);
	}

	sched_reset_rt_tasks();

	KTEST_EXPECT(rt->task.policy == SCHED_NORMAL && rt->task.prio == 120 &&
		     rt->task.sched_class == &fair_class);
	KTEST_EXPECT(dl->task.policy == SCHED_NORMAL && dl->task.sched_class == &fair_class);
	KTEST_EXPECT_EQ(runqueue.dl.capacity.total_bw, total_bw);
	KTEST_EXPECT_EQ(task_nice(&niced->task), 0);
	KTEST_EXPECT(kthread->task.policy == SCHED_FIFO);	// kernel threads keep theirs

	sched_attr normal = {};
	KTEST_EXPECT_EQ(sched_policy_change(&kthread->task, &normal, false), 0);
	for (test_thread *t : all) {
		list_del_init(&t->task.all_tasks_link);
		test_thread_start(t);
		test_thread_finish(t);
	}
}

} // namespace kernel
