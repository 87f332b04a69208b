// klist: a doubly linked list whose nodes carry a reference count, so a walker can hold its
// current node while other code removes nodes, that one included. klist_del marks a node
// dead and drops the list's reference; the node stays linked (skipped by klist_next) until
// the last walker lets go, and only then is it unlinked and handed to the list's put
// callback. The get and put callbacks let the owner pin the object that embeds the node for
// as long as the list refers to it.
//
// Locks: the list's lock covers every list change and reference drop, and a global lock
// covers the removal waiters; put callbacks run after the list's lock is released. On this
// uniprocessor, non-preemptible kernel both locks have no state. klist_remove sleeps.
#pragma once

#include <kernel/kref.h>
#include <lib/types.h>
#include <lib/list.h>

namespace kernel {

struct klist_node;

struct klist {
	list_link k_list;
	void (*get)(klist_node *node);	// may be null
	void (*put)(klist_node *node);	// may be null
};

struct klist_node {
	uintptr_t n_klist;	// owning klist, bit 0 the "dead" mark; 0 when on no list
	list_link n_node;
	kref n_ref;		// the list's reference plus one per walker holding the node
};

struct klist_iter {
	klist *i_klist;
	klist_node *i_cur;
};

// An empty list with the given callbacks (either may be null).
void klist_init(klist *list, void (*get)(klist_node *), void (*put)(klist_node *));
// Add node at the head or tail of list, or right after or before pos (on the same list).
void klist_add_head(klist_node *node, klist *list);
void klist_add_tail(klist_node *node, klist *list);
void klist_add_behind(klist_node *node, klist_node *pos);
void klist_add_before(klist_node *node, klist_node *pos);
// Marks node dead and drops the list's reference; it is unlinked when no walker holds it.
void klist_del(klist_node *node);
// klist_del, then sleeps until the node is unlinked. Process context only.
void klist_remove(klist_node *node);
// Whether node is on a list (dead or alive).
[[nodiscard]] bool klist_node_attached(const klist_node *node);

// Starts a walk before the first node, or at node when it is still referenced.
void klist_iter_init(klist *list, klist_iter *iter);
void klist_iter_init_node(klist *list, klist_iter *iter, klist_node *node);
// The next live node, now held by the walk, or null at the end.
[[nodiscard]] klist_node *klist_next(klist_iter *iter);
// Ends a walk, letting go of its current node.
void klist_iter_exit(klist_iter *iter);

} // namespace kernel
