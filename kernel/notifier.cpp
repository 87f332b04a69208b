// Blocking notifier chains: callbacks kept by descending priority (a new one goes behind
// those of equal priority, so equal priorities run in registration order), changed under the
// chain's semaphore for writing and called under it for reading, so that a callback may
// itself send events on other chains.
#include <kernel/errno.h>
#include <kernel/notifier.h>

namespace kernel {

namespace {

// Calls every entry from first until one answers with the stop bit; the last answer, or
// NOTIFY_DONE when nobody was called.
int
notifier_chain_walk(notifier_block *first, unsigned long action, void *data)
{
	int result = NOTIFY_DONE;
	for (notifier_block *nb = first; nb;) {
		notifier_block *next = nb->next;
		result = nb->notifier_call(nb, action, data);
		if (result & NOTIFY_STOP_MASK)
			break;
		nb = next;
	}
	return result;
}

} // namespace

int
blocking_notifier_chain_register(blocking_notifier_head *head, notifier_block *nb)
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
blocking_notifier_chain_unregister(blocking_notifier_head *head, notifier_block *nb)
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
blocking_notifier_call_chain(blocking_notifier_head *head, unsigned long action, void *data)
{
	// An empty chain is not worth the semaphore.
	if (!head->head)
		return NOTIFY_DONE;
	down_read(&head->rwsem);
	const int result = notifier_chain_walk(head->head, action, data);
	up_read(&head->rwsem);
	return result;
}

} // namespace kernel
