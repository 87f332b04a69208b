// The LRU lists of user and file-cache pages, the page vectors that batch work on them,
// and page release. Every list and counter change runs with interrupts off (the zone's
// LRU lock on this one processor).
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/list.h>

namespace kernel {

struct page;
struct lruvec;
struct address_space;
struct vm_area_struct;

constexpr unsigned PAGEVEC_SIZE = 14;

struct pagevec {
	unsigned long nr;
	unsigned long cold;
	page *pages[PAGEVEC_SIZE];
};

inline void
pagevec_init(pagevec *pv, int cold)
{
	pv->nr = 0;
	pv->cold = cold;
}

inline unsigned pagevec_count(const pagevec *pv) { return unsigned(pv->nr); }
inline unsigned pagevec_space(const pagevec *pv) { return PAGEVEC_SIZE - unsigned(pv->nr); }
// Adds a page; the room left afterwards (0: the vector is full).
inline unsigned
pagevec_add(pagevec *pv, page *pg)
{
	pv->pages[pv->nr++] = pg;
	return pagevec_space(pv);
}

// Isolation modes of lru_isolate_check.
constexpr unsigned ISOLATE_CLEAN = 1;
constexpr unsigned ISOLATE_UNMAPPED = 2;
constexpr unsigned ISOLATE_ASYNC_MIGRATE = 4;
constexpr unsigned ISOLATE_UNEVICTABLE = 8;

void lru_vector_init(lruvec *vector);
[[nodiscard]] bool page_evictable_test(page *pg);

// Adding and moving. The adders take their own reference for the pending vector.
void lru_pending_add(page *pg);
void lru_cache_add_page(page *pg);
void lru_cache_add_file(page *pg);
void lru_cache_add_anon_page(page *pg);
void lru_cache_add_new_anon(page *pg, vm_area_struct *area);
void page_add_unevictable(page *pg);
void lru_add_one(page *pg, lruvec *vector);
void mark_page_accessed(page *pg);
void page_activate(page *pg);
void page_deactivate(page *pg);
void page_rotate_reclaimable(page *pg);
void lru_pending_flush_cpu(int cpu);
void lru_pending_flush_local();
void lru_pending_flush_everywhere();

// Batches.
void __pagevec_lru_add(pagevec *pv);
void pagevec_lru_apply(pagevec *pv, void (*operation)(page *, lruvec *, void *), void *arg);
void __pagevec_release(pagevec *pv);
inline void
pagevec_release(pagevec *pv)
{
	if (pagevec_count(pv))
		__pagevec_release(pv);
}
unsigned pagevec_lookup(pagevec *pv, address_space *mapping, unsigned long start, unsigned nr);
unsigned pagevec_lookup_tag(pagevec *pv, address_space *mapping, unsigned long *index, unsigned tag,
			    unsigned nr);
unsigned pagevec_lookup_slots(pagevec *pv, address_space *mapping, unsigned long start, unsigned nr,
			      unsigned long *indices);
void pagevec_drop_exceptional(pagevec *pv);

// Isolation: 0 or a negative error (-EINVAL, -EBUSY).
[[nodiscard]] int lru_isolate_check(page *pg, unsigned mode);
[[nodiscard]] int lru_isolate_page(page *pg);
void lru_putback_page(page *pg);
void lru_recheck_unevictable(page **pages, int n);
// With the vector's zone lock held: up to n pages from the tail of list onto destination
// (the number taken; *scanned the pages looked at), and pages of a reclaim batch back on
// their lists, those whose last reference was the isolation left on pages for the caller
// to free. lru_splice_back puts every page on one list and returns how many moved.
unsigned long lru_isolate_batch(unsigned long n, lruvec *vector, list_link *destination,
				unsigned long *scanned, unsigned mode, int list);
void lru_putback_inactive(lruvec *vector, list_link *pages);
unsigned long lru_splice_back(lruvec *vector, list_link *pages, list_link *to_free, int lru);

// Kernel buffers made of whole pages, for I/O on pages: each segment must be exactly 4096
// bytes; the pages get a reference each. The number done.
struct kernel_page_segment {
	void *base;
	size_t length;
};
[[nodiscard]] int get_kernel_pages(const kernel_page_segment *segments, int n, int write,
				   page **pages);
[[nodiscard]] int get_kernel_page(unsigned long address, int write, page **pages);
// A reference on a compound page's tail (on its head, and in the tail's map count unless
// the head is a slab page); false when the head's count was already 0.
[[nodiscard]] bool __get_page_tail(page *pg);

// Release. put_page drops one reference and frees the page at the last, off its list.
void get_page(page *pg);
void put_page(page *pg);
void release_pages(page **pages, int n, bool cold);
void put_pages_list(list_link *pages);

// Swap. A swap value names a slot of a swap device; a page in the swap cache carries
// PG_swapcache and its slot in its private field.
extern long nr_swap_pages;		// free slots
extern long total_swap_pages;		// all slots
// The swap-cache page of a slot, with a reference, or null.
[[nodiscard]] page *swap_cache_lookup(u32 swap_value);
// Reads the slot's page (and its neighbours) in for a fault in area: the page with a
// reference, or null when it could not be read.
[[nodiscard]] page *swapin_readahead_read(u32 swap_value, vm_area_struct *area, u32 address);
// Whether an anonymous page (locked) is used by one mapping only and may be written in place.
[[nodiscard]] bool swap_page_reuse(page *pg);
// Drops one user of a slot.
void swap_slot_free(u32 swap_value);
// Frees the slot of a page (locked) that no longer needs it: 1 when it did, else 0.
int swap_page_try_free(page *pg);
// Adds one user to a slot: 0 or a negative error.
[[nodiscard]] int swap_slot_dup(u32 swap_value);
// Drops one user of a slot, and its swap-cache page when that was the last.
void swap_slot_release_cached(u32 swap_value);
// Releases the references of pages leaving an address space, with their swap-cache pages.
void swap_pages_release(page **pages, int count);
// The swap-cache lines of the memory report.
void swap_cache_report();

// What reclaim needs of swap. swap_slot_assign gives an anonymous page (locked) a slot and
// puts it in the swap cache, dirty: 1, or 0 when no slot or cache entry could be had.
// swap_cache_remove_page takes a locked page whose count is frozen out of the swap cache,
// under the tree lock; the caller then releases the slot with swap_slot_free.
[[nodiscard]] int swap_slot_assign(page *pg, list_link *page_list);
void swap_cache_remove_page(page *pg);
// The mapping that owns a page's data: null for slab and anonymous pages, the swap cache's
// for a swap-cache page, else the page's own.
[[nodiscard]] address_space *page_owner_mapping(page *pg);

// Swap areas, the swap cache and swap I/O (mm/swap). A slot is named by its entry value:
// the area number in bits 25-29, the slot in bits 0-24; 0 names no slot.
constexpr unsigned MAX_SWAP_AREAS = 32;
struct writeback_control;
struct sysinfo_record;
// Swap-in read-ahead reads up to 2^page_cluster slots ("page-cluster").
extern int page_cluster;
// One swap-cache space per area number, indexed by the entry's top bits.
extern address_space swap_address_spaces[MAX_SWAP_AREAS];
// swapon(2) and swapoff(2): 0 or a negative error. They sleep.
[[nodiscard]] long sys_swapon(user_ptr<const char> path, int flags);
[[nodiscard]] long sys_swapoff(user_ptr<const char> path);
// A free slot whose use is the cache flag alone, or 0 when none is free.
[[nodiscard]] u32 swap_slot_alloc();
// Sets, or gives back, a slot's cache flag: 0, -EEXIST (set already), -ENOENT (unused),
// -EINVAL (bad entry).
[[nodiscard]] int swap_cache_claim(u32 swap_value);
void swap_cache_slot_free(u32 swap_value);
// Marks a slot as owned by a tmpfs file.
void swap_slot_tmpfs_mark(u32 swap_value);
// The slot's uses, the cache flag aside.
[[nodiscard]] int page_swap_count(page *pg);
// Inserts a locked page into the swap cache at the slot: 0, -EEXIST or -ENOMEM.
[[nodiscard]] int swap_cache_add(page *pg, u32 swap_value, gfp_t gfp);
// A locked swap-cache page leaves the cache, with the cache's slot use and reference.
void swap_cache_delete(page *pg);
// The slot's page in the swap cache, being read or present, with a reference; or null.
[[nodiscard]] page *swap_cache_read_async(u32 swap_value, gfp_t gfp, vm_area_struct *area,
					  u32 address);
// The slot's page read with read-ahead around it, for a file page (no area): or null.
[[nodiscard]] page *swap_readahead_in(u32 swap_value, gfp_t gfp);
// The swap cache's write-page operation: writes a locked swap-cache page to its slot and
// ends with the page unlocked (under writeback, or dirty again when the write failed).
[[nodiscard]] int swap_page_write(page *pg, writeback_control *wbc);
// A swap-cache page whose write failed: error mark, dirty again, out of reclaim's
// rotation, and counted on its area. Any context.
void swap_page_write_failed(page *pg);
// Free and total slots as reclaim reads them; the sysinfo totals.
inline long swap_free_pages_count() { return nr_swap_pages; }
inline long swap_total_pages_count() { return total_swap_pages; }
void swap_totals_fill(sysinfo_record *info);
[[nodiscard]] unsigned long swap_cache_page_count();
// Swapoff of one address space: maps the locked page where the address space holds the
// slot. 0 or a negative error.
struct mm_struct;
[[nodiscard]] int swapoff_unuse_mm(mm_struct *mm, u32 swap_value, page *pg);
// The swapoff walk over every address space that may hold the slot: 0 or a negative error.
[[nodiscard]] int swapoff_unuse_all(u32 swap_value, page *pg);

// Reclaim: the reclaim thread and direct reclaim.
struct zone;
struct zonelist;
struct pglist_data;
void kswapd_wake(zone *z, unsigned order, int classzone_idx);
// Starts the node's reclaim thread "kswapd%d": 0 or the creation error.
[[nodiscard]] int kswapd_start(int nid);
// Pages freed for the request; 1 when none was but a zone is still reclaimable (or the
// caller was throttled and then got a fatal signal); 0 when the OOM killer may follow.
[[nodiscard]] unsigned long reclaim_direct(zonelist *zl, unsigned order, u32 gfp_mask,
					   const void *nodemask);
// False once reclaim has scanned z six times over its reclaimable pages without freeing.
[[nodiscard]] bool zone_still_reclaimable(zone *z);
// Whether reclaim only cycles the working set: since a look found every zone the request
// may use below its high watermark, at most seconds ago, the file pages read back after
// their eviction are six times the reclaimable pages. What reclaim frees then is needed
// again at once.
[[nodiscard]] bool reclaim_thrashing(zonelist *zl, u32 gfp_mask);
// Set while the last look's verdict is thrashing and no request has acted on it yet (it may
// be stale: reclaim_thrashing answers for now).
extern bool reclaim_thrash_verdict;
// Ends the watch: the OOM killer acted on it.
void reclaim_thrashing_forget();
// Takes a locked page that only its cache and the caller hold out of its mapping, leaving a
// shadow entry when asked: 1, or 0 when someone else holds it or it is dirty again.
[[nodiscard]] int page_mapping_detach(address_space *mapping, page *pg, bool keep_shadow);
// The same without a shadow; the caller keeps its one reference: 1 or 0.
[[nodiscard]] int page_cache_detach_clean(address_space *mapping, page *pg);

} // namespace kernel
