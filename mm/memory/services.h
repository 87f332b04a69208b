// Services of parts of memory management that are not built yet (the LRU lists, page
// locks, dirty accounting, swap, file writeback) and of the reverse map, referenced weakly.
// Each wrapper says what happens without the service; none pretends it ran.
#pragma once

#include <kernel/mm.h>
#include <kernel/rmap.h>
#include <kernel/types.h>

namespace kernel {

struct page;
struct vm_area_struct;
struct address_space;
struct file;

// The reverse map (mm/rmap).
[[gnu::weak]] int anon_vma_ensure(vm_area_struct *area);
[[gnu::weak]] void anon_vma_unlink_area(vm_area_struct *area);
[[gnu::weak]] void page_add_new_anon_mapping(page *pg, vm_area_struct *area, u32 address);
[[gnu::weak]] void page_add_anon_mapping(page *pg, vm_area_struct *area, u32 address,
					 bool exclusive);
[[gnu::weak]] void page_add_file_mapping(page *pg);
[[gnu::weak]] void page_remove_mapping(page *pg);
[[gnu::weak]] void page_move_anon_owner(page *pg, vm_area_struct *area);

// LRU lists, page lock and dirty accounting.
[[gnu::weak]] void lru_add_new_active(page *pg, vm_area_struct *area);
[[gnu::weak]] void lru_pending_flush_local();
[[gnu::weak]] void mark_page_accessed(page *pg);
[[gnu::weak]] bool set_page_dirty(page *pg);
[[gnu::weak]] void balance_dirty_pages_ratelimited(address_space *mapping);
[[gnu::weak]] void __lock_page(page *pg);
[[gnu::weak]] void unlock_page(page *pg);
[[gnu::weak]] int page_lock_or_retry(page *pg, mm_struct *mm, u32 flags);
[[gnu::weak]] void file_update_time(file *f);

// Swap.
[[gnu::weak]] page *swap_cache_lookup(u32 swap_value);
[[gnu::weak]] page *swapin_readahead_read(u32 swap_value, vm_area_struct *area, u32 address);
[[gnu::weak]] bool swap_page_reuse(page *pg);
[[gnu::weak]] void swap_slot_free(u32 swap_value);
[[gnu::weak]] int swap_page_try_free(page *pg);
[[gnu::weak]] int swap_slot_dup(u32 swap_value);
[[gnu::weak]] void swap_slot_release_cached(u32 swap_value);
[[gnu::weak]] void swap_pages_release(page **pages, int count);

// The address-space code (mm/mmap), while it is being built.
[[gnu::weak]] vm_area_struct *find_vma(mm_struct *mm, u32 address);
[[gnu::weak]] int vma_extend_downwards(vm_area_struct *area, u32 address);
[[gnu::weak]] int stack_vma_grow_down(vm_area_struct *area, u32 address);
[[gnu::weak]] vm_area_struct *vma_try_merge(mm_struct *mm, vm_area_struct *prev, u32 start,
					    u32 end, u32 vm_flags, anon_vma *anon, file *file,
					    u32 page_offset);
[[gnu::weak]] int vma_split_checked(mm_struct *mm, vm_area_struct *area, u32 address,
				    bool new_below);
[[gnu::weak]] bool vma_wants_write_notify(vm_area_struct *area);
[[gnu::weak]] void vma_refresh_page_prot(vm_area_struct *area);
[[gnu::weak]] void vm_usage_account(mm_struct *mm, u32 vm_flags, file *file, long pages);
[[gnu::weak]] int vm_commit_charge_current(mm_struct *mm, long pages);
[[gnu::weak]] void vm_commit_uncharge(long pages);
[[gnu::weak]] int mm_unmap_range(mm_struct *mm, u32 start, u32 length);
[[gnu::weak]] long get_unmapped_area(file *file, u32 address, u32 length, u32 page_offset,
				     u32 flags);
[[gnu::weak]] vm_area_struct *vma_copy_to(vm_area_struct **area, u32 address, u32 length,
					  u32 page_offset, bool *need_rmap_locks);
[[gnu::weak]] int vma_reshape(vm_area_struct *area, u32 start, u32 end, u32 page_offset,
			      vm_area_struct *insert);
[[gnu::weak]] bool mm_may_expand(mm_struct *mm, u32 pages);
[[gnu::weak]] void vma_unlink_file(vm_area_struct *area);
[[gnu::weak]] u32 current_rlimit(unsigned resource);
[[gnu::weak]] extern mm_struct init_mm;

// Voluntary rescheduling and the stack dump of reports, not built yet.
[[gnu::weak]] int _cond_resched();
[[gnu::weak]] void dump_stack();

// Writing a file range back (msync).
[[gnu::weak]] int vfs_fsync_range(file *f, u64 start, u64 end, int datasync);


namespace memory_services {

// Without a scheduler there is nobody to give the processor to.
inline void
resched_offer()
{
	if (_cond_resched)
		_cond_resched();
}

// Without the reverse map an area needs no anon_vma, and nothing records mappings beyond
// the map count, which is kept here so that the copy-on-write reuse test stays exact.
inline int
area_anon_prepare(vm_area_struct *area)
{
	return anon_vma_ensure ? anon_vma_ensure(area) : 0;
}

void mapcount_inc(page *pg);
void mapcount_dec(page *pg);

inline void
add_new_anon(page *pg, vm_area_struct *area, u32 address)
{
	if (page_add_new_anon_mapping)
		page_add_new_anon_mapping(pg, area, address);
	else
		mapcount_inc(pg);
}

inline void
add_anon(page *pg, vm_area_struct *area, u32 address, bool exclusive)
{
	if (page_add_anon_mapping)
		page_add_anon_mapping(pg, area, address, exclusive);
	else
		mapcount_inc(pg);
}

inline void
add_file(page *pg)
{
	if (page_add_file_mapping)
		page_add_file_mapping(pg);
	else
		mapcount_inc(pg);
}

inline void
remove_mapping(page *pg)
{
	if (page_remove_mapping)
		page_remove_mapping(pg);
	else
		mapcount_dec(pg);
}

inline void
move_anon_owner(page *pg, vm_area_struct *area)
{
	if (page_move_anon_owner)
		page_move_anon_owner(pg, area);
}

inline void
unlink_anon(vm_area_struct *area)
{
	if (anon_vma_unlink_area)
		anon_vma_unlink_area(area);
}

// Without LRU lists a page lives only by its references.
inline void
lru_add(page *pg, vm_area_struct *area)
{
	if (lru_add_new_active)
		lru_add_new_active(pg, area);
}

inline void
lru_drain()
{
	if (lru_pending_flush_local)
		lru_pending_flush_local();
}

inline void
accessed(page *pg)
{
	if (mark_page_accessed)
		mark_page_accessed(pg);
}

// Without dirty accounting the dirty flag alone records it; true when newly dirtied.
bool dirty(page *pg);

inline void
throttle_dirtier(address_space *mapping)
{
	if (balance_dirty_pages_ratelimited && mapping)
		balance_dirty_pages_ratelimited(mapping);
}

inline void
file_time(file *f)
{
	if (file_update_time && f)
		file_update_time(f);
}

// The page lock bit; without waiters to wake (no scheduler) a locked page cannot be waited
// for, which only a page under I/O could be.
bool page_trylock(page *pg);
void page_lock(page *pg);
void page_unlock(page *pg);

} // namespace memory_services

} // namespace kernel
