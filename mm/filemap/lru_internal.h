// What the LRU, release and page-cache files of this folder share.
#pragma once

#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>

namespace kernel {

// A page-cache tree node counts its page entries in the low 7 bits of its count word and
// each shadow entry as this much.
constexpr u32 SHADOW_NODE_WEIGHT = 128;

// The inactive list of the page's kind, and the list it belongs on.
lru_list page_lru_base(const page *pg);
lru_list page_lru(const page *pg);
// Takes the page off its list (interrupts off inside); nothing when it is on none.
void page_lru_release(page *pg);

} // namespace kernel
