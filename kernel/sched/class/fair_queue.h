// The fair class's part of the run queue.
#pragma once

#include <kernel/types.h>
#include <lib/tree/rbtree.h>

namespace kernel {

struct fair_entity;

struct fair_queue {
	u32 load_weight;	// summed weight of the queued entities
	u32 load_inv_weight;	// cached inverse, 0 = to be recomputed
	u32 nr_running;		// queued entities, the current one included
	u32 h_nr_running;	// queued tasks (equal to nr_running: there are no groups)
	u64 exec_clock;
	u64 min_vruntime;
	rb_root tasks_timeline;	// fair_entity.run_node, by vruntime
	rbtree_node *rb_leftmost;
	fair_entity *curr;
	fair_entity *next;	// buddy hints
	fair_entity *last;
	fair_entity *skip;
};

} // namespace kernel
