// Walks over the mappings of one page, and the walkers built on them: reference tests for
// reclaim, cleaning shared entries for write-back, unmapping for reclaim, and the recheck of
// locked areas for munlock.
//
// An anonymous page is found through its owner's interval tree (every area of the family
// that covers the page's index), a file page through its mapping's area tree. The family
// lock (read) or the mapping's lock is held across the visits; reclaim walkers do not hold
// mmap_sem and take it only with a try-lock.
#include <asm/mm/cacheflush.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/cond_resched.h>

namespace kernel {

namespace {

u32
area_address_of(vm_area_struct *area, u32 index)
{
	return area->start + ((index - area->page_offset) << PAGE_SHIFT);
}

// Runs one visit; true when the walk goes on.
bool
walk_visit(page *pg, vm_area_struct *area, u32 address, const rmap_walk_request *req, int *ret)
{
	if (req->filter && req->filter(area, req->arg))
		return true;
	*ret = req->visit(pg, area, address, req->arg);
	if (*ret != UNMAP_AGAIN)
		return false;
	return !(req->done && req->done(pg));
}

// Unchecked: the root's lock is held exactly when an anon_vma is returned.
anon_vma *
owner_lock_read(page *pg) NO_THREAD_SAFETY_ANALYSIS
{
	anon_vma *av = page_anon_vma(pg);
	if (av)
		down_read(&av->root->rwsem);
	return av;
}

int
walk_anon(page *pg, const rmap_walk_request *req)
{
	anon_vma *av = req->anon_lock ? req->anon_lock(pg) : owner_lock_read(pg);
	if (!av)
		return UNMAP_AGAIN;
	u32 index = u32(pg->index);
	int ret = UNMAP_AGAIN;
	for (anon_vma_chain *avc = anon_chain_tree_first(&av->tree, index, index); avc;
	     avc = anon_chain_tree_next(avc, index, index)) {
		vm_area_struct *area = avc->vma;
		if (!walk_visit(pg, area, area_address_of(area, index), req, &ret))
			break;
	}
	anon_vma_unlock_read(av);
	return ret;
}

int
walk_file(page *pg, const rmap_walk_request *req)
{
	auto *mapping = static_cast<address_space *>(pg->mapping);
	if (!mapping)
		return UNMAP_AGAIN;
	u32 index = u32(pg->index);
	int ret = UNMAP_AGAIN;
	bool stopped = false;
	mapping_areas_lock(mapping);
	rb_root *tree = mapping_area_tree(mapping);
	for (vm_area_struct *area = vma_file_tree_first(tree, index, index); area;
	     area = vma_file_tree_next(area, index, index)) {
		if (!walk_visit(pg, area, area_address_of(area, index), req, &ret)) {
			stopped = true;
			break;
		}
	}
	if (!stopped && ret == UNMAP_AGAIN && req->nonlinear) {
		list_link *nonlinear = mapping_nonlinear_areas(mapping);
		if (nonlinear && !list_empty(nonlinear) && !(req->done && req->done(pg)))
			ret = req->nonlinear(pg, mapping, req->arg);
	}
	mapping_areas_unlock(mapping);
	return ret;
}

bool
page_mapped(const page *pg)
{
	return __atomic_load_n(&pg->mapcount, __ATOMIC_RELAXED) >= 0;
}

bool
page_unmapped_test(page *pg)
{
	return !page_mapped(pg);
}

bool
entry_young_cleared(vm_area_struct *area, u32 address, pte_t *ptep)
{
	return page_entry_test_clear_young(area, address, ptep);
}

void
user_page_cache_flush(vm_area_struct *area, u32 address, page *pg)
{
	cpu_cache_hooks.cache_flush_user_page(&area->mm->context, area->vm_flags, address,
					      u32(page_to_pfn(pg)));
}

void
peak_resident_raise(mm_struct *mm)
{
	u32 rss = u32(atomic_read(&mm->resident[MM_FILE_PAGES]) +
		      atomic_read(&mm->resident[MM_ANON_PAGES]));
	if (mm->peak_resident < rss)
		mm->peak_resident = rss;
}

// page_referenced_count ---------------------------------------------------------------------

struct referenced_state {
	int mapcount;		// mappings left to find
	int referenced;
	unsigned long vm_flags;
	void *memory_group;
};

int
page_referenced_one_area(page *pg, vm_area_struct *area, u32 address, void *arg)
{
	auto *st = static_cast<referenced_state *>(arg);
	pte_t *ptep = page_entry_find_mapped(pg, area->mm, address, false);
	if (!ptep)
		return UNMAP_AGAIN;
	if (area->vm_flags & VMA_LOCKED) {
		st->vm_flags |= VMA_LOCKED;
		return UNMAP_FAIL;
	}
	// A sequential-read hint says the page will not be wanted again soon.
	if (entry_young_cleared(area, address, ptep) && !(area->vm_flags & VMA_SEQ_READ)) {
		st->referenced++;
		st->vm_flags |= area->vm_flags;
	}
	return --st->mapcount == 0 ? UNMAP_SUCCESS : UNMAP_AGAIN;
}

// Memory groups do not exist in this system, so nothing is ever filtered.
bool
area_filter_nothing(vm_area_struct *, void *)
{
	return false;
}

// page_mkclean ------------------------------------------------------------------------------

bool
area_not_shared(vm_area_struct *area, void *)
{
	return !(area->vm_flags & VMA_SHARED);
}

int
page_mkclean_one_area(page *pg, vm_area_struct *area, u32 address, void *arg)
{
	pte_t *ptep = page_entry_find_mapped(pg, area->mm, address, true);
	if (!ptep)
		return UNMAP_AGAIN;
	if (pte_dirty(*ptep) || pte_write(*ptep)) {
		user_page_cache_flush(area, address, pg);
		pte_t entry = page_entry_clear_flush(area, address, ptep);
		pte_store(ptep, pte_mkclean(pte_wrprotect(entry)));
		++*static_cast<int *>(arg);
	}
	return UNMAP_AGAIN;
}

// page_unmap_all ----------------------------------------------------------------------------

// The stack exec is still setting up: its pages are not migrated.
bool
area_is_temporary_stack(vm_area_struct *area, void *)
{
	constexpr u32 incomplete = VMA_SEQ_READ | VMA_RAND_READ;
	return (area->vm_flags & VMA_GROWSDOWN) && (area->vm_flags & incomplete) == incomplete;
}

// A locked area keeps the page: mark it mlocked again when the area is still locked.
int
unmap_locked_area(page *pg, vm_area_struct *area)
{
	mm_struct *mm = area->mm;
	if (!down_read_trylock(&mm->mmap_sem))
		return UNMAP_AGAIN;
	int ret = UNMAP_AGAIN;
	if (area->vm_flags & VMA_LOCKED) {
		page_mlock(pg);
		ret = UNMAP_MLOCK;
	}
	up_read(&mm->mmap_sem);
	return ret;
}

// The entry that replaces an anonymous page's: the page's swap slot, with one more use of
// it taken; UNMAP_FAIL (entry restored) when the slot cannot take it.
int
unmap_anon_entry(page *pg, vm_area_struct *area, pte_t *ptep, pte_t old)
{
	mm_struct *mm = area->mm;
	u32 slot = u32(pg->private_);
	if (swap_slot_dup(slot) < 0) {
		pte_store(ptep, old);
		return UNMAP_FAIL;
	}
	if (list_empty(&mm->swap_list_link))
		list_add(&mm->swap_list_link, &init_mm.swap_list_link);
	(void)atomic_sub_return(1, &mm->resident[MM_ANON_PAGES]);
	atomic_inc(&mm->resident[MM_SWAP_ENTRIES]);
	pte_t entry = swap_value_to_pte(slot);
	pte_store(ptep, entry);
	if (pte_file(*ptep))
		panic("swap entry %#x of page %p reads as a file entry", entry, pg);
	return UNMAP_AGAIN;
}

int
page_unmap_one_area(page *pg, vm_area_struct *area, u32 address, void *arg)
{
	unsigned flags = *static_cast<unsigned *>(arg);
	mm_struct *mm = area->mm;
	pte_t *ptep = page_entry_find_mapped(pg, mm, address, false);
	if (!ptep)
		return UNMAP_AGAIN;
	if (!(flags & UNMAP_FLAG_IGNORE_MLOCK)) {
		if (area->vm_flags & VMA_LOCKED)
			return unmap_locked_area(pg, area);
		if (flags & UNMAP_FLAG_MUNLOCK)
			return UNMAP_AGAIN;
	}
	// A recently used page stays; the cleared accessed bit lets the next attempt succeed.
	if (!(flags & UNMAP_FLAG_IGNORE_ACCESS) && entry_young_cleared(area, address, ptep))
		return UNMAP_FAIL;
	// An anonymous page outside the swap cache has nowhere to keep its data once unmapped.
	if (page_is_anon(pg) && !page_flag_test(pg, PG_swapcache))
		return UNMAP_FAIL;

	user_page_cache_flush(area, address, pg);
	pte_t old = page_entry_clear_flush(area, address, ptep);
	if (pte_dirty(old))
		(void)set_page_dirty(pg);
	peak_resident_raise(mm);
	if (page_is_anon(pg)) {
		if (int ret = unmap_anon_entry(pg, area, ptep, old); ret != UNMAP_AGAIN)
			return ret;
	} else {
		(void)atomic_sub_return(1, &mm->resident[MM_FILE_PAGES]);
	}
	page_remove_mapping(pg);
	put_page(pg);
	return UNMAP_AGAIN;
}

// Nonlinear areas ---------------------------------------------------------------------------

// Nonlinear areas cannot be searched for a page; reclaim ages and unmaps them a cluster at a
// time, each area keeping its cursor in private_data.
constexpr u32 CLUSTER_SIZE = 32 * PAGE_SIZE;
constexpr u32 CLUSTER_MASK = ~(CLUSTER_SIZE - 1);

u32
area_cursor(const vm_area_struct *area)
{
	return u32(reinterpret_cast<uintptr_t>(area->private_data));
}

void
area_cursor_set(vm_area_struct *area, u32 cursor)
{
	area->private_data = reinterpret_cast<void *>(uintptr_t(cursor));
}

vm_area_struct *
nonlinear_area(list_link *link)
{
	return container_of(link, vm_area_struct, file_link.nonlinear);
}

// One present entry of a cluster; false when its page stays mapped.
bool
cluster_entry_unmap(vm_area_struct *area, u32 address, pte_t *ptep, page *pg)
{
	if (entry_young_cleared(area, address, ptep))
		return false;
	user_page_cache_flush(area, address, pg);
	pte_t old = page_entry_clear_flush(area, address, ptep);
	// The page's place in the file is no longer implied by its address: keep it in the entry.
	if (u32(pg->index) != area->page_offset + ((address - area->start) >> PAGE_SHIFT))
		pte_store(ptep, file_offset_to_pte(u32(pg->index)));
	if (pte_dirty(old))
		(void)set_page_dirty(pg);
	page_remove_mapping(pg);
	put_page(pg);
	(void)atomic_sub_return(1, &area->mm->resident[MM_FILE_PAGES]);
	return true;
}

// Unchecked: mmap_sem is kept only for a locked area, a choice made at run time.
int
cluster_unmap(u32 cursor, int *budget, vm_area_struct *area, page *check)
	NO_THREAD_SAFETY_ANALYSIS
{
	mm_struct *mm = area->mm;
	u32 address = (area->start + cursor) & CLUSTER_MASK;
	u32 end = address + CLUSTER_SIZE;
	if (address < area->start)
		address = area->start;
	if (end > area->end || end == 0)
		end = area->end;
	pgd_t dir = mm->page_dir[pgd_index(address)];
	if (pgd_none(dir) || (dir & 0xfff))
		return UNMAP_AGAIN;

	// mmap_sem is kept only while a locked area's pages are mlocked again.
	bool locked_area = false;
	if (down_read_trylock(&mm->mmap_sem)) {
		locked_area = area->vm_flags & VMA_LOCKED;
		if (!locked_area)
			up_read(&mm->mmap_sem);
	}
	peak_resident_raise(mm);
	int ret = UNMAP_AGAIN;
	for (; address < end; address += PAGE_SIZE) {
		pte_t *ptep = pgd_table(dir) + pte_index(address);
		if (!pte_present(*ptep))
			continue;
		page *pg = vma_normal_page(area, address, *ptep);
		if (!pg || page_is_anon(pg))
			panic("nonlinear area %p maps a page that is not a file page at %#x", area, address);
		if (locked_area) {
			if (pg == check) {
				page_mlock(pg);
				ret = UNMAP_MLOCK;
			} else if (trylock_page(pg)) {
				page_mlock(pg);
				unlock_page(pg);
			}
			continue;
		}
		if (cluster_entry_unmap(area, address, ptep, pg))
			--*budget;
	}
	if (locked_area)
		up_read(&mm->mmap_sem);
	return ret;
}

int
page_unmap_nonlinear(page *pg, address_space *mapping, void *)
{
	list_link *areas = mapping_nonlinear_areas(mapping), *link;
	u32 max_cursor = 0, max_size = 0;
	list_for_each(link, areas) {
		vm_area_struct *area = nonlinear_area(link);
		if (area_cursor(area) > max_cursor)
			max_cursor = area_cursor(area);
		if (area->end - area->start > max_size)
			max_size = area->end - area->start;
	}
	if (!max_size)
		return UNMAP_FAIL;
	if (!page_mapped(pg))
		return UNMAP_AGAIN;
	int budget = pg->mapcount + 1;
	_cond_resched();

	int ret = UNMAP_AGAIN;
	max_size = (max_size + CLUSTER_SIZE - 1) & CLUSTER_MASK;
	if (!max_cursor)
		max_cursor = CLUSTER_SIZE;
	do {
		list_for_each(link, areas) {
			vm_area_struct *area = nonlinear_area(link);
			u32 cursor = area_cursor(area);
			while (cursor < max_cursor && cursor < area->end - area->start) {
				if (cluster_unmap(cursor, &budget, area, pg) == UNMAP_MLOCK)
					ret = UNMAP_MLOCK;
				cursor += CLUSTER_SIZE;
				area_cursor_set(area, cursor);
				if (budget <= 0)
					return ret;
			}
			area_cursor_set(area, max_cursor);
		}
		_cond_resched();
		max_cursor += CLUSTER_SIZE;
	} while (max_cursor <= max_size);

	// Every area was searched to its end: start over next time.
	list_for_each(link, areas)
		area_cursor_set(nonlinear_area(link), 0);
	return ret;
}

} // namespace

int
rmap_walk_page(page *pg, const rmap_walk_request *request)
{
	return page_is_anon(pg) ? walk_anon(pg, request) : walk_file(pg, request);
}

int
page_referenced_count(page *pg, bool page_locked, void *memory_group, unsigned long *vm_flags)
{
	*vm_flags = 0;
	if (!page_mapped(pg) || !pg->mapping)
		return 0;
	bool we_locked = false;
	if (!page_locked && !page_is_anon(pg)) {
		if (!trylock_page(pg))
			return 1;
		we_locked = true;
	}
	referenced_state st = {pg->mapcount + 1, 0, 0, memory_group};
	const rmap_walk_request req = {
		.arg = &st,
		.visit = page_referenced_one_area,
		.done = nullptr,
		.nonlinear = nullptr,
		.anon_lock = anon_vma_lock_for_page,
		.filter = memory_group ? area_filter_nothing : nullptr,
	};
	(void)rmap_walk_page(pg, &req);
	*vm_flags = st.vm_flags;
	if (we_locked)
		unlock_page(pg);
	return st.referenced;
}

int
page_mkclean(page *pg)
{
	if (!page_flag_test(pg, PG_locked))
		panic("page_mkclean: page %p is not locked", pg);
	// Anonymous pages outside the swap cache have no mapping to write back to.
	bool owned = page_is_anon(pg) ? page_flag_test(pg, PG_swapcache) : pg->mapping != nullptr;
	if (!page_mapped(pg) || !owned)
		return 0;
	int cleaned = 0;
	const rmap_walk_request req = {
		.arg = &cleaned,
		.visit = page_mkclean_one_area,
		.done = nullptr,
		.nonlinear = nullptr,
		.anon_lock = nullptr,
		.filter = area_not_shared,
	};
	(void)rmap_walk_page(pg, &req);
	return cleaned;
}

int
page_unmap_all(page *pg, unsigned flags)
{
	bool migration = (flags & UNMAP_FLAG_MIGRATION) && page_is_anon(pg);
	const rmap_walk_request req = {
		.arg = &flags,
		.visit = page_unmap_one_area,
		.done = page_unmapped_test,
		.nonlinear = page_unmap_nonlinear,
		.anon_lock = anon_vma_lock_for_page,
		.filter = migration ? area_is_temporary_stack : nullptr,
	};
	int ret = rmap_walk_page(pg, &req);
	if (ret != UNMAP_MLOCK && !page_mapped(pg))
		ret = UNMAP_SUCCESS;
	return ret;
}

int
page_munlock_all(page *pg)
{
	if (!page_flag_test(pg, PG_locked) || page_flag_test(pg, PG_lru))
		panic("page_munlock_all: page %p must be locked and off the LRU", pg);
	unsigned flags = UNMAP_FLAG_MUNLOCK;
	const rmap_walk_request req = {
		.arg = &flags,
		.visit = page_unmap_one_area,
		.done = page_unmapped_test,
		.nonlinear = nullptr,
		.anon_lock = anon_vma_lock_for_page,
		.filter = nullptr,
	};
	return rmap_walk_page(pg, &req);
}

} // namespace kernel
