// The timer queue: insertion by expiry into a red-black tree, and the cached earliest entry
// that insertions and deletions keep up to date.
#include <lib/list/timerqueue.h>

#include <lib/env.h>

namespace kernel {

namespace {

timerqueue_entry *
entry_of(rbtree_node *node)
{
	return node ? rb_entry(node, timerqueue_entry, node) : nullptr;
}

// Reports a misuse once per boot; returns true so callers can bail out in one line.
bool
warn_once(bool *warned, int line)
{
	if (!*warned) {
		*warned = true;
		warn_slowpath_null("lib/timerqueue", line);
	}
	return true;
}

} // namespace

void
timerqueue_add(timer_queue_head *head, timerqueue_entry *entry)
{
	static bool warned;
	// Linking a queued entry again would corrupt the tree; leave it where it is.
	if (!rb_empty_node(&entry->node) && warn_once(&warned, __LINE__))
		return;

	rbtree_node **link = &head->head.node;
	rbtree_node *parent = nullptr;
	while (*link) {
		parent = *link;
		// Equal expiries go right, so they leave in the order they came.
		if (entry->expires < entry_of(parent)->expires)
			link = &parent->left;
		else
			link = &parent->right;
	}
	rb_link_node(&entry->node, parent, link);
	rb_insert_color(&entry->node, &head->head);

	if (!head->next || entry->expires < head->next->expires)
		head->next = entry;
}

void
timerqueue_del(timer_queue_head *head, timerqueue_entry *entry)
{
	static bool warned;
	if (rb_empty_node(&entry->node) && warn_once(&warned, __LINE__))
		return;

	if (head->next == entry)
		head->next = entry_of(rb_next(&entry->node));
	rb_erase(&entry->node, &head->head);
	rb_clear_node(&entry->node);
}

timerqueue_entry *
timerqueue_iterate_next(timerqueue_entry *entry)
{
	if (!entry)
		return nullptr;
	return entry_of(rb_next(&entry->node));
}

} // namespace kernel
