// The lock-less singly linked list: a head that is one pointer to the first node, nodes
// that are one next pointer, null at the end. Any number of adders may run against one
// deleter (llist_del_first) without a lock; both use compare-and-exchange on the head.
#pragma once

#include <lib/atomic.h>
#include <lib/container_of.h>

namespace kernel {

struct llist_node {
	llist_node *next;
};

struct llist_head {
	llist_node *first;
};

inline void
init_llist_head(llist_head *head)
{
	head->first = nullptr;
}

inline bool
llist_empty(const llist_head *head)
{
	return __atomic_load_n(&head->first, __ATOMIC_RELAXED) == nullptr;
}

// Links the chain first..last in front of the list; returns whether the list was empty.
bool llist_add_batch(llist_node *first, llist_node *last, llist_head *head);

inline bool
llist_add(llist_node *node, llist_head *head)
{
	return llist_add_batch(node, node, head);
}

// Removes and returns the first node, or null for an empty list. One deleter at a time.
[[nodiscard]] llist_node *llist_del_first(llist_head *head);

// Detaches the whole list and returns its first node (newest first).
[[nodiscard]] inline llist_node *
llist_del_all(llist_head *head)
{
	return xchg(&head->first, static_cast<llist_node *>(nullptr));
}

// Reverses a detached chain and returns its new first node.
[[nodiscard]] llist_node *llist_reverse_order(llist_node *first);

#define llist_entry(ptr, type, member) container_of(ptr, type, member)
#define llist_for_each(pos, node) for (pos = (node); pos; pos = pos->next)

} // namespace kernel
