// The lock-less list's add and delete loops. Adders only ever swap the head from the value
// they read to their chain; the single deleter reads the first node's next before it swaps
// the head, which is safe because no one else removes nodes while it runs.
#include <lib/list/llist.h>

namespace kernel {

bool
llist_add_batch(llist_node *first, llist_node *last, llist_head *head)
{
	llist_node *old = __atomic_load_n(&head->first, __ATOMIC_RELAXED);

	for (;;) {
		last->next = old;
		llist_node *seen = cmpxchg(&head->first, old, first);
		if (seen == old)
			return old == nullptr;
		old = seen;
	}
}

llist_node *
llist_del_first(llist_head *head)
{
	llist_node *entry = __atomic_load_n(&head->first, __ATOMIC_ACQUIRE);

	while (entry) {
		llist_node *seen = cmpxchg(&head->first, entry, entry->next);
		if (seen == entry)
			break;
		entry = seen;
	}
	return entry;
}

llist_node *
llist_reverse_order(llist_node *first)
{
	llist_node *reversed = nullptr;

	while (first) {
		llist_node *next = first->next;
		first->next = reversed;
		reversed = first;
		first = next;
	}
	return reversed;
}

} // namespace kernel
