// remap_file_pages: turning a shared file area into a nonlinear one, whose entries map pages
// of the file at any offsets, and the generic remap_pages operation that writes those
// entries. Pages are not read here; faults (or the populate step) bring them in through the
// file entries left behind. The checks run under mmap_sem for reading and start over under
// it for writing when the area must change.
#include <asm/mm/cacheflush.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/mm_protect.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_ident.h>

namespace kernel {

namespace {

bool deprecation_reported;

void
report_deprecated_once()
{
	if (deprecation_reported)
		return;
	deprecation_reported = true;
	task_struct *task = get_current();
	const int pid = __task_pid_nr_ns(task, PIDTYPE_PID, nullptr);
	printk(KERN_WARNING "%s (%d) uses deprecated remap_file_pages() syscall. "
			    "See Documentation/vm/remap_file_pages.txt.\n",
	       task ? task->comm : "swapper", pid);
}

void
peak_resident_update(mm_struct *mm)
{
	const u32 resident = u32(atomic_read(&mm->resident[MM_FILE_PAGES]) +
				 atomic_read(&mm->resident[MM_ANON_PAGES]));
	if (resident > mm->peak_resident)
		mm->peak_resident = resident;
}

// Empties an entry before a file entry takes its place.
void
entry_remove(vm_area_struct *area, u32 address, pte_t *ptep)
{
	mm_struct *mm = area->mm;
	pte_t entry = *ptep;
	if (!pte_present(entry)) {
		if (pte_swap(entry)) {
			peak_resident_update(mm);
			(void)atomic_sub_return(1, &mm->resident[MM_SWAP_ENTRIES]);
			swap_slot_release_cached(pte_to_swap_value(entry));
		}
		pte_clear(ptep);
		return;
	}
	cpu_cache_hooks.cache_flush_user_page(&mm->context, area->vm_flags, address, pte_pfn(entry));
	entry = page_entry_clear_flush(area, address, ptep);
	page *pg = vma_normal_page(area, address, entry);
	if (!pg)
		return;
	if (pte_dirty(entry))
		(void)set_page_dirty(pg);
	peak_resident_update(mm);
	(void)atomic_sub_return(1, &mm->resident[page_is_anon(pg) ? MM_ANON_PAGES : MM_FILE_PAGES]);
	page_remove_mapping(pg);
	put_page(pg);
}

enum class remap_step { done, need_write_lock };

// One pass of the checks and the change; *result is set when done.
remap_step
remap_locked(mm_struct *mm, u32 start, u32 size, u32 page_offset, bool write_locked,
	     long *result, u32 *vm_flags)
{
	*result = -EINVAL;
	vm_area_struct *area = find_vma(mm, start);
	if (!area || !(area->vm_flags & VMA_SHARED))
		return remap_step::done;
	if (!area->vm_ops || !area->vm_ops->remap_pages)
		return remap_step::done;
	if (start < area->start || start + size > area->end)
		return remap_step::done;
	*vm_flags = area->vm_flags;

	if (!(area->vm_flags & VMA_NONLINEAR)) {
		if (area->private_data)
			return remap_step::done;
		if (page_offset == area->page_offset + ((start - area->start) >> 12)) {
			*result = 0;
			return remap_step::done;
		}
		if (!write_locked)
			return remap_step::need_write_lock;
		address_space *mapping = file_page_mapping(area->vm_file);
		if (mapping && mapping_accounts_dirty(mapping)) {
			// Such files stay linear: map the range anew at the requested offset.
			file *f = get_file(area->vm_file);
			const long mapped = mm_map_region(f, start, size, area->vm_flags, page_offset);
			fput(f);
			*result = mapped < 0 ? mapped : 0;
			return remap_step::done;
		}
		vma_file_make_nonlinear(area);
		*vm_flags = area->vm_flags;
	}
	if (area->vm_flags & VMA_LOCKED) {
		if (!write_locked)
			return remap_step::need_write_lock;
		// The munlock clears VMA_LOCKED; the area stays locked as a whole.
		const u32 flags = area->vm_flags;
		area_munlock_range(area, start, start + size);
		area->vm_flags = flags;
	}
	*result = area->vm_ops->remap_pages(area, start, size, page_offset);
	return remap_step::done;
}

} // namespace

int
generic_file_remap_pages(vm_area_struct *area, u32 start, u32 size, u32 page_offset)
{
	mm_struct *mm = area->mm;
	for (u32 address = start; address < start + size; address += 4096, page_offset++) {
		pte_t *ptep = page_entry_get_alloc(mm, address);
		if (!ptep)
			return -ENOMEM;
		if (!pte_none(*ptep))
			entry_remove(area, address, ptep);
		// A file entry is never valid: no TLB entry needs loading.
		pte_store(ptep, file_offset_to_pte(page_offset) | (*ptep & pte_format().global));
	}
	return 0;
}

long
remap_file_pages_system_call(u32 start, u32 size, u32 prot, u32 page_offset, u32 flags)
{
	report_deprecated_once();
	if (prot)
		return -EINVAL;
	start &= ~0xfffu;
	size &= ~0xfffu;
	if (start + size <= start)
		return -EINVAL;
	const u32 pages = size >> 12;
	if (page_offset + pages < page_offset || page_offset + pages >= FILE_ENTRY_OFFSET_LIMIT)
		return -EINVAL;
	task_struct *task = get_current();
	mm_struct *mm = task ? task->mm : nullptr;
	if (!mm)
		return -EINVAL;

	long result;
	u32 vm_flags = 0;
	down_read(&mm->mmap_sem);
	if (remap_locked(mm, start, size, page_offset, false, &result, &vm_flags) ==
	    remap_step::need_write_lock) {
		up_read(&mm->mmap_sem);
		down_write(&mm->mmap_sem);
		// Held for writing, it does not ask again.
		(void)remap_locked(mm, start, size, page_offset, true, &result, &vm_flags);
		up_write(&mm->mmap_sem);
	} else {
		up_read(&mm->mmap_sem);
	}
	if (!result && ((vm_flags & VMA_LOCKED) || !(flags & MAP_NONBLOCK)))
		(void)mm_fault_in_range(start, size, true);
	return result;
}

} // namespace kernel
