// Services of other subsystems that the vmalloc range calls while they may not be linked
// into the kernel yet: the page allocator, the kernel page tables, TLB and cache
// maintenance, RCU and voluntary rescheduling. Each is referenced weakly; the wrappers say
// what happens without it, and none pretends the service ran.
#pragma once

#include <asm/cacheflush.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <kernel/cond_resched.h>
#include <kernel/page_alloc.h>
#include <kernel/rcu_head.h>
#include <kernel/vmalloc.h>

namespace kernel {

[[gnu::weak]] page *kernel_pages_alloc(gfp_t gfp_mask, unsigned order);
[[gnu::weak]] void __free_pages(page *pg, unsigned order);
[[gnu::weak]] unsigned long __get_free_pages(gfp_t gfp, unsigned order);
[[gnu::weak]] void free_pages(unsigned long addr, unsigned order);
[[gnu::weak]] unsigned long page_to_pfn(const page *pg);
[[gnu::weak]] page *pfn_to_page(unsigned long pfn);
[[gnu::weak]] void warn_alloc_failed(gfp_t gfp_mask, unsigned order, const char *fmt, ...);
[[gnu::weak]] extern unsigned long totalram_pages;
[[gnu::weak]] const pte_layout &pte_format();
[[gnu::weak]] u32 pte_kernel_prot();
[[gnu::weak]] void kernel_pte_set(pte_t *ptep, pte_t pte);
[[gnu::weak]] extern pte_t invalid_pte_table[PTRS_PER_PTE];
[[gnu::weak]] extern pgd_t kernel_pgd[PTRS_PER_PGD];
[[gnu::weak]] void tlb_flush_kernel_range_local(u32 start, u32 end);
[[gnu::weak]] extern cache_hooks cpu_cache_hooks;
[[gnu::weak]] void call_rcu(rcu_head *head, void (*func)(rcu_head *head));
[[gnu::weak]] int _cond_resched();

namespace vmalloc_services {

// Without the page allocator there are no pages to map.
inline page *
page_alloc(gfp_t gfp)
{
	return kernel_pages_alloc ? kernel_pages_alloc(gfp, 0) : nullptr;
}

inline void
page_free(page *pg)
{
	__free_pages(pg, 0);
}

// Page tables are zeroed pages from a sleeping allocation that retries.
inline unsigned long
zeroed_table_page()
{
	return __get_free_pages ? __get_free_pages(GFP_KERNEL | __GFP_REPEAT | __GFP_ZERO, 0) : 0;
}

inline void
table_page_free(unsigned long table)
{
	free_pages(table, 0);
}

inline unsigned long
pfn_of(const page *pg)
{
	return page_to_pfn(pg);
}

inline page *
page_of_pfn(unsigned long pfn)
{
	return pfn_to_page ? pfn_to_page(pfn) : nullptr;
}

// Pages the allocator manages: no request may be larger. None before it is linked.
inline unsigned long
ram_pages()
{
	return &totalram_pages ? totalram_pages : 0;
}

// Without the kernel page tables nothing can be mapped: reservations still work.
inline bool
page_tables_present()
{
	return &kernel_pgd && &invalid_pte_table && pte_format && kernel_pte_set;
}

inline pgprot_t
kernel_prot()
{
	return pte_kernel_prot ? pte_kernel_prot() : 0;
}

// Without the TLB code there is no TLB refill either, so no entry can be stale.
inline void
tlb_flush_kernel_range(u32 start, u32 end)
{
	if (tlb_flush_kernel_range_local)
		tlb_flush_kernel_range_local(start, end);
}

// Before the cache set-up (or without it) nothing aliases.
inline bool
cache_aliases()
{
	return &cpu_cache_hooks && cpu_has_dc_aliases();
}

inline void
cache_flush_after_map()
{
	if (cache_aliases())
		cpu_cache_hooks.cache_flush_vmap();
}

inline void
cache_flush_before_unmap()
{
	if (cache_aliases())
		cpu_cache_hooks.cache_flush_vunmap();
}

// Without RCU no reader can hold a record across a grace period (the list readers run with
// interrupts off on the one processor), so the record goes at once.
inline void
after_grace_period(rcu_head *head, void (*func)(rcu_head *))
{
	if (call_rcu)
		call_rcu(head, func);
	else
		func(head);
}

inline void
reschedule_point()
{
	if (_cond_resched)
		_cond_resched();
}

} // namespace vmalloc_services

} // namespace kernel
