// SRCU notifier chains: changed under the chain's mutex, called inside a read section of
// the chain's own SRCU domain, so callers take no lock and callbacks may sleep. After an
// unregistration the caller waits for the readers that may still see the entry; while the
// system boots only one task runs, so changes take no lock and wait for nobody.
#include <kernel/locking/mutex.h>
#include <kernel/locking/srcu.h>
#include <kernel/printk/panic.h>

#include "notifier_chain.h"

namespace kernel {

void
srcu_init_notifier_head(srcu_notifier_head *head)
{
	mutex_init(&head->lock);
	if (init_srcu_struct(&head->srcu) < 0)
		panic("srcu_init_notifier_head: cannot set up the chain's SRCU domain");
	head->head = nullptr;
}

int
srcu_notifier_chain_register(srcu_notifier_head *head, notifier_block *nb)
{
	if (system_state == SYSTEM_BOOTING) {
		notifier_chain_insert(&head->head, nb);
		return 0;
	}
	mutex_guard guard(&head->lock);
	notifier_chain_insert(&head->head, nb);
	return 0;
}

int
srcu_notifier_chain_unregister(srcu_notifier_head *head, notifier_block *nb)
{
	if (system_state == SYSTEM_BOOTING)
		return notifier_chain_remove(&head->head, nb);
	int err;
	{
		mutex_guard guard(&head->lock);
		err = notifier_chain_remove(&head->head, nb);
	}
	synchronize_srcu(&head->srcu);
	return err;
}

int
__srcu_notifier_call_chain(srcu_notifier_head *head, unsigned long action, void *data,
			   int nr_to_call, int *nr_calls)
{
	const int idx = __srcu_read_lock(&head->srcu);
	const int result = notifier_chain_walk(&head->head, action, data, nr_to_call, nr_calls);
	__srcu_read_unlock(&head->srcu, idx);
	return result;
}

int
srcu_notifier_call_chain(srcu_notifier_head *head, unsigned long action, void *data)
{
	return __srcu_notifier_call_chain(head, action, data, -1, nullptr);
}

} // namespace kernel
