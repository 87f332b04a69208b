// The zone-extent rule of the node set-up, shared with its tests.
#pragma once

namespace kernel {

// The frames [*out_start, *out_end) of zone type inside the node [node_start, node_end),
// from the zones' low and high frames and the Movable split (movable_start 0: none; the
// Movable zone is carved from source_zone, -1 when none).
void zone_extent(int type, unsigned long node_start, unsigned long node_end,
		 const unsigned long *low, const unsigned long *high, unsigned long movable_start,
		 int source_zone, unsigned long *out_start, unsigned long *out_end);

} // namespace kernel
