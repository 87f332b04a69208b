// The harness's fatal assertion, seen from the console: the first case fails one while it
// holds a mutex, a spin lock with interrupts off and an allocation, and must end there; the
// second finds all of it released. The failure is wanted, so the suite runs only when named.
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/scope_exit.h>

namespace kernel {

namespace {

constexpr char suite[] = "ktest_assert";

mutex held_mutex = MUTEX_INITIALIZER(held_mutex);
spinlock held_spinlock;
bool irqs_were_off;
bool allocation_freed;
bool went_past_the_assertion;

} // namespace

KTEST(ktest_assert, a_failed_assertion_ends_the_case)
{
	if (!ktest_named_alone(suite))
		return;
	irqs_were_off = irqs_disabled();
	void *buf = kmalloc(64, GFP_KERNEL);
	scope_exit free_buf([&] {
		kfree(buf);
		allocation_freed = true;
	});
	mutex_guard m(&held_mutex);
	spin_irq_guard s(&held_spinlock);
	const int answer = 41;
	KTEST_ASSERT_MSG(answer == 42, "answer is %d", answer);
	went_past_the_assertion = true;
}

KTEST(ktest_assert, the_ended_case_left_nothing_held)
{
	if (!ktest_named_alone(suite))
		return;
	KTEST_EXPECT(!went_past_the_assertion);
	KTEST_EXPECT(!mutex_is_locked(&held_mutex));
	KTEST_EXPECT(!spin_is_locked(&held_spinlock));
	KTEST_EXPECT_EQ(irqs_disabled(), irqs_were_off);
	KTEST_EXPECT(allocation_freed);
}

} // namespace kernel
