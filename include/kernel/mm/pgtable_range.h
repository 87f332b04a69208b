// Ranges of user page-table entries: zapping a range while the freed pages wait in a
// teardown batch until the TLB has been flushed, freeing page tables no area needs, copying
// an area's entries into a child at fork, driver inserts of pages and frames, walks with a
// callback, and the single-entry operations the fault path and the reverse map share.
//
// Callers hold mmap_sem: for writing when areas change, at least for reading for the driver
// inserts; the teardown of a whole address space runs when no user is left.
#pragma once

#include <asm/mm/pgtable.h>
#include <kernel/types.h>

namespace kernel {

struct mm_struct;
struct vm_area_struct;
struct page;

// A batch of pages whose last mapping is gone but whose TLB entries may survive until the
// next flush; it lives on the caller's stack from teardown_batch_start to _finish.
constexpr unsigned TEARDOWN_LOCAL_PAGES = 8;
constexpr unsigned TEARDOWN_MAX_EXTRA = 9;

// A batch of page slots; the local one lives in the teardown batch, extra ones fill a page.
struct teardown_page_batch {
	teardown_page_batch *next;
	u32 count;
	u32 capacity;
	page **pages;
};

struct teardown_batch {
	mm_struct *mm;
	u32 flush_start, flush_end;	// empty: start 0x80000000, end 0
	bool full_mm;			// the whole address space is going
	bool need_flush_all;
	teardown_page_batch *active;
	teardown_page_batch local;
	page *local_pages[TEARDOWN_LOCAL_PAGES];
	u32 extra_count;
};
// An extra batch is one page: its header and, behind it, as many slots as the page holds.
constexpr u32 TEARDOWN_EXTRA_PAGES = (4096 - sizeof(teardown_page_batch)) / sizeof(page *);
static_assert(TEARDOWN_EXTRA_PAGES == 1020);

void teardown_batch_start(teardown_batch *tb, mm_struct *mm, u32 start, u32 end);
// Stores a page; returns the room left, 0 when the caller must flush now.
u32 teardown_batch_add_page(teardown_batch *tb, page *pg);
void teardown_batch_flush(teardown_batch *tb);
void teardown_batch_finish(teardown_batch *tb, u32 start, u32 end);

// Which pages a zap removes; all fields null means no filter.
struct zap_filter {
	vm_area_struct *nonlinear_area;	// zap only its pages with an index in [first, last]
	void *check_mapping;		// only pages of this mapping
	u32 first_index, last_index;
};

void area_zap_range(teardown_batch *tb, vm_area_struct *area, u32 start, u32 end, zap_filter *filter);
void areas_zap_range(teardown_batch *tb, vm_area_struct *first, u32 start, u32 end);
void area_zap_range_single(vm_area_struct *area, u32 address, u32 size, zap_filter *filter);
// 0, or -1 when the range is not inside a VMA_PFNMAP area.
[[nodiscard]] int zap_vma_ptes(vm_area_struct *area, u32 address, u32 size);

// Frees the page tables of [address, end) at 4 MB granularity, leaving the tables that
// reach below floor or above ceiling (a neighbour's); ceiling 0 means the top.
void page_tables_free_range(teardown_batch *tb, u32 address, u32 end, u32 floor, u32 ceiling);
// Unlinks the areas from first on from their anon_vma and file, and frees their tables.
void page_tables_free_areas(teardown_batch *tb, vm_area_struct *first, u32 floor, u32 ceiling);

// Copies an area's entries into the child at fork; 0 or -ENOMEM. Private writable entries
// end up write-protected on both sides.
[[nodiscard]] int page_tables_copy_for_fork(mm_struct *child, mm_struct *parent, vm_area_struct *area);

// The entry of address, allocating its page table; none when that fails.
[[nodiscard]] pte_t *page_entry_get_alloc(mm_struct *mm, u32 address);

// Driver inserts: 0, -EFAULT, -EINVAL, -ENOMEM or -EBUSY (the entry is taken).
[[nodiscard]] int vm_insert_page(vm_area_struct *area, u32 address, page *pg);
[[nodiscard]] int vm_insert_pfn(vm_area_struct *area, u32 address, u32 pfn);
[[nodiscard]] int vm_insert_mixed(vm_area_struct *area, u32 address, u32 pfn);
// Maps frames from pfn on over [address, address + size); 0, -EINVAL or -ENOMEM.
[[nodiscard]] int remap_pfn_range(vm_area_struct *area, u32 address, u32 pfn, u32 size, u32 prot);
[[nodiscard]] int vm_iomap_memory(vm_area_struct *area, u32 start, u32 length);

// Calls fn for each page of the range with its entry (tables allocated as needed); 0,
// -ENOMEM or the first non-zero value fn returned.
using pte_fn_t = int (*)(pte_t *ptep, page *table, u32 address, void *data);
[[nodiscard]] int apply_to_page_range(mm_struct *mm, u32 address, u32 size, pte_fn_t fn, void *data);

// Single entries.
void page_dir_entry_reset_bad(pgd_t *slot);
bool page_dir_entry_bad(pgd_t entry);
bool page_entry_update_access(vm_area_struct *area, u32 address, pte_t *ptep, pte_t entry, bool dirty);
bool page_entry_test_clear_young(vm_area_struct *area, u32 address, pte_t *ptep);
pte_t page_entry_clear_flush(vm_area_struct *area, u32 address, pte_t *ptep);

} // namespace kernel
