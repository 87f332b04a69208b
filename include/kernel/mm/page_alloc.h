// The buddy page allocator: blocks of 2^order physical pages, order 0 to 10, by descriptor
// or by kernel address. Allocation and freeing are legal from interrupt context for
// requests without __GFP_WAIT; only requests with __GFP_WAIT may sleep.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/mm/page.h>
#include <kernel/types.h>

namespace kernel {

struct list_link;
struct zone;
struct zonelist;

// The largest order asked of the allocator; larger requests fail at once.
constexpr unsigned MAX_PAGE_ORDER = 10;

// Pages the allocator manages (vmalloc refuses larger requests).
extern unsigned long totalram_pages;
// ANDed into every request: 0x1ffff2f during early boot (no sleeping, I/O or file-system
// calls), widened by start-up to 0x1ffffff.
extern gfp_t alloc_flags_allowed_mask;
constexpr gfp_t GFP_BOOT_MASK = 0x1ffff2f;
constexpr gfp_t GFP_ALLOWED_ALL = 0x1ffffff;

// The allocator: the first descriptor of a 2^order block, or null. The nodemask is ignored
// (one node) except that a non-null one keeps the preferred zone fixed.
[[nodiscard]] page *__alloc_pages_nodemask(gfp_t gfp_mask, unsigned order, zonelist *zl,
					   const void *nodemask);
// The same on the node's zonelist.
[[nodiscard]] page *kernel_pages_alloc(gfp_t gfp_mask, unsigned order);
[[nodiscard]] page *kernel_pages_alloc_on_node(gfp_t gfp_mask, unsigned order, int node);
// The block's kernel address, 0 on failure.
[[nodiscard]] unsigned long __get_free_pages(gfp_t gfp, unsigned order);
[[nodiscard]] unsigned long get_zeroed_page(gfp_t gfp);
// At least size bytes of independent pages (each with reference count 1), or null; the
// pages of the covering order beyond size are given back at once.
[[nodiscard]] void *alloc_pages_exact(size_t size, gfp_t gfp);
void free_pages_exact(void *addr, size_t size);
// Makes every page of a non-compound block an independent page with reference count 1.
void split_page(page *pg, unsigned order);

// Drops one reference; the last frees the block.
void __free_pages(page *pg, unsigned order);
// The same by kernel address; 0 is ignored.
void free_pages(unsigned long addr, unsigned order);
void kernel_pages_free(unsigned long addr, unsigned order);
inline void __free_page(page *pg) { __free_pages(pg, 0); }
inline void free_page(unsigned long addr) { free_pages(addr, 0); }
// Frees one page (reference count already 0) through the per-CPU lists.
void pcp_release_page(page *pg, bool cold);
// pcp_release_page for every page linked on list by its LRU link.
void pcp_release_page_list(list_link *list, bool cold);
// Destructor of compound blocks.
void compound_page_release(page *pg);
// Merges a block whose references are gone into the buddy lists (the boot hand-over frees
// into this). A block that fails the free checks is reported and left out.
void buddy_release_block(page *pg, unsigned order);

// Gives boot-reserved pages between start (rounded up) and end (rounded down) to the
// allocator, filling each with poison when it is below 256; prints "Freeing <label>
// memory" when label is given. Returns the number of pages.
unsigned long free_reserved_area(void *start, void *end, int poison, const char *label);
// Adds count to the page's zone's managed pages and to totalram_pages.
void adjust_managed_page_count(page *pg, long count);

// Returns every page of the per-CPU lists to the buddy lists.
void pcp_drain_local();
void pcp_drain_all();

// Internal allocation mode bits, as zone_watermark_check takes them.
constexpr int ALLOC_WMARK_MIN = 0;
constexpr int ALLOC_WMARK_LOW = 1;
constexpr int ALLOC_WMARK_HIGH = 2;
constexpr int ALLOC_WMARK_MASK = 3;
constexpr int ALLOC_NO_WATERMARKS = 0x04;
constexpr int ALLOC_HARDER = 0x10;
constexpr int ALLOC_HIGH = 0x20;
constexpr int ALLOC_CPUSET = 0x40;
constexpr int ALLOC_FAIR = 0x100;

// Whether the zone has 2^order pages above mark for a request of class classzone_idx.
[[nodiscard]] bool zone_watermark_check(zone *z, unsigned order, unsigned long mark,
					int classzone_idx, int alloc_flags);
[[nodiscard]] bool zone_watermark_check_snapshot(zone *z, unsigned order, unsigned long mark,
						 int classzone_idx, int alloc_flags);
// Whether the request may ignore the watermarks (use the emergency reserves).
[[nodiscard]] bool gfp_reserves_allowed(gfp_t gfp_mask);

// Users of the emergency reserves, such as sockets that carry swap traffic: each counts
// itself in while it may need them. While any exist the object allocator leaves its fast
// paths, so that reserve objects go only to callers entitled to them. The count is read
// without a lock on those paths; a stale read only delays the switch by one allocation.
extern int mm_reserve_users;

inline void
mm_reserve_users_inc()
{
	__atomic_add_fetch(&mm_reserve_users, 1, __ATOMIC_RELAXED);
}

inline void
mm_reserve_users_dec()
{
	__atomic_sub_fetch(&mm_reserve_users, 1, __ATOMIC_RELAXED);
}

[[nodiscard]] inline bool
mm_reserve_users_present()
{
	return __atomic_load_n(&mm_reserve_users, __ATOMIC_RELAXED) > 0;
}

// The allocation-failure report (silent with __GFP_NOWARN and when rate-limited).
void warn_alloc_failed(gfp_t gfp_mask, unsigned order, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
// The bad-page report; every report resets the page's map count and taints the kernel.
void page_state_report_bad(page *pg, const char *reason, unsigned long bad_flags);
// Prints the page's descriptor and the names of its flags.
void page_dump_flags(page *pg, const char *reason, unsigned long badflags);

} // namespace kernel
