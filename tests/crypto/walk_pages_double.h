// The page services of the walks as the crypto tests supply them (blkcipher_walk_test.cpp):
// a page descriptor is the page's own address; counters the tests read.
#pragma once

namespace walk_pages {

extern int fault_disables;	// page-fault disabling calls: one per mapping
extern int fault_depth;		// mappings not yet released
extern int live_pages;		// bounce pages not yet freed
extern bool fail_pages;		// the page allocator has nothing
extern int flushes;		// data-cache flushes of written pages

} // namespace walk_pages
