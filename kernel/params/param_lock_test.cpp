// The parameter lock is a sleeping mutex: a second task that takes it (as a /sys/module
// write does) sleeps until the holder lets it go.
#include <kernel/ktest.h>
#include <kernel/module/moduleparam.h>
#include <kernel/sched/sched_sleep.h>
#include <ktest/test_thread.h>

namespace kernel {

namespace {

volatile bool waiter_holds;

void
param_lock_waiter(void *)
{
	__kernel_param_lock();
	waiter_holds = true;
	__kernel_param_unlock();
}

} // namespace

KTEST(param_lock, a_second_taker_sleeps_until_the_release)
{
	waiter_holds = false;
	test_thread *t = test_thread_create(param_lock_waiter, nullptr, 0);
	KTEST_ASSERT(t != nullptr);
	__kernel_param_lock();
	test_thread_start(t);
	KTEST_EXPECT(test_task_run_until_asleep(&t->task, TASK_UNINTERRUPTIBLE));
	KTEST_EXPECT(!waiter_holds);
	__kernel_param_unlock();
	test_thread_finish(t);
	KTEST_EXPECT(waiter_holds);
}

} // namespace kernel
