// mprotect: checking a request against each area's may-flags, then giving each area of the
// range its new protection, splitting an area the range cuts and merging with a neighbour
// that now looks the same. Runs under mmap_sem held for writing.
#include <kernel/errno.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_protect.h>
#include <kernel/sched/sched.h>

namespace kernel {

namespace {

constexpr u32 PROT_RWX = PROT_READ | PROT_WRITE | PROT_EXEC;
constexpr u32 VMA_RWX = VMA_READ | VMA_WRITE | VMA_EXEC;
static_assert(PROT_READ == VMA_READ && PROT_WRITE == VMA_WRITE && PROT_EXEC == VMA_EXEC,
	      "protection bits are area bits");
static_assert(VMA_MAYREAD == VMA_READ << 4 && VMA_MAYEXEC == VMA_EXEC << 4,
	      "each may-flag sits four bits above its flag");

// Private areas that were never writable carry no charge; making them writable needs one.
constexpr u32 CHARGE_EXEMPT = VMA_ACCOUNT | VMA_WRITE | VMA_HUGETLB | VMA_SHARED | VMA_NORESERVE;

mm_struct *
current_mm()
{
	task_struct *task = get_current();
	return task ? task->mm : nullptr;
}

// The first area to change and the start to change it from, or a negative error.
long
first_area(mm_struct *mm, u32 *start, u32 end, u32 grows, vm_area_struct **first)
{
	vm_area_struct *area = find_vma(mm, *start);
	if (!area)
		return -ENOMEM;
	if (grows & PROT_GROWSDOWN) {
		if (area->start >= end)
			return -ENOMEM;
		if (!(area->vm_flags & VMA_GROWSDOWN))
			return -EINVAL;
		*start = area->start;
	} else {
		if (area->start > *start)
			return -ENOMEM;
		if (grows & PROT_GROWSUP)
			return -EINVAL;
	}
	*first = area;
	return 0;
}

long
protect_areas(mm_struct *mm, u32 start, u32 end, u32 prot, u32 grows)
{
	vm_area_struct *area;
	if (long err = first_area(mm, &start, end, grows, &area))
		return err;
	vm_area_struct *prev = start > area->start ? area : area->prev;
	for (u32 at = start;;) {
		const u32 new_flags = (prot & VMA_RWX) | (area->vm_flags & ~VMA_RWX);
		if (new_flags & ~(new_flags >> 4) & VMA_RWX)
			return -EACCES;
		const u32 stop = area->end < end ? area->end : end;
		if (int err = vma_protection_apply(area, &prev, at, stop, new_flags))
			return err;
		at = stop > prev->end ? stop : prev->end;
		if (at >= end)
			return 0;
		area = prev->next;
		if (!area || area->start != at)
			return -ENOMEM;
	}
}

} // namespace

int
vma_protection_apply(vm_area_struct *area, vm_area_struct **prev, u32 start, u32 end,
		     u32 new_flags)
{
	mm_struct *mm = area->mm;
	const u32 old_flags = area->vm_flags;
	const long pages = long((end - start) >> 12);
	if (new_flags == old_flags) {
		*prev = area;
		return 0;
	}
	long charged = 0;
	if ((new_flags & VMA_WRITE) && !(old_flags & CHARGE_EXEMPT)) {
		if (vm_commit_charge_current(mm, pages))
			return -ENOMEM;
		charged = pages;
		new_flags |= VMA_ACCOUNT;
	}

	const int err = vma_fit_range(mm, &area, *prev, start, end, new_flags);
	*prev = area;
	if (err) {
		vm_commit_uncharge(charged);
		return err;
	}

	area->vm_flags = new_flags;
	const bool dirty_accountable = vma_wants_write_notify(area);
	vma_refresh_page_prot(area);
	page_range_change_protection(area, start, end, area->page_prot, dirty_accountable);
	vm_usage_account(mm, old_flags, area->vm_file, -pages);
	vm_usage_account(mm, new_flags, area->vm_file, pages);
	return 0;
}

long
mprotect_system_call(u32 start, u32 length, u32 prot)
{
	const u32 grows = prot & (PROT_GROWSDOWN | PROT_GROWSUP);
	if (grows == (PROT_GROWSDOWN | PROT_GROWSUP))
		return -EINVAL;
	if (start & 0xfff)
		return -EINVAL;
	if (!length)
		return 0;
	const u32 end = start + page_align_up(length);
	if (end <= start)
		return -ENOMEM;
	if (prot & ~(PROT_RWX | PROT_SEM | grows))
		return -EINVAL;
	task_struct *task = get_current();
	if ((prot & PROT_READ) && task && (task->personality & READ_IMPLIES_EXEC))
		prot |= PROT_EXEC;
	mm_struct *mm = current_mm();
	if (!mm)
		return -ENOMEM;

	down_write(&mm->mmap_sem);
	const long result = protect_areas(mm, start, end, prot & PROT_RWX, grows);
	up_write(&mm->mmap_sem);
	return result;
}

} // namespace kernel
