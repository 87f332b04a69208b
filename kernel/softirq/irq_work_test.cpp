// Interrupt work and the one-processor cross-calls: queueing once per pending period, the
// newest-first drain, work that queues itself again, lazy work at the tick, irq_work_sync
// with interrupts off (which must run the work instead of waiting for ever), and which
// cross-calls call their function.
#include <kernel/irq/irq_work.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/smp.h>

namespace kernel {

namespace {

// Queues works whose functions append a letter to a shared string, drains the lists by hand, and
// compares the string and the flags with what is expected. The irq_work cases each start by
// turning interrupts off, draining leftovers and clearing the string, since the string and the
// works are shared. The last case counts calls of one function through the cross-calls instead.
char order[8];
unsigned order_len;
unsigned requeue_left;

void
order_reset()
{
	order_len = 0;
	order[0] = 0;
}

irq_work work_a, work_b, work_self;

void
record(irq_work *work)
{
	// The last byte is kept for the terminator, so at most 7 letters are stored and later ones are
	// dropped.
	if (order_len < sizeof order - 1) {
		order[order_len++] = work == &work_a ? 'A' : work == &work_b ? 'B' : 'S';
		order[order_len] = 0;
	}
}

void
record_and_requeue(irq_work *work)
{
	record(work);
	// At zero the first test ends the expression, so the unsigned counter cannot wrap; with 1 the
	// work is queued again exactly once.
	if (requeue_left && requeue_left--)
		irq_work_queue(work);
}

} // namespace

KTEST(irq_work, work_is_queued_once_and_drained_newest_first)
{
	// drain panics with interrupts enabled, and a tick could otherwise empty the lists before the
	// checks.
	irq_guard guard;
	irq_work_run();
	order_reset();
	init_irq_work(&work_a, record);
	init_irq_work(&work_b, record);

	KTEST_EXPECT(irq_work_queue(&work_a));
	KTEST_EXPECT(!irq_work_queue(&work_a));
	KTEST_EXPECT(irq_work_queue(&work_b));
	KTEST_EXPECT_EQ(work_a.flags, u32(IRQ_WORK_PENDING | IRQ_WORK_BUSY));
	irq_work_run();
	KTEST_EXPECT_STREQ(order, "BA");
	KTEST_EXPECT_EQ(work_a.flags, 0u);
	KTEST_EXPECT_EQ(work_b.flags, 0u);
}

KTEST(irq_work, work_that_queues_itself_runs_again_on_the_next_drain_not_this_one)
{
	irq_guard guard;
	irq_work_run();
	order_reset();
	init_irq_work(&work_self, record_and_requeue);
	requeue_left = 1;
	irq_work_queue(&work_self);
	irq_work_run();
	KTEST_EXPECT_STREQ(order, "S");
	// The drain had already taken the whole list, so the work went onto a new one. Its pending bit
	// was set again, which makes drain's last compare-and-exchange fail and leaves both bits
	// standing.
	KTEST_EXPECT_EQ(work_self.flags, u32(IRQ_WORK_PENDING | IRQ_WORK_BUSY));
	irq_work_run();
	KTEST_EXPECT_STREQ(order, "SS");
	KTEST_EXPECT_EQ(work_self.flags, 0u);
}

KTEST(irq_work, lazy_work_runs_at_the_tick)
{
	irq_guard guard;
	irq_work_run();
	order_reset();
	init_irq_work(&work_a, record);
	work_a.flags = IRQ_WORK_LAZY;
	KTEST_EXPECT(irq_work_queue(&work_a));
	irq_work_from_tick();
	KTEST_EXPECT_STREQ(order, "A");
	// Draining clears pending and busy only; the lazy bit stays for the next queueing.
	KTEST_EXPECT_EQ(work_a.flags, u32(IRQ_WORK_LAZY));
}

KTEST(irq_work, sync_with_interrupts_off_runs_the_pending_work_instead_of_spinning)
{
	irq_guard guard;
	irq_work_run();
	order_reset();
	init_irq_work(&work_a, record);
	irq_work_queue(&work_a);
	irq_work_sync(&work_a);
	KTEST_EXPECT_STREQ(order, "A");
	KTEST_EXPECT_EQ(work_a.flags, 0u);
	// Idle work returns at once.
	irq_work_sync(&work_a);
	KTEST_EXPECT_STREQ(order, "A");
}

namespace {

unsigned cross_calls;
bool cross_irqs_off;

void
cross_call(void *info)
{
	cross_calls += *static_cast<unsigned *>(info);
	cross_irqs_off = irqs_disabled();
}

bool
cond_true(int cpu, void *)
{
	return cpu == 0;
}

bool
cond_false(int, void *)
{
	return false;
}

} // namespace

KTEST(irq_work, cross_calls_run_here_with_interrupts_off_when_processor_0_is_meant)
{
	unsigned one = 1;
	unsigned long no_cpu = 0, cpu0 = 1;
	const struct {
		void (*call)(unsigned *info);
		unsigned calls;
	} cases[] = {
		{[](unsigned *i) { (void)smp_call_function_single(0, cross_call, i, 1); }, 1},
		{[](unsigned *i) { (void)on_each_cpu(cross_call, i, 0); }, 1},
		{[](unsigned *i) {
			 // The record can live on the stack because the call has finished with it on return.
			 cross_call_record r = {nullptr, cross_call, i, 0};
			 (void)smp_call_function_single_async(0, &r);
		 }, 1},
		{[](unsigned *i) { on_each_cpu_cond(cond_true, cross_call, i, true, 0); }, 1},
		{[](unsigned *i) { on_each_cpu_cond(cond_false, cross_call, i, true, 0); }, 0},
	};
	for (const auto &c : cases) {
		cross_calls = 0;
		cross_irqs_off = false;
		c.call(&one);
		KTEST_EXPECT_EQ(cross_calls, c.calls);
		// cross_call is the only writer of true, so the case with no call must still read false.
		KTEST_EXPECT_EQ(cross_irqs_off, c.calls != 0);
	}
	cross_calls = 0;
	on_each_cpu_mask(&no_cpu, cross_call, &one, true);
	KTEST_EXPECT_EQ(cross_calls, 0u);
	// The counter is not reset in between: it goes from 0 to 1 through this call alone.
	on_each_cpu_mask(&cpu0, cross_call, &one, true);
	KTEST_EXPECT_EQ(cross_calls, 1u);
}

} // namespace kernel
