// The ordered list of notifier entries, shared by every kind of chain, and the raw chains,
// which are that list with no lock of their own.
//
// Entries are linked by descending priority; a new one goes behind those of equal
// priority, so equal priorities run in registration order. A walk remembers each entry's
// successor before calling it, so a callback may unregister itself.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>

#include "notifier_chain.h"

namespace kernel {

void
notifier_chain_insert(notifier_block **list, notifier_block *nb)
{
	notifier_block **p = list;
	while (*p && (*p)->priority >= nb->priority)
		p = &(*p)->next;
	nb->next = *p;
	rcu_assign_pointer(*p, nb);
}

int
notifier_chain_remove(notifier_block **list, notifier_block *nb)
{
	for (notifier_block **p = list; *p; p = &(*p)->next)
		if (*p == nb) {
			rcu_assign_pointer(*p, nb->next);
			return 0;
		}
	return -ENOENT;
}

bool
notifier_chain_contains(notifier_block *const *list, const notifier_block *nb)
{
	for (const notifier_block *p = *list; p; p = p->next)
		if (p == nb)
			return true;
	return false;
}

int
notifier_chain_walk(notifier_block *const *list, unsigned long action, void *data,
		    int nr_to_call, int *nr_calls)
{
	int result = NOTIFY_DONE;
	notifier_block *nb = rcu_dereference(*list);
	while (nb && nr_to_call) {
		notifier_block *next = rcu_dereference(nb->next);
		result = nb->notifier_call(nb, action, data);
		if (nr_calls)
			(*nr_calls)++;
		if (result & NOTIFY_STOP_MASK)
			break;
		nb = next;
		nr_to_call--;
	}
	return result;
}

int
raw_notifier_chain_register(raw_notifier_head *head, notifier_block *nb)
{
	notifier_chain_insert(&head->head, nb);
	return 0;
}

int
raw_notifier_chain_unregister(raw_notifier_head *head, notifier_block *nb)
{
	return notifier_chain_remove(&head->head, nb);
}

int
__raw_notifier_call_chain(raw_notifier_head *head, unsigned long action, void *data,
			  int nr_to_call, int *nr_calls)
{
	return notifier_chain_walk(&head->head, action, data, nr_to_call, nr_calls);
}

int
raw_notifier_call_chain(raw_notifier_head *head, unsigned long action, void *data)
{
	return __raw_notifier_call_chain(head, action, data, -1, nullptr);
}

} // namespace kernel
