// Kernel threads from the outside: creation through kthreadd, stop before and after the
// thread ran, park and unpark, and kthread workers. The cases need kthreadd, so they run
// only once start-up has it (they pass vacuously in a boot that has none).
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/sched/kthread.h>
#include <kernel/ktest.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/irq/softirq.h>
#include <kernel/time/timer.h>
#include <lib/string.h>

namespace kernel {

namespace {

bool
threads_up()
{
	return kthreadd_task != nullptr;
}

int
mark_and_return_7(void *arg)
{
	*static_cast<volatile bool *>(arg) = true;
	return 7;
}

// Runs until told to stop, then hands back 8.
int
mark_and_wait_for_stop(void *arg)
{
	*static_cast<volatile bool *>(arg) = true;
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	set_current_state(TASK_RUNNING);
	return 8;
}

struct loop_state {
	volatile int rounds;
	volatile bool parked_seen;
};

// Counts rounds until asked to stop; parks when asked.
int
counting_loop(void *arg)
{
	auto *st = static_cast<loop_state *>(arg);
	while (!kthread_should_stop()) {
		if (kthread_park_requested()) {
			st->parked_seen = true;
			kthread_park_current();
			continue;
		}
		st->rounds = st->rounds + 1;
		schedule_timeout_uninterruptible(1);
	}
	return 42;
}

} // namespace

KTEST(kthread, a_thread_stopped_before_its_first_wake_never_runs_and_keeps_a_short_name)
{
	if (!threads_up())
		return;
	volatile bool ran = false;
	task_struct *t = kthread_create_on_node(mark_and_return_7, const_cast<bool *>(&ran), -1,
		"ktest-%s", "a-name-that-is-far-too-long");
	KTEST_ASSERT(!IS_ERR(t));
	KTEST_EXPECT_STREQ(t->comm, "ktest-a-name-th");
	KTEST_EXPECT_EQ(t->run_state, TASK_UNINTERRUPTIBLE);
	KTEST_EXPECT(t->task_flags & TF_KTHREAD);
	KTEST_EXPECT_EQ(kthread_stop(t), -EINTR);
	KTEST_EXPECT(!ran);
}

KTEST(kthread, stop_waits_for_the_exit_and_returns_the_function_result)
{
	if (!threads_up())
		return;
	volatile bool ran = false;
	task_struct *t = kthread_run(mark_and_wait_for_stop, const_cast<bool *>(&ran), "ktest-run");
	KTEST_ASSERT(!IS_ERR(t));
	while (!ran)
		schedule_timeout_uninterruptible(1);
	KTEST_EXPECT_EQ(t->run_state, TASK_INTERRUPTIBLE);
	KTEST_EXPECT_EQ(kthread_stop(t), 8);
}

KTEST(kthread, a_parked_thread_makes_no_progress_until_unparked_and_stop_overrides_park)
{
	if (!threads_up())
		return;
	loop_state st = {0, false};
	task_struct *t = kthread_run(counting_loop, &st, "ktest-park");
	KTEST_ASSERT(!IS_ERR(t));
	schedule_timeout_uninterruptible(3);
	KTEST_EXPECT(st.rounds > 0);

	KTEST_EXPECT_EQ(kthread_park_task(t), 0);
	KTEST_EXPECT(st.parked_seen);
	KTEST_EXPECT_EQ(t->run_state, TASK_PARKED);
	KTEST_EXPECT_EQ(kthread_park_task(t), 0);	// parked already: returns at once
	int frozen = st.rounds;
	schedule_timeout_uninterruptible(5);
	KTEST_EXPECT_EQ(st.rounds, frozen);

	kthread_unpark_task(t);
	schedule_timeout_uninterruptible(5);
	KTEST_EXPECT(st.rounds > frozen);

	KTEST_EXPECT_EQ(kthread_park_task(t), 0);
	KTEST_EXPECT_EQ(kthread_stop(t), 42);	// stop unparks first
}

KTEST(kthread, the_softirq_thread_is_a_per_cpu_thread_bound_to_its_processor)
{
	if (!threads_up())
		return;
	KTEST_ASSERT(ksoftirqd_task != nullptr);
	KTEST_EXPECT_STREQ(ksoftirqd_task->comm, "ksoftirqd/0");
	KTEST_EXPECT(ksoftirqd_task->task_flags & TF_NO_SETAFFINITY);
	KTEST_EXPECT_EQ(ksoftirqd_task->cpus_allowed, 1u);
}

KTEST(kthread, park_and_data_refuse_a_task_that_is_not_a_live_kernel_thread)
{
	// The boot task carries the kernel-thread flag but was never created as one.
	KTEST_EXPECT_EQ(kthread_park_task(&init_task), -ENOSYS);
	KTEST_EXPECT(kthread_probe_data(&init_task) == nullptr);
	KTEST_EXPECT_EQ(task_fork_node(&init_task), -1);
}

namespace {

struct ordered_item {
	kthread_work work;
	char tag;
	char *log;
};

void
append_tag(kthread_work *work)
{
	auto *item = container_of(work, ordered_item, work);
	size_t n = strlen(item->log);
	item->log[n] = item->tag;
	item->log[n + 1] = 0;
}

} // namespace

KTEST(kthread, a_worker_runs_items_in_order_and_a_pending_item_is_not_queued_twice)
{
	if (!threads_up())
		return;
	kthread_worker worker;
	init_kthread_worker(&worker);
	char log[8] = "";
	ordered_item a = {{}, 'a', log}, b = {{}, 'b', log};
	init_kthread_work(&a.work, append_tag);
	init_kthread_work(&b.work, append_tag);

	// Queued before the thread exists: the worker takes them when it starts.
	KTEST_EXPECT_EQ(queue_kthread_work(&worker, &a.work), 1);
	KTEST_EXPECT_EQ(queue_kthread_work(&worker, &b.work), 1);
	KTEST_EXPECT_EQ(queue_kthread_work(&worker, &a.work), 0);
	task_struct *t = kthread_run(kthread_worker_fn, &worker, "ktest-worker");
	KTEST_ASSERT(!IS_ERR(t));
	flush_kthread_worker(&worker);
	KTEST_EXPECT_STREQ(log, "ab");

	flush_kthread_work(&a.work);	// neither pending nor running: at once
	KTEST_EXPECT_EQ(queue_kthread_work(&worker, &a.work), 1);
	flush_kthread_work(&a.work);
	KTEST_EXPECT_STREQ(log, "aba");
	KTEST_EXPECT_EQ(kthread_stop(t), 0);
	KTEST_EXPECT(worker.task == nullptr);
}

} // namespace kernel
