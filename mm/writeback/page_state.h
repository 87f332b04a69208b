// Page-flag and owner helpers shared by the dirty and writeback code of this folder.
#pragma once

#include <kernel/mm/mm_types.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/types.h>

namespace kernel::writeback_internal {

// The page-cache mapping of a page: none for anonymous pages (bit 0 of the owner word),
// swap-cache pages (no swap areas exist) and pages outside any cache.
inline address_space *
page_cache_mapping(const page *pg)
{
	auto owner = reinterpret_cast<uintptr_t>(pg->mapping);
	if (!owner || (owner & 1) || page_flag_test(pg, PG_swapcache))
		return nullptr;
	return static_cast<address_space *>(pg->mapping);
}

// Atomic test-and-set / test-and-clear of one flag bit; the old state.
inline bool
page_flag_test_set(page *pg, page_flag_bit bit)
{
	return __atomic_fetch_or(&pg->flags, 1ul << bit, __ATOMIC_SEQ_CST) & (1ul << bit);
}

inline bool
page_flag_test_clear(page *pg, page_flag_bit bit)
{
	return __atomic_fetch_and(&pg->flags, ~(1ul << bit), __ATOMIC_SEQ_CST) & (1ul << bit);
}

inline void
page_flag_clear_atomic(page *pg, page_flag_bit bit)
{
	__atomic_fetch_and(&pg->flags, ~(1ul << bit), __ATOMIC_SEQ_CST);
}

} // namespace kernel::writeback_internal
