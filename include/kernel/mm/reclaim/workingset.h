// Working-set detection. When reclaim evicts a file page, the page cache keeps a shadow
// entry in its slot that records the zone and the zone's inactive age (evictions and
// activations so far); a page read back while fewer pages than the zone's active file pages
// were evicted or activated since is part of the working set and goes straight to the
// active list. The radix-tree nodes that hold only shadows are on a list_lru with a
// shrinker, so that shadows of files nobody reads again do not grow without bound.
#pragma once

#include <kernel/mm/reclaim/list_lru.h>
#include <kernel/types.h>

namespace kernel {

struct address_space;
struct page;

// Nodes of page-cache trees that hold shadow entries only; the page cache adds and removes
// them under the mapping's tree lock.
extern list_lru workingset_shadow_nodes;

// Counts an eviction in the page's zone: the shadow entry to leave in its slot.
[[nodiscard]] void *workingset_shadow_make(address_space *mapping, page *pg);
// Judges a refault by its shadow: true when the page should be activated.
[[nodiscard]] bool workingset_refault_test(void *shadow);
// Counts an activation in the page's zone.
void workingset_activate_note(page *pg);

} // namespace kernel
