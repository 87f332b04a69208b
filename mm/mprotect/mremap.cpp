// mremap: shrinking a mapping in place, growing it in place when the space behind it is
// free, or moving it (its page-table entries, not its pages) to a new place, chosen or
// given. Runs under mmap_sem held for writing; the growth of an accounted area is charged
// up front and given back on any failure.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_protect.h>
#include <kernel/sched/sched.h>
#include <lib/err.h>
#include <uapi/capability.h>

namespace kernel {

namespace {

mm_struct *
current_mm()
{
	task_struct *task = get_current();
	return task ? task->mm : nullptr;
}

// The limit is in bytes, while locked_pages counts pages. Widening to 64 bits keeps the product
// from wrapping: 10 locked pages and a growth of 0x4000 give 40960 + 16384 = 57344, which fits a
// limit of 65536. Over the limit, only CAP_IPC_LOCK lets the growth through.
bool
lock_limit_allows(mm_struct *mm, u32 growth)
{
	const u32 limit = current_rlimit(RLIMIT_MEMLOCK);
	if (limit == RLIM_INFINITY)
		return true;
	if (u64(mm->locked_pages) * 4096 + growth <= limit)
		return true;
	return task_has_capability_noaudit(get_current(), CAP_IPC_LOCK);
}

// address must not lie below area->start, or the subtraction wraps. With page_offset 0x10000 at
// start 0x10000000, address 0x10002000 gives 0x10002.
u32
page_offset_at(const vm_area_struct *area, u32 address)
{
	return area->page_offset + ((address - area->start) >> 12);
}

u32
share_flag(const vm_area_struct *area)
{
	return (area->vm_flags & VMA_MAYSHARE) ? MAP_SHARED : 0;
}

// Whether area can grow by delta bytes where it is.
bool
can_grow_in_place(vm_area_struct *area, u32 delta)
{
	// A sum that wraps past 32 bits comes out below the old end and is refused.
	const u32 end = area->end + delta;
	if (end < area->end)
		return false;
	if (area->next && area->next->start < end)
		return false;
	return get_unmapped_area(nullptr, area->start, end - area->start, 0, MAP_FIXED) >= 0;
}

long
grow_in_place(mm_struct *mm, vm_area_struct *area, u32 address, u32 new_length, bool *locked)
{
	// Only the added pages are counted, so this must come before the reshape moves area->end. An
	// area ending at address + 0x2000 that grows to 0x6000 gives 4.
	const u32 pages = (address + new_length - area->end) >> 12;
	if (vma_reshape(area, area->start, address + new_length, area->page_offset, nullptr))
		return -ENOMEM;
	vm_usage_account(mm, area->vm_flags, area->vm_file, long(pages));
	if (area->vm_flags & VMA_LOCKED) {
		mm->locked_pages += pages;
		*locked = true;
	}
	return long(address);
}

// The tail [address + new_length, address + old_length) goes; its error counts only when
// something was to be unmapped.
long
unmap_tail(mm_struct *mm, u32 address, u32 old_length, u32 new_length)
{
	const int err = mm_unmap_range(mm, address + new_length, old_length - new_length);
	return err && old_length != new_length ? err : 0;
}

// Clears the target, cuts the source down to the new length if it is longer, then moves it. Once
// the target is unmapped, a later error does not bring its old mapping back.
long
remap_to_fixed(mm_struct *mm, u32 address, u32 old_length, u32 new_address, u32 new_length,
	       bool *locked, u32 *charged)
{
	if (new_address & 0xfff)
		return -EINVAL;
	// Testing new_length first keeps TASK_SIZE - new_length from wrapping.
	if (new_length > TASK_SIZE || new_address > TASK_SIZE - new_length)
		return -EINVAL;
	// The two ranges may not overlap.
	if (new_address <= address && new_address + new_length > address)
		return -EINVAL;
	// Ranges that merely touch pass. Moving 0x2000 bytes up by 0x1000 is refused, since the source
	// then ends above new_address.
	if (address <= new_address && address + old_length > new_address)
		return -EINVAL;
	if (int err = mm_unmap_range(mm, new_address, new_length))
		return err;
	if (old_length >= new_length) {
		if (long err = unmap_tail(mm, address, old_length, new_length))
			return err;
		// The tail is gone, so the lengths are now equal and the check below sees a growth of 0.
		old_length = new_length;
	}
	vm_area_struct *area = mremap_check_area(address, old_length, new_length, charged);
	if (IS_ERR(area))
		return PTR_ERR(area);
	const long found = get_unmapped_area(area->vm_file, new_address, new_length,
					     page_offset_at(area, address), MAP_FIXED | share_flag(area));
	if (found < 0)
		return found;
	return mremap_move_area(area, address, old_length, new_length, u32(found), locked);
}

long
remap(mm_struct *mm, u32 address, u32 old_length, u32 new_length, u32 flags, u32 new_address,
      bool *locked, u32 *charged, u32 *populate_at)
{
	if (flags & MREMAP_FIXED) {
		// On an error the populate address computed from this result is meaningless, but the
		// system call uses it only on success.
		const long result = remap_to_fixed(mm, address, old_length, new_address, new_length,
						   locked, charged);
		*populate_at = u32(result) + old_length;
		return result;
	}
	if (old_length >= new_length) {
		if (long err = unmap_tail(mm, address, old_length, new_length))
			return err;
		return long(address);
	}
	// Only real growth gets here, so new_length - old_length is above zero.
	vm_area_struct *area = mremap_check_area(address, old_length, new_length, charged);
	if (IS_ERR(area))
		return PTR_ERR(area);
	*populate_at = address + old_length;
	// A range that stops short of the area's end has pages of the same area behind it, so it can
	// only grow by moving.
	if (address + old_length == area->end && can_grow_in_place(area, new_length - old_length))
		return grow_in_place(mm, area, address, new_length, locked);
	if (!(flags & MREMAP_MAYMOVE))
		return -ENOMEM;
	const long found = get_unmapped_area(area->vm_file, 0, new_length,
					     page_offset_at(area, address), share_flag(area));
	if (found < 0)
		return found;
	*populate_at = u32(found) + old_length;
	return mremap_move_area(area, address, old_length, new_length, u32(found), locked);
}

} // namespace

// Expects new_length to be at least old_length, which both callers ensure. The charge comes last
// and *charged is set only once it succeeds, so an error returned here leaves nothing to give
// back.
vm_area_struct *
mremap_check_area(u32 address, u32 old_length, u32 new_length, u32 *charged)
{
	mm_struct *mm = current_mm();
	vm_area_struct *area = find_vma(mm, address);
	if (!area || area->start > address)
		return ERR_PTR<vm_area_struct>(-EFAULT);
	// A remap cannot span areas.
	if (old_length > area->end - address)
		return ERR_PTR<vm_area_struct>(-EFAULT);
	const u32 growth = new_length - old_length;
	if (new_length > old_length) {
		if (area->vm_flags & (VMA_DONTEXPAND | VMA_PFNMAP))
			return ERR_PTR<vm_area_struct>(-EFAULT);
		const u32 offset = page_offset_at(area, address);
		// The file offset is a 32-bit page number: 0xfffffffe plus 4 pages wraps to 2 and is
		// refused.
		if (offset + (new_length >> 12) < offset)
			return ERR_PTR<vm_area_struct>(-EINVAL);
	}
	if ((area->vm_flags & VMA_LOCKED) && !lock_limit_allows(mm, growth))
		return ERR_PTR<vm_area_struct>(-EAGAIN);
	if (!mm_may_expand(mm, growth >> 12))
		return ERR_PTR<vm_area_struct>(-ENOMEM);
	if (area->vm_flags & VMA_ACCOUNT) {
		if (vm_commit_charge_current(mm, long(growth >> 12)))
			return ERR_PTR<vm_area_struct>(-EFAULT);
		*charged = growth >> 12;
	}
	return area;
}

long
mremap_move_area(vm_area_struct *area, u32 old_address, u32 old_length, u32 new_length,
		 u32 new_address, bool *locked)
{
	mm_struct *mm = area->mm;
	// Kept from before the copy, because VMA_ACCOUNT is cleared on the area further down and the
	// later tests need the original flags.
	const u32 vm_flags = area->vm_flags;
	// Unmapping the old range may split an area into three.
	if (u32(mm->area_count) + 3 >= sysctl_max_map_count)
		return -ENOMEM;
	bool need_rmap_locks = false;
	vm_area_struct *new_area = vma_copy_to(&area, new_address, new_length,
					       page_offset_at(area, old_address), &need_rmap_locks);
	if (!new_area)
		return -ENOMEM;

	long result = long(new_address);
	const u32 moved = page_tables_move(area, old_address, new_area, new_address, old_length,
					   need_rmap_locks);
	if (moved < old_length) {
		// Put back what went over and unmap the new area instead.
		(void)page_tables_move(new_area, new_address, area, old_address, moved, true);
		// The roles swap, so the unmapping below removes the whole new area, hence new_length. The
		// negative result makes the system call return the growth's charge.
		area = new_area;
		old_length = new_length;
		old_address = new_address;
		result = -ENOMEM;
	}

	u32 excess = 0;
	bool split = false;
	if (vm_flags & VMA_ACCOUNT) {
		// The moved pages keep their charge in the new area; what stays mapped of the
		// old area gets its flag back below.
		area->vm_flags &= ~VMA_ACCOUNT;
		// Both values must be taken before the unmapping changes the area's bounds. Moving 2 pages
		// from 16 pages into an 84-page area gives an excess of 82 and a split.
		excess = ((area->end - area->start) - old_length) >> 12;
		split = old_address > area->start && old_address + old_length < area->end;
	}
	// Old and new ranges are both counted until the unmapping, so the peak is saved here and put
	// back afterwards to hide that overlap.
	const u32 peak_total = mm->peak_total;
	vm_usage_account(mm, area->vm_flags, area->vm_file, long(new_length >> 12));
	// A failed unmapping does not change the result. The excess charge is returned, and zeroing
	// excess skips restoring the flag.
	if (mm_unmap_range(mm, old_address, old_length) < 0) {
		vm_commit_uncharge(long(excess));
		excess = 0;
	}
	mm->peak_total = peak_total;
	// With no excess the whole area was unmapped, so area must not be touched. After a split, area
	// is the lower piece and area->next the upper.
	if (excess) {
		area->vm_flags |= VMA_ACCOUNT;
		if (split)
			area->next->vm_flags |= VMA_ACCOUNT;
	}
	if (vm_flags & VMA_LOCKED) {
		mm->locked_pages += new_length >> 12;
		*locked = true;
	}
	return result;
}

long
mremap_system_call(u32 address, u32 old_length, u32 new_length, u32 flags, u32 new_address)
{
	if (flags & ~(MREMAP_MAYMOVE | MREMAP_FIXED))
		return -EINVAL;
	if ((flags & MREMAP_FIXED) && !(flags & MREMAP_MAYMOVE))
		return -EINVAL;
	if (address & 0xfff)
		return -EINVAL;
	old_length = page_align_up(old_length);
	new_length = page_align_up(new_length);
	// This also catches a length that wrapped in the rounding: 0xfffff001 becomes 0.
	if (!new_length)
		return -EINVAL;
	mm_struct *mm = current_mm();
	if (!mm)
		return -EFAULT;

	bool locked = false;
	u32 charged = 0, populate_at = 0;
	down_write(&mm->mmap_sem);
	const long result = remap(mm, address, old_length, new_length, flags, new_address, &locked,
				  &charged, &populate_at);
	// charged stays 0 unless mremap_check_area took a charge, so every failure can pass through
	// here.
	if (result < 0)
		vm_commit_uncharge(long(charged));
	up_write(&mm->mmap_sem);
	// Only the added part of a locked area is faulted in, after the semaphore is released. Growing
	// 0x2000 to 0x6000 in place covers 0x4000 bytes from address + 0x2000. A failure here does not
	// undo the remap.
	if (result >= 0 && locked && new_length > old_length)
		(void)mm_fault_in_range(populate_at, new_length - old_length, true);
	return result;
}

} // namespace kernel
