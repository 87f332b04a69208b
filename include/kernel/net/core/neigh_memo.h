// A neighbour entry a sender found once, kept beside what it sends through (a route) so that
// the next packet skips the hash, with the table's unlink count read before that lookup.
// While the count holds, no entry has left the table since, so the remembered one is still
// linked, and linked entries are alive. Found and remembered by neighbour.h's
// neigh_memo_find and neigh_memo_lookup.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct neighbour;

struct neigh_memo {
	neighbour *entry;		// null: nothing remembered
	u32 unlinks;			// the table's unlink count before the lookup that found it
};

} // namespace kernel
