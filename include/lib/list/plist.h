// Priority-sorted lists. Every node is on the node list in ascending priority (lower value
// first, equal priorities in arrival order); the first node of each distinct priority is
// also on the priority list, so an insert walks one entry per distinct priority and the
// first node is at hand in constant time. No locks: the list's owner serialises every call.
#pragma once

#include <lib/list.h>

namespace kernel {

struct prio_list_node {
	int prio;
	list_link prio_list;	// empty unless this node represents its priority
	list_link node_list;
};

struct prio_list_head {
	list_link node_list;
};

inline void
plist_head_init(prio_list_head *head)
{
	list_init(&head->node_list);
}

inline void
plist_node_init(prio_list_node *node, int prio)
{
	node->prio = prio;
	list_init(&node->prio_list);
	list_init(&node->node_list);
}

inline bool
plist_head_empty(const prio_list_head *head)
{
	return list_empty(&head->node_list);
}

inline bool
plist_node_empty(const prio_list_node *node)
{
	return list_empty(&node->node_list);
}

// The node with the lowest priority value (the list must not be empty), and the last node.
inline prio_list_node *
plist_first(const prio_list_head *head)
{
	return list_first_entry(&head->node_list, prio_list_node, node_list);
}

inline prio_list_node *
plist_last(const prio_list_head *head)
{
	return list_last_entry(&head->node_list, prio_list_node, node_list);
}

// Links node in priority order. A node that is still linked is left alone, with a warning.
void plist_node_add(prio_list_node *node, prio_list_head *head);
// Unlinks node and leaves both its links empty.
void plist_node_del(prio_list_node *node, prio_list_head *head);
// Moves node behind every other node of its priority. The node must be on the list.
void plist_node_requeue(prio_list_node *node, prio_list_head *head);

// Walks the nodes (prio_list_node *pos) in list order.
#define plist_for_each(pos, head) list_for_each_entry(pos, &(head)->node_list, node_list)

} // namespace kernel
