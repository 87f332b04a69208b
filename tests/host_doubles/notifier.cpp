// Blocking notifier chains, by priority, without the chain's semaphore (one thread runs).
#include <kernel/notifier.h>

namespace {

constexpr int ENOENT_NUMBER = 2;

} // namespace

namespace kernel {

int
blocking_notifier_chain_register(blocking_notifier_head *head, notifier_block *nb)
{
	notifier_block **p = &head->head;
	// Stops at the first block of lower priority, so equal priorities keep registration order: a
	// new 5 joining 10, 5, 0 lands just before the 0.
	while (*p && (*p)->priority >= nb->priority)
		p = &(*p)->next;
	nb->next = *p;
	*p = nb;
	return 0;
}

int
blocking_notifier_chain_unregister(blocking_notifier_head *head, notifier_block *nb)
{
	for (notifier_block **p = &head->head; *p; p = &(*p)->next)
		if (*p == nb) {
			*p = nb->next;
			return 0;
		}
	return -ENOENT_NUMBER;
}

int
blocking_notifier_call_chain(blocking_notifier_head *head, unsigned long action, void *data)
{
	int result = NOTIFY_DONE;
	for (notifier_block *nb = head->head; nb; nb = nb->next) {
		// Each call overwrites the result, so the caller sees the last callback's value. A stop
		// bit keeps lower priorities from being called.
		result = nb->notifier_call(nb, action, data);
		if (result & NOTIFY_STOP_MASK)
			break;
	}
	return result;
}

} // namespace kernel
