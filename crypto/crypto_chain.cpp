// The registry's walk of crypto_chain while the kernel's notifier-chain service is not
// linked in: blocks sorted by descending priority (a new block goes behind those of equal
// priority), changes under the chain's semaphore for writing, calls under it for reading so
// that the crypto manager's handler may itself send events from its threads.
#include <kernel/errno.h>

#include "services.h"

namespace kernel {

int
crypto_chain_register(blocking_notifier_head *head, notifier_block *nb)
{
	down_write(&head->rwsem);
	notifier_block **p = &head->head;
	while (*p && (*p)->priority >= nb->priority)
		p = &(*p)->next;
	nb->next = *p;
	*p = nb;
	up_write(&head->rwsem);
	return 0;
}

int
crypto_chain_unregister(blocking_notifier_head *head, notifier_block *nb)
{
	int err = -ENOENT;
	down_write(&head->rwsem);
	for (notifier_block **p = &head->head; *p; p = &(*p)->next)
		if (*p == nb) {
			*p = nb->next;
			err = 0;
			break;
		}
	up_write(&head->rwsem);
	return err;
}

int
crypto_chain_call(blocking_notifier_head *head, unsigned long action, void *data)
{
	int result = NOTIFY_DONE;
	// An empty chain is not worth the semaphore.
	if (!head->head)
		return result;
	down_read(&head->rwsem);
	for (notifier_block *nb = head->head; nb; nb = nb->next) {
		result = nb->notifier_call(nb, action, data);
		if (result & NOTIFY_STOP_MASK)
			break;
	}
	up_read(&head->rwsem);
	return result;
}

} // namespace kernel
