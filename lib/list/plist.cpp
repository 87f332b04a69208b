// Priority-list insertion, removal and requeueing. The priority list threads through the
// representatives (the first node of each priority) in the same order as the node list, so
// an insert finds its place by walking representatives only.
#include <lib/list/plist.h>

#include <lib/env.h>

namespace kernel {

namespace {

prio_list_node *
node_of_prio_link(list_link *link)
{
	return list_entry(link, prio_list_node, prio_list);
}

prio_list_node *
node_of_node_link(list_link *link)
{
	return list_entry(link, prio_list_node, node_list);
}

// A broken list cannot be repaired here; stop before it corrupts memory further.
[[noreturn]] void
plist_bug(int line)
{
	warn_slowpath_null("lib/plist", line);
	__builtin_trap();
}

} // namespace

void
plist_node_add(prio_list_node *node, prio_list_head *head)
{
	if (!plist_node_empty(node) || !list_empty(&node->prio_list)) {
		// Relinking would tear the node out of the list it is on.
		warn_slowpath_null("lib/plist", __LINE__);
		return;
	}

	list_link *node_next = &head->node_list;	// insert before this (the tail by default)
	prio_list_node *representative = nullptr;	// first of a greater priority, if any
	bool own_priority_seen = false;

	if (!plist_head_empty(head)) {
		prio_list_node *first = plist_first(head);
		prio_list_node *iter = first;
		do {
			if (node->prio < iter->prio) {
				representative = iter;
				node_next = &iter->node_list;
				break;
			}
			if (node->prio == iter->prio)
				own_priority_seen = true;
			iter = node_of_prio_link(iter->prio_list.next);
		} while (iter != first);
	}

	if (!own_priority_seen) {
		// Join the priority list before the representative found, or at its end (which
		// is just before the first node, the list being circular through the nodes).
		prio_list_node *before = representative;
		if (!before && !plist_head_empty(head))
			before = plist_first(head);
		if (before)
			list_add_tail(&node->prio_list, &before->prio_list);
	}
	list_add_tail(&node->node_list, node_next);
}

void
plist_node_del(prio_list_node *node, prio_list_head *head)
{
	if (!list_empty(&node->prio_list)) {
		if (node->node_list.next != &head->node_list) {
			prio_list_node *next = node_of_node_link(node->node_list.next);
			// A follower of the same priority takes over as representative.
			if (list_empty(&next->prio_list))
				list_add(&next->prio_list, &node->prio_list);
		}
		list_del_init(&node->prio_list);
	}
	list_del_init(&node->node_list);
}

void
plist_node_requeue(prio_list_node *node, prio_list_head *head)
{
	if (plist_head_empty(head) || plist_node_empty(node))
		plist_bug(__LINE__);

	if (node == plist_last(head))
		return;
	prio_list_node *next = node_of_node_link(node->node_list.next);
	if (node->prio != next->prio)
		return;

	plist_node_del(node, head);
	// Place it before the first following node of another priority: after the run of
	// equal ones that started at next.
	list_link *before = &head->node_list;
	for (list_link *pos = &next->node_list; pos != &head->node_list; pos = pos->next) {
		if (node_of_node_link(pos)->prio != node->prio) {
			before = pos;
			break;
		}
	}
	list_add_tail(&node->node_list, before);
}

} // namespace kernel
