// Pinning user pages: looking pages up in another address space's page tables without
// faulting (follow_page_entry), faulting absent ones in through the generic fault handler,
// and taking references on them; plus the single-address fault the futex code needs, the
// core-dump page lookup and the frame lookup of device areas.
//
// The caller holds mm's mmap_sem for reading. A fault may release it only when the caller
// passed a lock-held flag, which is then cleared.
#include <asm/mm/cacheflush.h>
#include <kernel/errno.h>
#include <kernel/mm/gup.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal_pending.h>
#include <lib/err.h>

namespace kernel {

namespace {

bool
is_cow_area(u32 vm_flags)
{
	return (vm_flags & (VMA_SHARED | VMA_MAYWRITE)) == VMA_MAYWRITE;
}

// Whether the pin may use the area at all: 0 or -EFAULT.
int
area_access_check(vm_area_struct *area, unsigned flags)
{
	u32 vm = area->vm_flags;
	if (vm & (VMA_IO | VMA_PFNMAP))
		return -EFAULT;
	if (flags & PIN_WRITE) {
		if (vm & VMA_WRITE)
			return 0;
		if (!(flags & PIN_FORCE))
			return -EFAULT;
		if (!is_cow_area(vm)) {
			// A forced write may break copy-on-write, never write through to sharers.
			static bool warned;
			if ((vm & VMA_MAYWRITE) && !warned) {
				warned = true;
				warn_slowpath_null("mm/gup", 353);
			}
			return -EFAULT;
		}
		return 0;
	}
	if (vm & VMA_READ)
		return 0;
	return (flags & PIN_FORCE) && (vm & VMA_MAYREAD) ? 0 : -EFAULT;
}

vm_area_struct *
area_find(mm_struct *mm, u32 address)
{
	return vma_find_or_extend(mm, address);
}

// The first page of a stack is its guard page, unless the stack continues below it.
bool
is_stack_guard_page(vm_area_struct *area, u32 address)
{
	if (!(area->vm_flags & VMA_GROWSDOWN) || address != area->start)
		return false;
	vm_area_struct *below = area->prev;
	return !(below && below->end == address && (below->vm_flags & VMA_GROWSDOWN));
}

u32
fault_flags_for(unsigned flags, bool may_retry)
{
	u32 req = 0;
	if (flags & PIN_WRITE)
		req |= FAULT_REQ_WRITE;
	if (may_retry)
		req |= FAULT_REQ_ALLOW_RETRY;
	if (flags & PIN_NOWAIT)
		req |= FAULT_REQ_ALLOW_RETRY | FAULT_REQ_RETRY_NOWAIT;
	if (flags & PIN_TRIED)
		req |= FAULT_REQ_TRIED;
	return req;
}

// The error of a failed fault.
int
fault_error(u32 res, bool report_poison)
{
	if (res & FAULT_RES_OOM)
		return -ENOMEM;
	if (res & (FAULT_RES_HWPOISON | FAULT_RES_HWPOISON_LARGE))
		return report_poison ? -EHWPOISON : -EFAULT;
	if (res & (FAULT_RES_SIGBUS | FAULT_RES_SIGSEGV))
		return -EFAULT;
	panic("fault handler returned unexpected result %#x", res);
}

page *
no_page_table(vm_area_struct *area, unsigned flags)
{
	// Untouched anonymous memory is a hole in a core dump; nothing is allocated for it.
	if ((flags & PIN_DUMP) && !(area->vm_ops && area->vm_ops->fault))
		return static_cast<page *>(ERR_PTR(-EFAULT));
	return nullptr;
}

void
page_kernel_view_flush(page *pg, u32 address)
{
	if (page_is_anon(pg))
		flush_anon_page(pg, address);
	flush_dcache_page(pg);
}

// One page: faults until follow_page_entry gives a page or an error pointer. Null with
// *err 0 stands for a skipped stack guard page; *retried for a released mmap_sem.
page *
page_pin_one(task_struct *task, mm_struct *mm, vm_area_struct *area, u32 address,
	     unsigned flags, int *lock_held, long *err, bool *retried)
{
	unsigned mask;
	for (;;) {
		task_struct *self = get_current();
		if (self && fatal_signal_pending(self)) {
			*err = -ERESTARTSYS;
			return nullptr;
		}
		_cond_resched();
		page *pg = follow_page_entry(area, address, flags, &mask);
		if (IS_ERR(pg)) {
			*err = PTR_ERR(pg);
			return nullptr;
		}
		if (pg)
			return pg;
		if ((flags & PIN_MLOCK) && is_stack_guard_page(area, address))
			return nullptr;
		u32 res = mm_fault_dispatch(mm, area, address, fault_flags_for(flags, lock_held));
		if (res & FAULT_RES_ERROR) {
			*err = fault_error(res, flags & PIN_HWPOISON);
			return nullptr;
		}
		if (task)
			task_fault_count(task, res & FAULT_RES_MAJOR);
		if (res & FAULT_RES_RETRY) {
			if (lock_held)
				*lock_held = 0;
			*retried = true;
			return nullptr;
		}
		// The copy exists now; its entry stays read-only in a read-only area.
		if ((res & FAULT_RES_WRITE) && !(area->vm_flags & VMA_WRITE))
			flags |= PIN_COW;
	}
}

} // namespace

page *
follow_page_entry(vm_area_struct *area, u32 address, unsigned flags, unsigned *page_mask)
{
	*page_mask = 0;
	pgd_t dir = area->mm->page_dir[pgd_index(address)];
	if (pgd_none(dir) || (dir & 0xfff))
		return no_page_table(area, flags);
	pte_t pte = pgd_table(dir)[pte_index(address)];
	if (!pte_present(pte))
		return pte_none(pte) ? no_page_table(area, flags) : nullptr;
	if ((flags & PIN_WRITE) && !pte_write(pte) &&
	    !((flags & PIN_FORCE) && (flags & PIN_COW) && pte_dirty(pte)))
		return nullptr;

	page *pg = vma_normal_page(area, address, pte);
	if (!pg) {
		if ((flags & PIN_DUMP) || !is_zero_pfn(pte_pfn(pte)))
			return static_cast<page *>(ERR_PTR(-EFAULT));
		pg = pfn_to_page(pte_pfn(pte));
	}
	if (flags & PIN_GET)
		page_ref_get(pg);
	if (flags & PIN_TOUCH) {
		if ((flags & PIN_WRITE) && !pte_dirty(pte) && !page_flag_test(pg, PG_dirty))
			(void)set_page_dirty(pg);
		mark_page_accessed(pg);
	}
	if ((flags & PIN_MLOCK) && (area->vm_flags & VMA_LOCKED) && pg->mapping &&
	    trylock_page(pg)) {
		lru_pending_flush_local();
		page_mlock(pg);
		unlock_page(pg);
	}
	return pg;
}

long
__get_user_pages(task_struct *task, mm_struct *mm, u32 start, unsigned long count,
		 unsigned flags, page **pages, vm_area_struct **areas, int *lock_held)
{
	vm_area_struct *area = nullptr;
	long done = 0, err = 0;
	for (start &= ~u32(PAGE_SIZE - 1); count; count--, start += PAGE_SIZE, done++) {
		if (!area || start >= area->end) {
			area = area_find(mm, start);
			err = area ? area_access_check(area, flags) : -EFAULT;
			if (err)
				break;
		}
		bool retried = false;
		page *pg = page_pin_one(task, mm, area, start, flags, lock_held, &err, &retried);
		if (retried)
			return done;
		if (err)
			break;
		// A skipped guard page has no page; the slot says so rather than keep old data.
		if (pages) {
			pages[done] = pg;
			if (pg)
				page_kernel_view_flush(pg, start);
		}
		if (areas)
			areas[done] = area;
	}
	return done ? done : err;
}

long
get_user_pages(task_struct *task, mm_struct *mm, u32 start, unsigned long count, int write,
	       int force, page **pages, vm_area_struct **areas)
{
	unsigned flags = PIN_TOUCH;
	if (pages)
		flags |= PIN_GET;
	if (write)
		flags |= PIN_WRITE;
	if (force)
		flags |= PIN_FORCE;
	return __get_user_pages(task, mm, start, count, flags, pages, areas, nullptr);
}

int
user_fault_resolve(task_struct *task, mm_struct *mm, u32 address, unsigned fault_flags)
{
	vm_area_struct *area = area_find(mm, address);
	if (!area || address < area->start)
		return -EFAULT;
	u32 needed = (fault_flags & FAULT_REQ_WRITE) ? VMA_WRITE : VMA_READ;
	if (!(area->vm_flags & needed))
		return -EFAULT;
	u32 res = mm_fault_dispatch(mm, area, address, fault_flags);
	if (res & FAULT_RES_ERROR)
		return fault_error(res, true);
	if (task)
		task_fault_count(task, res & FAULT_RES_MAJOR);
	return 0;
}

page *
coredump_page_get(u32 address)
{
	task_struct *task = get_current();
	if (!task || !task->mm)
		return nullptr;
	page *pg;
	vm_area_struct *area;
	if (__get_user_pages(task, task->mm, address, 1, PIN_FORCE | PIN_DUMP | PIN_GET, &pg, &area,
			     nullptr) < 1 || !pg)
		return nullptr;
	cpu_cache_hooks.cache_flush_user_page(&area->mm->context, area->vm_flags, address,
					      u32(page_to_pfn(pg)));
	return pg;
}

int
follow_pfn(vm_area_struct *area, u32 address, unsigned long *pfn)
{
	if (!(area->vm_flags & (VMA_IO | VMA_PFNMAP)))
		return -EINVAL;
	pgd_t dir = area->mm->page_dir[pgd_index(address)];
	if (pgd_none(dir) || (dir & 0xfff))
		return -EINVAL;
	pte_t pte = pgd_table(dir)[pte_index(address)];
	if (!pte_present(pte))
		return -EINVAL;
	*pfn = pte_pfn(pte);
	return 0;
}

} // namespace kernel
