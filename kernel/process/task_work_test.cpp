// Task work on the test task: queueing order, removal, the notify flag, and the refusal
// after an exiting task has run its last work.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_work.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>

namespace kernel {

namespace {

char order[8];
int ran;

void note_a(task_work *) { order[ran++] = 'A'; }
void note_b(task_work *) { order[ran++] = 'B'; }
void note_c(task_work *) { order[ran++] = 'C'; }

task_work late;
void
queue_late(task_work *)
{
	order[ran++] = 'Q';
	init_task_work(&late, note_c);
	(void)task_work_queue(get_current(), &late, false);
}

} // namespace

KTEST(task_work, runs_in_queue_order_and_refuses_after_exit)
{
	task_struct *self = get_current();
	task_work a, b, q, removed;
	init_task_work(&a, note_a);
	init_task_work(&b, note_b);
	init_task_work(&q, queue_late);
	init_task_work(&removed, note_c);
	ran = 0;
	KTEST_EXPECT_EQ(task_work_queue(self, &a, false), 0);
	KTEST_EXPECT_EQ(task_work_queue(self, &removed, false), 0);
	KTEST_EXPECT_EQ(task_work_queue(self, &q, false), 0);
	KTEST_EXPECT_EQ(task_work_queue(self, &b, true), 0);
	thread_info *ti = static_cast<thread_info *>(self->kernel_stack);
	KTEST_EXPECT(ti->flags & thread_flag::notify_resume);
	ti->flags &= ~thread_flag::notify_resume;
	KTEST_EXPECT(task_work_remove(self, note_c) == &removed);
	KTEST_EXPECT(!task_work_remove(self, note_c));
	task_work_execute();
	order[ran] = 0;
	KTEST_EXPECT_STREQ(order, "AQBC");	// work queued by a callback runs in the next pass
	KTEST_EXPECT(!self->task_work_list);

	// An exiting task's last run closes the list.
	const u32 flags = self->task_flags;
	self->task_flags |= TF_EXITING;
	task_work_execute();
	KTEST_EXPECT_EQ(task_work_queue(self, &a, false), -ESRCH);
	KTEST_EXPECT(!task_work_remove(self, note_a));
	self->task_flags = flags;
	self->task_work_list = nullptr;
}

} // namespace kernel
