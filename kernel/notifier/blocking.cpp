// Blocking notifier chains: changed under the chain's semaphore for writing and called under
// it for reading, so that a callback may sleep and may itself send events on other chains.
// While the system boots only one task runs, and changes take no lock.
#include <kernel/locking/rwsem.h>

#include "notifier_chain.h"

namespace kernel {

int
blocking_notifier_chain_register(blocking_notifier_head *head, notifier_block *nb)
{
	if (system_state == SYSTEM_BOOTING) {
		notifier_chain_insert(&head->head, nb);
		return 0;
	}
	rwsem_write_guard guard(&head->rwsem);
	notifier_chain_insert(&head->head, nb);
	return 0;
}

int
blocking_notifier_chain_cond_register(blocking_notifier_head *head, notifier_block *nb)
{
	rwsem_write_guard guard(&head->rwsem);
	if (!notifier_chain_contains(&head->head, nb))
		notifier_chain_insert(&head->head, nb);
	return 0;
}

int
blocking_notifier_chain_unregister(blocking_notifier_head *head, notifier_block *nb)
{
	if (system_state == SYSTEM_BOOTING)
		return notifier_chain_remove(&head->head, nb);
	rwsem_write_guard guard(&head->rwsem);
	return notifier_chain_remove(&head->head, nb);
}

int
__blocking_notifier_call_chain(blocking_notifier_head *head, unsigned long action, void *data,
			       int nr_to_call, int *nr_calls)
{
	// An empty chain is not worth the semaphore.
	if (!head->head)
		return NOTIFY_DONE;
	rwsem_read_guard guard(&head->rwsem);
	return notifier_chain_walk(&head->head, action, data, nr_to_call, nr_calls);
}

int
blocking_notifier_call_chain(blocking_notifier_head *head, unsigned long action, void *data)
{
	return __blocking_notifier_call_chain(head, action, data, -1, nullptr);
}

} // namespace kernel
