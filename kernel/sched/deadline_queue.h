// The deadline class's part of the run queue.
#pragma once

#include <kernel/types.h>
#include <lib/rbtree.h>

namespace kernel {

struct deadline_queue {
	rb_root rb_root;	// deadline_entity.rb_node, by absolute deadline
	rbtree_node *rb_leftmost;
	u32 dl_nr_running;
};

} // namespace kernel
