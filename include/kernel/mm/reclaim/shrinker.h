// Shrinkers: caches outside the page cache (dentries, inodes, shadow nodes) that give
// objects back when reclaim asks. A shrinker counts its freeable objects and frees up to a
// requested number; reclaim scales the request by the pages it scanned.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

// What one call of a shrinker's callbacks is asked to do.
struct shrink_control {
	gfp_t gfp_mask;			// the reclaimer's allocation flags
	unsigned long nr_to_scan;	// objects to look at in this call
	unsigned long nodes_to_scan;	// bit mask of nodes
	int nid;			// the node being scanned
};

// The scan callback's answer when it cannot work in the caller's context.
constexpr long SHRINK_STOP = -1;
// The cost of re-creating an object that the default owners use.
constexpr int DEFAULT_SEEKS = 2;
constexpr unsigned long SHRINKER_NUMA_AWARE = 1;

struct shrinker {
	// Freeable objects; 0 means nothing to do.
	long (*count_objects)(shrinker *s, shrink_control *sc);
	// Frees up to sc->nr_to_scan objects: the number freed, or SHRINK_STOP.
	long (*scan_objects)(shrinker *s, shrink_control *sc);
	int seeks;
	long batch;			// objects per scan call; 0: 128
	unsigned long flags;
	list_link list;			// on the registry, under its semaphore
	long *nr_deferred;		// per node: work carried over from earlier calls
};

// Registers a shrinker: 0, or -ENOMEM when its deferred counts cannot be allocated. Sleeps.
[[nodiscard]] int register_shrinker(shrinker *s);
// Removes it from the registry and frees its deferred counts (nothing for one whose
// registration failed). Sleeps.
void unregister_shrinker(shrinker *s);
// Runs every shrinker for sc's node, scaled by nr_scanned of lru_pages: the objects freed
// (1 when the registry was busy).
unsigned long shrink_slab(shrink_control *sc, unsigned long nr_scanned, unsigned long lru_pages);

} // namespace kernel
