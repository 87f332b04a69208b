// Completion in the BLOCK softirq: a driver's interrupt handler hands a finished request
// over, and the softirq calls the queue's softirq_done for it outside the interrupt.
#include "../blk.h"

#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/printk/panic.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

list_link done_list;	// interrupts disabled

void
block_softirq(softirq_action *)
{
	list_link local;
	list_init(&local);
	{
		irq_guard guard;
		list_splice(&done_list, &local);
		list_init(&done_list);
	}
	while (!list_empty(&local)) {
		request *rq = container_of(local.next, request, completion_link);
		list_del_init(&rq->completion_link);
		rq->queue->softirq_done(rq);
	}
}

__init int
blk_softirq_init()
{
	list_init(&done_list);
	softirq_set_handler(BLOCK_SOFTIRQ, block_softirq);
	return 0;
}
subsys_initcall(blk_softirq_init);

} // namespace

void
__blk_complete_request(request *rq)
{
	irq_guard guard;
	if (!rq->queue->softirq_done)
		panic("block/blk-softirq: completing a request of a queue without softirq_done");
	list_add_tail(&rq->completion_link, &done_list);
	if (done_list.next == &rq->completion_link)
		softirq_raise_irqoff(BLOCK_SOFTIRQ);
}

void
blk_complete_request(request *rq)
{
	// A timeout that got there first owns the request.
	if (__atomic_fetch_or(&rq->atomic_bits, RQ_ATOM_COMPLETE, __ATOMIC_SEQ_CST) &
	    RQ_ATOM_COMPLETE)
		return;
	__blk_complete_request(rq);
}

} // namespace kernel
