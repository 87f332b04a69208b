// Services of memory management and of the scheduler that scatter lists call while those
// may not be linked into the kernel yet: page descriptors, whole pages and page-fault
// disabling. Each is referenced weakly; the wrappers say what the list code does without
// it, and none pretends the service ran.
#pragma once

#include <kernel/page.h>
#include <kernel/page_alloc.h>
#include <kernel/pagefault.h>

namespace kernel {

[[gnu::weak]] unsigned long page_to_pfn(const page *pg);
[[gnu::weak]] page *pfn_to_page(unsigned long pfn);
[[gnu::weak]] void *page_address(const page *pg);
[[gnu::weak]] page *virt_to_page(const void *addr);
[[gnu::weak]] unsigned long __get_free_pages(gfp_t gfp, unsigned order);
[[gnu::weak]] void free_pages(unsigned long addr, unsigned order);
[[gnu::weak]] void pagefault_disable();
[[gnu::weak]] void pagefault_enable();

namespace sg_services {

// Without memory management there are no page descriptors: a buffer has none, and no list
// can hold one, so the walks below never reach the frame conversions.
inline page *
page_of(const void *addr)
{
	return virt_to_page ? virt_to_page(addr) : nullptr;
}

inline unsigned long
frame_of(const page *pg)
{
	return page_to_pfn(pg);
}

inline page *
page_at(unsigned long pfn)
{
	return pfn_to_page(pfn);
}

// Null, where the page has no address: the walk then ends there.
inline void *
address_of(const page *pg)
{
	return pg && page_address ? page_address(pg) : nullptr;
}

// Without the page allocator there are no free pages.
inline void *
pages_alloc(gfp_t gfp, unsigned order)
{
	return __get_free_pages ? reinterpret_cast<void *>(__get_free_pages(gfp, order)) : nullptr;
}

inline void
pages_free(void *addr, unsigned order)
{
	free_pages(reinterpret_cast<unsigned long>(addr), order);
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

} // namespace sg_services

} // namespace kernel
