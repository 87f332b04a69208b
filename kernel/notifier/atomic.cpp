// Atomic notifier chains: changed with interrupts disabled (the only lock one processor
// needs against a call from an interrupt), called inside an RCU read section without any
// lock, so calls may come from any context. An unregistered entry may still be in a walk
// that started before, so unregistration waits for a grace period before its caller may
// reuse the entry.
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>

#include "notifier_chain.h"

namespace kernel {

int
atomic_notifier_chain_register(atomic_notifier_head *head, notifier_block *nb)
{
	irq_guard irqs;
	notifier_chain_insert(&head->head, nb);
	return 0;
}

int
atomic_notifier_chain_unregister(atomic_notifier_head *head, notifier_block *nb)
{
	int err;
	{
		irq_guard irqs;
		err = notifier_chain_remove(&head->head, nb);
	}
	synchronize_rcu();
	return err;
}

int
__atomic_notifier_call_chain(atomic_notifier_head *head, unsigned long action, void *data,
			     int nr_to_call, int *nr_calls)
{
	rcu_read_lock();
	const int result = notifier_chain_walk(&head->head, action, data, nr_to_call, nr_calls);
	rcu_read_unlock();
	return result;
}

int
atomic_notifier_call_chain(atomic_notifier_head *head, unsigned long action, void *data)
{
	return __atomic_notifier_call_chain(head, action, data, -1, nullptr);
}

} // namespace kernel
