// The page-routine generators' parameters and builders, shared with their tests, which build
// the routines for other cache geometries into buffers of their own.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct page_routine_params {
	u32 clear_word;		// 8 with a 64-bit ISA (sd), else 4 (sw)
	u32 cache_line;		// the line prefetched per step; 0 for none
	u32 clear_store_bias;	// bytes the clear's store prefetches run ahead
	u32 copy_load_bias, copy_store_bias;
	u32 load_hint, store_hint;
	bool cdex_s, cdex_p;	// create-dirty-exclusive for the secondary or data cache
};

// The parameters for the processor found.
page_routine_params page_routine_params_probe();

// Build a routine into [buf, limit) and return the end of what was written; a routine
// that does not fit is a bug trap.
u32 *page_clear_build(u32 *buf, u32 *limit, const page_routine_params &p);
u32 *page_copy_build(u32 *buf, u32 *limit, const page_routine_params &p);

constexpr unsigned clear_page_words = 74, copy_page_words = 338;

} // namespace kernel
