// Counted lists of reclaimable objects (idle dentries, idle inodes, radix-tree nodes that
// hold only shadow entries), one list per memory node, walked by shrinkers with an isolate
// callback. A node's list and count are under its lock, taken with interrupts off.
#pragma once

#include <kernel/locking/spinlock.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct list_lru_node {
	spinlock lock;
	list_link list;
	long nr_items;
};

struct list_lru {
	list_lru_node *node;		// one record per memory node (one here)
	unsigned long active_nodes;	// bit per node that has items
};

// What an isolate callback did with an item.
enum lru_status : int {
	LRU_REMOVED = 0,	// the callback unlinked it
	LRU_REMOVED_RETRY = 1,	// unlinked it and dropped the lock: the walk starts again
	LRU_ROTATE = 2,		// move it to the tail
	LRU_SKIP = 3,
	LRU_RETRY = 4,		// dropped the lock: the walk starts again
};

using list_lru_walk_cb = lru_status (*)(list_link *item, spinlock *lock, void *arg);

// The walk's lock as a callback drops and retakes it: interrupts come back on while it is
// dropped.
inline void
list_lru_unlock(spinlock *lock) RELEASE(lock)
{
	spin_unlock(lock);
	local_irq_enable();
}

inline void
list_lru_relock(spinlock *lock) ACQUIRE(lock)
{
	local_irq_disable();
	spin_lock(lock);
}

// 0, or -ENOMEM when the node records cannot be allocated. May sleep.
[[nodiscard]] int list_lru_init_key(list_lru *lru, const void *key);
[[nodiscard]] inline int list_lru_init(list_lru *lru) { return list_lru_init_key(lru, nullptr); }
void list_lru_destroy(list_lru *lru);
// Adds an item that is on no list at the tail: true, or false when it was on one.
bool list_lru_add(list_lru *lru, list_link *item);
// Removes an item that is on the list (its link left empty): true, or false when not on one.
bool list_lru_del(list_lru *lru, list_link *item);
[[nodiscard]] long list_lru_count_node(list_lru *lru, int nid);
[[nodiscard]] inline long list_lru_count(list_lru *lru) { return list_lru_count_node(lru, 0); }
// Walks the node's list from the head while *budget lasts (one per item visited): the number
// of items the callback removed.
unsigned long list_lru_walk_node(list_lru *lru, int nid, list_lru_walk_cb isolate, void *arg,
				 unsigned long *budget);
inline unsigned long
list_lru_walk(list_lru *lru, list_lru_walk_cb isolate, void *arg, unsigned long budget)
{
	return list_lru_walk_node(lru, 0, isolate, arg, &budget);
}

} // namespace kernel
