// Block polling: drivers hand their completion work to poll functions that run from the
// BLOCK_IOPOLL softirq, all of them sharing a budget of 256 units per run and one tick.
// An instance that did its full weight is owed another turn and goes to the tail; one that
// did less completed itself.
#include "../blk.h"

#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/printk/panic.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/compiler.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr int IOPOLL_BUDGET = 256;

list_link poll_list;	// interrupts disabled

bool
test_and_set_state(iopoll_instance *iop, unsigned long bit)
{
	return __atomic_fetch_or(&iop->state, bit, __ATOMIC_ACQUIRE) & bit;
}

void
clear_state(iopoll_instance *iop, unsigned long bit)
{
	__atomic_fetch_and(&iop->state, ~bit, __ATOMIC_RELEASE);
}

void
iopoll_softirq(softirq_action *)
{
	int budget = IOPOLL_BUDGET;
	const unsigned long start = jiffies;
	local_irq_disable();
	while (!list_empty(&poll_list)) {
		if (budget <= 0 || time_after(jiffies, start)) {
			softirq_mark_pending(BLOCK_IOPOLL_SOFTIRQ);
			break;
		}
		local_irq_enable();
		auto *iop = container_of(poll_list.next, iopoll_instance, list);
		const int weight = iop->weight;
		const int work = (iop->state & IOPOLL_F_SCHED) ? iop->poll(iop, weight) : 0;
		budget -= work;
		local_irq_disable();
		if (work >= weight) {
			if (iop->state & IOPOLL_F_DISABLE)
				__blk_iopoll_complete(iop);
			else
				list_move_tail(&iop->list, &poll_list);
		}
	}
	local_irq_enable();
}

__init int
blk_iopoll_setup()
{
	list_init(&poll_list);
	softirq_set_handler(BLOCK_IOPOLL_SOFTIRQ, iopoll_softirq);
	return 0;
}
subsys_initcall(blk_iopoll_setup);

} // namespace

void
blk_iopoll_init(iopoll_instance *iop, int weight, iopoll_fn poll)
{
	memset(iop, 0, sizeof(*iop));
	list_init(&iop->list);
	iop->weight = weight;
	iop->poll = poll;
	iop->state = IOPOLL_F_SCHED;
}

bool
blk_iopoll_sched_prep(iopoll_instance *iop)
{
	return !(iop->state & IOPOLL_F_DISABLE) && !test_and_set_state(iop, IOPOLL_F_SCHED);
}

void
blk_iopoll_sched(iopoll_instance *iop)
{
	irq_guard guard;
	list_add_tail(&iop->list, &poll_list);
	softirq_mark_pending(BLOCK_IOPOLL_SOFTIRQ);
}

void
__blk_iopoll_complete(iopoll_instance *iop)
{
	list_del(&iop->list);
	clear_state(iop, IOPOLL_F_SCHED);
}

void
blk_iopoll_complete(iopoll_instance *iop)
{
	irq_guard guard;
	__blk_iopoll_complete(iop);
}

void
blk_iopoll_enable(iopoll_instance *iop)
{
	if (!(iop->state & IOPOLL_F_SCHED))
		panic("block/blk-iopoll: enabling an instance that is not disabled");
	clear_state(iop, IOPOLL_F_SCHED);
}

void
blk_iopoll_disable(iopoll_instance *iop)
{
	(void)test_and_set_state(iop, IOPOLL_F_DISABLE);
	while (test_and_set_state(iop, IOPOLL_F_SCHED))
		msleep(1);
	clear_state(iop, IOPOLL_F_DISABLE);
}

} // namespace kernel
