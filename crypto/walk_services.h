// Services of memory management, the cache code and the scheduler that the crypto walks
// call: page addresses and whole bounce pages (always linked in), and page-fault disabling,
// the data-cache flush of a written page, the slab test of a page and the voluntary
// preemption point, which are referenced weakly because this kernel or the portable build
// of this code (the host tests) lacks them. The wrappers say what the walks do without
// them, and none pretends the service ran.
#pragma once

#include <kernel/cond_resched.h>
#include <kernel/gfp.h>
#include <kernel/page.h>
#include <kernel/page_alloc.h>
#include <kernel/pagefault.h>

namespace kernel {

[[gnu::weak]] void pagefault_disable();
[[gnu::weak]] void pagefault_enable();
[[gnu::weak]] int _cond_resched();
// The cache code's flush of a page written through the kernel mapping, for user aliases
// (the out-of-line half of flush_dcache_page, which is in line in the architecture's header).
[[gnu::weak]] void __flush_dcache_page(page *pg);
// Whether the page belongs to the object allocator (which never maps it to user space).
[[gnu::weak]] bool page_is_slab(const page *pg);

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

// Without the scheduler nothing preempts the walker and no user fault can be pending.
inline void
faults_off()
{
	if (pagefault_disable)
		pagefault_disable();
}

inline void
faults_on()
{
	if (pagefault_enable)
		pagefault_enable();
}

// Without the cache code no user mapping can alias the page, so there is nothing to flush.
inline void
flush_written_page(const void *addr)
{
	if (!__flush_dcache_page)
		return;
	page *pg = page_of(addr);
	if (!(page_is_slab && page_is_slab(pg)))
		__flush_dcache_page(pg);
}

// Without the scheduler there is nobody to give the processor to.
inline void
yield_point()
{
	if (_cond_resched)
		(void)_cond_resched();
}

} // namespace walk_services

} // namespace kernel
