// Unmapping a range: split the areas at its ends, detach the areas inside, tear their
// pages and page tables down, then release them and give back their committed pages.
#include <kernel/errno.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/sched/sched.h>

#include "mmap_internal.h"

namespace kernel {

namespace {

u32
resident_pages(mm_struct *mm)
{
	return u32(atomic_read(&mm->resident[MM_FILE_PAGES]) +
		   atomic_read(&mm->resident[MM_ANON_PAGES]));
}

void
munlock_range(mm_struct *mm, vm_area_struct *area, u32 end)
{
	for (; area && area->start < end; area = area->next) {
		if (!(area->vm_flags & VMA_LOCKED))
			continue;
		mm->locked_pages -= vma_pages(area);
		area_munlock_range(area, area->start, area->end);
	}
}

// Takes the areas from first up to end out of the tree and the list; the detached areas
// stay chained by next, ending in null.
void
detach_areas(mm_struct *mm, vm_area_struct *first, vm_area_struct *prev, u32 end)
{
	vm_area_struct *area = first, *tail = nullptr;
	do {
		vma_tree_erase(mm, area);
		mm->area_count--;
		tail = area;
		area = area->next;
	} while (area && area->start < end);
	if (prev)
		prev->next = area;
	else
		mm->area_list = area;
	if (area) {
		area->prev = prev;
		vma_gap_update(area);
	} else {
		mm->highest_area_end = prev ? prev->end : 0;
	}
	tail->next = nullptr;
	vma_cache_invalidate(mm);
}

void
release_areas(mm_struct *mm, vm_area_struct *area)
{
	long uncharge = 0;
	mm_peak_total_update(mm);
	while (area) {
		vm_area_struct *next = area->next;
		const long pages = long(vma_pages(area));
		if (area->vm_flags & VMA_ACCOUNT)
			uncharge += pages;
		vm_usage_account(mm, area->vm_flags, area->vm_file, -pages);
		vma_release(area);
		area = next;
	}
	vm_commit_uncharge(uncharge);
}

} // namespace

void
mm_peak_total_update(mm_struct *mm)
{
	if (mm->total_pages > mm->peak_total)
		mm->peak_total = mm->total_pages;
}

void
mm_peak_resident_update(mm_struct *mm)
{
	const u32 resident = resident_pages(mm);
	if (resident > mm->peak_resident)
		mm->peak_resident = resident;
}

void
mm_unmap_region(mm_struct *mm, vm_area_struct *first, vm_area_struct *prev, u32 start, u32 end)
{
	vm_area_struct *next = prev ? prev->next : mm->area_list;
	lru_pending_flush_local();
	mm_peak_resident_update(mm);
	teardown_batch tb;
	teardown_batch_start(&tb, mm, start, end);
	areas_zap_range(&tb, first, start, end);
	page_tables_free_areas(&tb, first, prev ? prev->end : 0, next ? next->start : 0);
	teardown_batch_finish(&tb, start, end);
}

int
mm_unmap_range(mm_struct *mm, u32 start, u32 length)
{
	if ((start & 0xfff) || start > TASK_SIZE || length > TASK_SIZE - start)
		return -EINVAL;
	length = page_align_up(length);
	if (!length)
		return -EINVAL;
	const u32 end = start + length;

	vm_area_struct *area = find_vma(mm, start);
	if (!area || area->start >= end)
		return 0;
	vm_area_struct *prev = area->prev;

	if (start > area->start) {
		// Cutting a hole makes one area more; refuse before anything changes.
		if (end < area->end && u32(mm->area_count) >= sysctl_max_map_count)
			return -ENOMEM;
		if (int err = vma_split_at(mm, area, start, false))
			return err;
		prev = area;
	}
	vm_area_struct *last = find_vma(mm, end);
	if (last && end > last->start) {
		if (int err = vma_split_at(mm, last, end, true))
			return err;
	}
	area = prev ? prev->next : mm->area_list;

	if (mm->locked_pages)
		munlock_range(mm, area, end);
	detach_areas(mm, area, prev, end);
	mm_unmap_region(mm, area, prev, start, end);
	release_areas(mm, area);
	return 0;
}

int
vm_munmap(u32 start, u32 length)
{
	task_struct *task = get_current();
	mm_struct *mm = task ? task->mm : nullptr;
	if (!mm)
		return -EINVAL;
	down_write(&mm->mmap_sem);
	const int err = mm_unmap_range(mm, start, length);
	up_write(&mm->mmap_sem);
	return err;
}

} // namespace kernel
