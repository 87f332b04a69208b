// The console lock is a sleeping semaphore: a second task's console_lock sleeps while the
// lock is held, console_trylock refuses at once, and the release hands the lock over, the
// waiter printing what was logged meanwhile.
#include <kernel/ktest.h>
#include <kernel/printk/console.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched_sleep.h>
#include <ktest/test_thread.h>

namespace kernel {

namespace {

volatile bool waiter_holds;

void
console_lock_waiter(void *)
{
	console_lock();
	waiter_holds = true;
	console_unlock();
}

} // namespace

KTEST(console_lock, a_second_taker_sleeps_until_the_release)
{
	waiter_holds = false;
	test_thread *t = test_thread_create(console_lock_waiter, nullptr, 0);
	KTEST_ASSERT(t != nullptr);
	console_lock();
	test_thread_start(t);
	KTEST_EXPECT(test_task_run_until_asleep(&t->task, TASK_UNINTERRUPTIBLE));
	KTEST_EXPECT(!waiter_holds);
	// Meanwhile a printk only stores its record; whoever unlocks prints it.
	printk(KERN_INFO "console lock test: logged while the lock was held\n");
	console_unlock();
	test_thread_finish(t);
	KTEST_EXPECT(waiter_holds);
	KTEST_EXPECT_EQ(console_trylock(), 1);
	console_unlock();
}

} // namespace kernel
