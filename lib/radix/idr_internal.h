// What the ida borrows from the idr: the free-slot search over a map whose layers come from
// the map's own free list, marking a slot full, and the layer cache.
#pragma once

#include <lib/env.h>
#include <lib/tree/idr.h>

namespace kernel::idr_internal {

// The layers of the path to the found slot: path[0] the leaf, up to the top, then null.
using layer_path = idr_layer *[MAX_IDR_LEVEL + 1];

// The lowest identifier >= start whose full bit is clear, with its path built; -ENOMEM or
// -ENOSPC. With own_layers the layers come only from the map's free list.
int get_empty_slot(idr *idp, int start, layer_path &path, gfp_t gfp, bool own_layers);
// Sets the leaf bit for id and, while a layer becomes full, its bit in the parent.
void mark_full(layer_path &path, int id);
// The largest identifier a tree of that many layers holds.
int max_id(int layers);
// A layer from the map's free list (interrupts masked meanwhile), or null.
idr_layer *take_spare_layer(idr *idp);
void free_layer_now(idr_layer *layer);
// The "idr_layer_cache", or null before it is made.
kmem_cache *layer_cache();

// The ida's: layers handed back by the allocators and kept for the next ida_pre_get (live
// cache objects that belong to no map).
int returned_layer_count();

} // namespace kernel::idr_internal
