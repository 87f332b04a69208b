// The processor map of multi-queue queues and the processor-notifier list. This system has
// one processor, which maps to hardware queue 0, and never sends hot-plug events: the list
// only keeps the records the hardware contexts register.
#include "mq.h"

#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/panic.h>
#include <lib/compiler.h>

namespace kernel {

mutex mq_all_queues_lock = MUTEX_INITIALIZER(mq_all_queues_lock);

namespace {

constexpr unsigned NR_POSSIBLE_CPUS = 1;

spinlock notifier_lock = {};
list_link notifiers = {&notifiers, &notifiers};

__init int
mq_cpu_init()
{
	return 0;
}
subsys_initcall(mq_cpu_init);

} // namespace

unsigned *
mq_cpu_map_create(mq_tagset *set)
{
	(void)set;
	return static_cast<unsigned *>(kzalloc(NR_POSSIBLE_CPUS * sizeof(unsigned), GFP_KERNEL));
}

int
mq_cpu_map_node(const unsigned *map, unsigned index)
{
	return map[0] == index ? 0 : -1;
}

void
mq_cpu_notifier_init(mq_cpu_notifier *notifier,
		     int (*fn)(void *data, unsigned long action, unsigned cpu), void *data)
{
	notifier->notify = fn;
	notifier->data = data;
}

void
mq_cpu_notifier_register(mq_cpu_notifier *notifier)
{
	if (!notifier->notify)
		panic("block/blk-mq-cpu: a processor notifier without a function");
	spin_irq_guard guard(&notifier_lock);
	list_add_tail(&notifier->list, &notifiers);
}

void
mq_cpu_notifier_unregister(mq_cpu_notifier *notifier)
{
	spin_irq_guard guard(&notifier_lock);
	list_del(&notifier->list);
}

mq_hw_context *
blk_mq_map_queue_default(block_queue *queue, int cpu)
{
	return queue->mq_hw_contexts[queue->mq_cpu_map[cpu]];
}

mq_hw_context *
blk_mq_map_queue(block_queue *queue, int cpu)
{
	return queue->mq_hw_contexts[queue->mq_cpu_map[cpu]];
}

} // namespace kernel
