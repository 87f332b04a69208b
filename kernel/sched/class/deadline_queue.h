// The deadline class's part of the run queue and the bandwidth the policy change admits
// deadline tasks against.
#pragma once

#include <kernel/types.h>
#include <lib/tree/rbtree.h>

namespace kernel {

struct task_struct;

constexpr unsigned BW_SHIFT = 20;	// bandwidths are runtime/period in 20-bit fixed point
constexpr u64 BW_UNIT = 1ull << BW_SHIFT;

struct deadline_capacity {
	u64 bw;		// allowed, all ones = unlimited
	u64 total_bw;	// admitted so far
};

struct deadline_queue {
	rb_root rb_root;	// deadline_entity.rb_node, by absolute deadline
	rbtree_node *rb_leftmost;
	u32 dl_nr_running;
	deadline_capacity capacity;
};

// runtime / period in 20-bit fixed point; 0 for a zero period, all ones for an unlimited
// runtime (all ones).
[[nodiscard]] u64 bandwidth_ratio(u64 period, u64 runtime);
// Prepares an entity's replenishment timer for new parameters: cancels it when it is
// active, else initialises it. Interrupts off.
void deadline_entity_timer_init(task_struct *p);

} // namespace kernel
