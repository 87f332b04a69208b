// Chains that end in a marker instead of a null pointer: the marker (a value shifted left once
// with bit 0 set) names the chain, so a lockless reader that was moved onto another chain by a
// concurrent rehash sees, at the end, that it finished the wrong one and starts again.
#pragma once

#include <lib/types.h>
#include <lib/list.h>

namespace kernel {

inline hlist_node *
nulls_marker(unsigned value)
{
	return reinterpret_cast<hlist_node *>((uintptr_t(value) << 1) | 1);
}

inline bool
is_nulls_marker(const hlist_node *node)
{
	return uintptr_t(node) & 1;
}

inline unsigned
nulls_marker_value(const hlist_node *node)
{
	return unsigned(uintptr_t(node) >> 1);
}

// Pushes node at the head; the head's store is the release that publishes it to readers.
inline void
nulls_add_head(hlist_node *node, hlist_head *head)
{
	hlist_node *first = head->first;
	node->next = first;
	node->pprev = &head->first;
	if (!is_nulls_marker(first))
		first->pprev = &node->next;
	__atomic_store_n(&head->first, node, __ATOMIC_RELEASE);
}

// Unlinks node, leaving its own next link for readers still on it; true when it was linked.
inline bool
nulls_unlink(hlist_node *node)
{
	if (!node->pprev)
		return false;
	hlist_node *next = node->next;
	*node->pprev = next;
	if (!is_nulls_marker(next))
		next->pprev = node->pprev;
	node->pprev = nullptr;
	return true;
}

} // namespace kernel
