// Helpers the files of the area code share.
#pragma once

#include <kernel/mm/mm.h>
#include <uapi/capability.h>

namespace kernel {

// Where an area [start, end) goes: the area before it and the tree link and parent.
// -ENOMEM when an existing area overlaps the range.
[[nodiscard]] int vma_find_links(mm_struct *mm, u32 start, u32 end, vm_area_struct **prev,
				 rbtree_node ***link, rbtree_node **parent);
// The pages of the areas inside [start, end).
[[nodiscard]] u32 vma_pages_in_range(mm_struct *mm, u32 start, u32 end);
// Links a prepared area at its place; an overlap is a broken invariant.
void vma_insert_at_place(mm_struct *mm, vm_area_struct *area);
// Raises the peaks before pages go.
void mm_peak_total_update(mm_struct *mm);
void mm_peak_resident_update(mm_struct *mm);
// Whether the current task may map below mmap_min_addr: 0 or -EPERM.
[[nodiscard]] int mmap_low_address_check(u32 address);
[[nodiscard]] bool current_has_capability(int cap);
// The area's chain records leave (false) or rejoin (true) their anon_vma trees.
void anon_chains_move(vm_area_struct *area, bool into_trees);

} // namespace kernel
