// The init-function tables as the linker laid them out, and the call of one function.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/sched/preempt.h>

namespace kernel {

namespace {

int
returns_minus_five()
{
	return -EIO;
}

KTEST(initcall, levels_are_ordered_and_named)
{
	KTEST_EXPECT(__initcall_start <= initcall_level_bounds[0]);
	for (int level = 0; level < 8; level++)
		KTEST_EXPECT(initcall_level_bounds[level] <= initcall_level_bounds[level + 1]);
	KTEST_EXPECT_STREQ(initcall_level_titles[0], "early");
	KTEST_EXPECT_STREQ(initcall_level_titles[7], "late");
}

// The walk runs with interrupts enabled. No interrupt line is unmasked yet, so enabling
// them here cannot let one in.
KTEST(initcall, a_balanced_function_returns_its_result_untouched)
{
	u32 count = preempt_count();
	u32 flags = local_irq_save();
	local_irq_enable();
	KTEST_EXPECT_EQ(initcall_run_one(returns_minus_five), -5);
	KTEST_EXPECT_EQ(preempt_count(), count);
	KTEST_EXPECT(!irqs_disabled());
	local_irq_restore(flags);
}

} // namespace

} // namespace kernel
