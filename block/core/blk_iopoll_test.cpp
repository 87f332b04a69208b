// Block polling: instances that always do their full weight take turns, one softirq run
// stops after 256 units of work or one tick and raises itself again, an instance that did
// less completed itself, and disabling waits for the instance's owner.
#include <kernel/block/blkdev.h>
#include <kernel/irq/softirq.h>
#include <kernel/ktest.h>
#include <kernel/sched/kthread.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/err.h>

namespace kernel {

namespace {

struct poller {
	iopoll_instance iop;
	int id;
	int full_turns;		// calls that do the full weight, then one that does none
	bool slow;		// each call lasts until the tick changes
	int calls;
};

constexpr int LOG_SIZE = 64;
struct {
	int id;
	u32 run;		// the softirq run the call was in
} call_log[LOG_SIZE];
int logged;

int
poll_fn(iopoll_instance *iop, int budget)
{
	auto *p = container_of(iop, poller, iop);
	if (logged < LOG_SIZE)
		call_log[logged++] = {p->id, softirq_run_counts[BLOCK_IOPOLL_SOFTIRQ]};
	if (p->slow) {
		const unsigned long now = jiffies;
		while (jiffies == now)
			;
	}
	if (p->calls++ < p->full_turns)
		return budget;
	blk_iopoll_complete(iop);
	return 0;
}

void
start(poller *p, int id, int weight, int full_turns, bool slow = false)
{
	blk_iopoll_init(&p->iop, weight, poll_fn);
	p->id = id;
	p->full_turns = full_turns;
	p->slow = slow;
	p->calls = 0;
	blk_iopoll_enable(&p->iop);
	if (blk_iopoll_sched_prep(&p->iop))
		blk_iopoll_sched(&p->iop);
}

void
wait_idle(poller *p)
{
	for (int i = 0; i < 100 && (p->iop.state & IOPOLL_F_SCHED); i++)
		msleep(10);
}

struct disabler {
	poller *p;
	bool done;
};

int
disable_thread(void *data)
{
	auto *d = static_cast<disabler *>(data);
	blk_iopoll_disable(&d->p->iop);
	d->done = true;
	return 0;
}

} // namespace

KTEST(blk_iopoll, full_weight_instances_take_turns_within_the_budget)
{
	static poller a, b;
	logged = 0;
	{
		irq_guard guard;	// both queued before the softirq runs
		start(&a, 1, 8, 20);
		start(&b, 2, 8, 20);
	}
	wait_idle(&a);
	wait_idle(&b);
	KTEST_ASSERT_EQ(logged, 42);
	int turns_kept = 0, in_first_run = 0;
	for (int i = 0; i < logged; i++) {
		if (i && call_log[i].id != call_log[i - 1].id)
			turns_kept++;
		if (call_log[i].run == call_log[0].run)
			in_first_run++;
	}
	// Alternating throughout; 256 units of weight 8 are 32 calls per run.
	KTEST_EXPECT_EQ(turns_kept, 41);
	KTEST_EXPECT_EQ(in_first_run, 32);
	KTEST_EXPECT(!(a.iop.state & IOPOLL_F_SCHED) && !(b.iop.state & IOPOLL_F_SCHED));
}

KTEST(blk_iopoll, a_run_ends_after_one_tick)
{
	static poller slow;
	logged = 0;
	start(&slow, 1, 1, 3, true);
	wait_idle(&slow);
	KTEST_ASSERT_EQ(logged, 4);
	for (int i = 1; i < logged; i++)
		KTEST_EXPECT(call_log[i].run != call_log[i - 1].run);
}

KTEST(blk_iopoll, disable_waits_for_the_owner)
{
	static poller p;
	blk_iopoll_init(&p.iop, 4, poll_fn);
	blk_iopoll_enable(&p.iop);
	KTEST_ASSERT(blk_iopoll_sched_prep(&p.iop));	// this test owns it now
	disabler d = {&p, false};
	task_struct *t = kthread_run(disable_thread, &d, "ktest-iopoll");
	KTEST_ASSERT(!IS_ERR(t));
	msleep(20);
	KTEST_EXPECT(!d.done);
	KTEST_EXPECT(!blk_iopoll_sched_prep(&p.iop));	// a pending disable keeps others off
	blk_iopoll_complete(&p.iop);
	for (int i = 0; i < 100 && !d.done; i++)
		msleep(1);
	KTEST_EXPECT(d.done);
	KTEST_EXPECT_EQ(p.iop.state, IOPOLL_F_SCHED);	// held disabled
}

} // namespace kernel
