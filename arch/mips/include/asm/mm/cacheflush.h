// Cache maintenance. The primary caches are virtually indexed and nothing keeps them coherent
// with DMA or with the instruction stream, so every subsystem maintains them through the hook
// table below, which the cache set-up fills once at boot for the geometry it probes. Until
// then every hook is an empty routine, so early callers are safe.
//
// Page colours: when a data-cache way is larger than a page, two virtual addresses of one
// physical page can sit in different lines ("aliases"). shm_align_mask is the colour mask;
// two page-aligned addresses alias when ((a ^ b) & shm_align_mask) != 0.
#pragma once

#include <asm/cpu_data.h>
#include <asm/mm/mmu_context.h>
#include <kernel/types.h>

namespace kernel {

struct page;

// Option bits of cpu_data that the cache code owns.
namespace cpu_option {
constexpr u64 cache_cdex_p = 0x800,	// create-dirty-exclusive for the data cache
	cache_cdex_s = 0x1000,		// the same for the secondary cache
	inclusive_caches = 0x20000,	// the primaries are included in the secondary
	prefetch = 0x40000;		// pref is usable
}

// cache_desc flag bits.
namespace cache_flag {
constexpr u8 not_present = 0x1,	// secondary descriptor: no such cache
	vtag = 0x2,			// instruction cache virtually tagged
	aliases = 0x4,			// the cache aliases
	ic_fills_dc = 0x8,		// instruction fills come from the data cache
	pindexed = 0x20;		// data cache physically indexed
}

// Mapping flags the user-range hooks look at.
constexpr u32 VM_EXEC_FLAG = 0x4;

struct cache_hooks {
	void (*cache_flush_all)();
	void (*cache_flush_all_now)();
	void (*cache_flush_mm)(mm_context *mm);
	void (*cache_flush_user_range)(mm_context *mm, u32 vm_flags, u32 start, u32 end);
	void (*cache_flush_user_page)(mm_context *mm, u32 vm_flags, u32 address, u32 pfn);
	void (*cache_flush_vmap)();
	void (*cache_flush_vunmap)();
	void (*__flush_kernel_vmap_range)(u32 address, u32 size);
	void (*flush_icache_all)();
	void (*local_flush_data_cache_page)(void *kaddr);
	void (*flush_data_cache_page)(void *kaddr);
	void (*local_flush_icache_range)(u32 start, u32 end);
	void (*flush_icache_range)(u32 start, u32 end);
	void (*_dma_cache_wback_inv)(u32 address, u32 size);
	void (*_dma_cache_writeback)(u32 address, u32 size);
	void (*_dma_cache_invalidate)(u32 address, u32 size);
};
// Filled by cpu_cache_init; every entry is always callable.
extern cache_hooks cpu_cache_hooks;

// The colour mask (0xfff without aliases) and the three cache sizes in bytes.
extern u32 shm_align_mask;
extern u32 icache_size, dcache_size, scache_size;

// Whole-cache and one-page routines picked by line size.
extern void (*r4k_blast_dcache)();
extern void (*r4k_blast_icache)();
extern void (*blast_dcache_page_op)(u32 page);
extern void (*blast_icache_page_op)(u32 page);
extern void (*blast_scache_op)();

// The cache set-up at the end of architecture set-up: probe, routines, hooks, the page
// routines, the default cache attribute and the protection map.
void cpu_cache_init();

inline bool cpu_has_dc_aliases() { return cpu_data[0].dcache.flags & cache_flag::aliases; }
inline bool cpu_has_ic_fills_f_dc() { return cpu_data[0].icache.flags & cache_flag::ic_fills_dc; }
inline bool cpu_has_vtag_icache() { return cpu_data[0].icache.flags & cache_flag::vtag; }

// True when two addresses of one page sit in different cache lines.
inline bool
pages_do_alias(u32 a, u32 b)
{
	return ((a ^ b) & shm_align_mask & ~0xfffu) != 0;
}
// The colour (0 .. ways' pages - 1) of an address.
inline u32 page_colour(u32 address) { return (address & shm_align_mask) >> 12; }

// Convenience wrappers of the hooks.
inline void flush_cache_all() { cpu_cache_hooks.cache_flush_all(); }
inline void __flush_cache_all() { cpu_cache_hooks.cache_flush_all_now(); }
inline void flush_icache_range(u32 start, u32 end) { cpu_cache_hooks.flush_icache_range(start, end); }
inline void local_flush_icache_range(u32 start, u32 end)
{
	cpu_cache_hooks.local_flush_icache_range(start, end);
}
inline void flush_data_cache_page(void *kaddr) { cpu_cache_hooks.flush_data_cache_page(kaddr); }
inline void dma_cache_wback_inv(u32 a, u32 size) { cpu_cache_hooks._dma_cache_wback_inv(a, size); }
inline void dma_cache_wback(u32 a, u32 size) { cpu_cache_hooks._dma_cache_writeback(a, size); }
inline void dma_cache_inv(u32 a, u32 size) { cpu_cache_hooks._dma_cache_invalidate(a, size); }

// The kernel virtual-mapping code calls these after mapping and before unmapping a range;
// only an aliasing data cache needs them.
inline void
flush_cache_vmap(u32, u32)
{
	if (cpu_has_dc_aliases())
		cpu_cache_hooks.cache_flush_vmap();
}
inline void
flush_cache_vunmap(u32, u32)
{
	if (cpu_has_dc_aliases())
		cpu_cache_hooks.cache_flush_vunmap();
}

// Data-cache work on a page the kernel wrote: deferred (the page's PG_arch_1 "dcache dirty"
// flag) while its mapping has no user mappings, else written back now.
void __flush_dcache_page(page *pg);
// Writes back the kernel view of an anonymous page before a user view at address reads it.
void __flush_anon_page(page *pg, u32 address);

inline void
flush_dcache_page(page *pg)
{
	if (cpu_has_dc_aliases() || !cpu_has_ic_fills_f_dc())
		__flush_dcache_page(pg);
}
inline void
flush_anon_page(page *pg, u32 address)
{
	if (cpu_has_dc_aliases())
		__flush_anon_page(pg, address);
}

// A temporary kernel mapping of a page at the colour of a user address, through a wired TLB
// entry; the page must not be dcache dirty. They nest strictly, one per context.
[[nodiscard]] void *kmap_colour(page *pg, u32 user_address);
void kunmap_colour();

// The architecture's store of a user page-table entry: writes back a page marked dcache
// dirty before it becomes visible to user space, and mirrors the global bit into the pair.
void pte_set_with_cache_sync(mm_context *mm, u32 address, pte_t *ptep, pte_t pte);

// The cacheflush system call (o32 4147): makes a user range's written instructions visible.
long sys_cacheflush(u32 address, u32 length, int which);

} // namespace kernel
