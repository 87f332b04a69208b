// The pages of the crypto walks: whole bounce pages and the data-cache flush of a written
// page.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>

namespace kernel {

// The cache code's flush of a page written through the kernel mapping, for user aliases
// (the out-of-line half of flush_dcache_page, which is in line in the architecture's header).
void __flush_dcache_page(page *pg);

namespace walk_pages {

// Null when no page is free.
inline void *
bounce_page_alloc(gfp_t gfp)
{
	return reinterpret_cast<void *>(__get_free_pages(gfp, 0));
}

inline void
bounce_page_free(void *addr)
{
	if (addr)
		free_pages(reinterpret_cast<unsigned long>(addr), 0);
}

inline void
flush_written_page(const void *addr)
{
	__flush_dcache_page(virt_to_page(addr));
}

} // namespace walk_pages

} // namespace kernel
