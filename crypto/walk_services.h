// Services of memory management, the cache code and the scheduler that the crypto walks
// call while those may not be linked into the kernel yet: page addresses, whole bounce
// pages, page-fault disabling, the data-cache flush of a written page, the slab test of a
// page and the voluntary preemption point. Each is referenced weakly; the wrappers say what
// the walks do without it, and none pretends the service ran.
#pragma once

#include <kernel/cond_resched.h>
#include <kernel/gfp.h>
#include <kernel/page.h>
#include <kernel/page_alloc.h>
#include <kernel/pagefault.h>
#include <kernel/panic.h>

namespace kernel {

[[gnu::weak]] void *page_address(const page *pg);
[[gnu::weak]] page *virt_to_page(const void *addr);
[[gnu::weak]] unsigned long __get_free_pages(gfp_t gfp, unsigned order);
[[gnu::weak]] void free_pages(unsigned long addr, unsigned order);
[[gnu::weak]] void pagefault_disable();
[[gnu::weak]] void pagefault_enable();
[[gnu::weak]] int _cond_resched();
// The cache code's flush of a page written through the kernel mapping, for user aliases.
[[gnu::weak]] void flush_dcache_page(page *pg);
// Whether the page belongs to the object allocator (which never maps it to user space).
[[gnu::weak]] bool page_is_slab(const page *pg);

// The deadlock error (MIPS numbering) that kernel/errno.h does not list yet: a walk in
// hard-interrupt context could not wait for anything it needs.
constexpr int WALK_EDEADLK = 45;

namespace walk_services {

// A scatter list can only hold pages once memory management gives them descriptors, so a
// walk without page addresses is a broken caller, not a case to go on with.
inline void *
address_of(const page *pg)
{
	if (!page_address)
		panic("crypto: scatter walk without page addresses\n");
	return page_address(pg);
}

inline page *
page_of(const void *addr)
{
	if (!virt_to_page)
		panic("crypto: scatter walk without page descriptors\n");
	return virt_to_page(addr);
}

// Without the page allocator there are no free pages.
inline void *
bounce_page_alloc(gfp_t gfp)
{
	return __get_free_pages ? reinterpret_cast<void *>(__get_free_pages(gfp, 0)) : nullptr;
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
	if (!flush_dcache_page)
		return;
	page *pg = page_of(addr);
	if (!(page_is_slab && page_is_slab(pg)))
		flush_dcache_page(pg);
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
