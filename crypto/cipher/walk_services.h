// Services of memory management and the cache code that the crypto walks call: page
// addresses, whole bounce pages and the data-cache flush of a written page.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>

namespace kernel {

// The cache code's flush of a page written through the kernel mapping, for user aliases
// (the out-of-line half of flush_dcache_page, which is in line in the architecture's header).
void __flush_dcache_page(page *pg);

// The deadlock error (MIPS numbering) that kernel/errno.h does not list yet: a walk in
// hard-interrupt context could not wait for anything it needs.
constexpr int WALK_EDEADLK = 45;

namespace walk_services {

inline void *
address_of(const page *pg)
{
	return page_address(pg);
}

inline page *
page_of(const void *addr)
{
	return virt_to_page(addr);
}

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
	__flush_dcache_page(page_of(addr));
}

} // namespace walk_services

} // namespace kernel
