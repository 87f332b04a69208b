// Placing user mappings: the two free-area searches (bottom-up from the mmap base, and
// top-down below it with a bottom-up fall-back) with cache-colour alignment, the choice of
// layout at exec, and the random offsets of the mmap base and the heap. Callers hold the
// address space's mmap_sem.
#include <asm/mm/cacheflush.h>
#include <asm/mm/mmap_layout.h>
#include <asm/mm/page.h>
#include <kernel/errno.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_init.h>
#include <kernel/sched/sched.h>
#include <kernel/random.h>

namespace kernel {

int sysctl_legacy_va_layout;

namespace {

mm_struct *
current_mm()
{
	task_struct *task = get_current();
	return task ? task->mm : nullptr;
}

u32
random_value()
{
	return get_random_int();
}

// The lowest address at or above address with the cache colour of the file offset.
u32
colour_align(u32 address, u32 page_offset)
{
	return ((address + shm_align_mask) & ~shm_align_mask) + ((page_offset << 12) & shm_align_mask);
}

bool
range_free(mm_struct *mm, u32 address, u32 length)
{
	if (TASK_SIZE - length < address)
		return false;
	vm_area_struct *area = find_vma(mm, address);
	return !area || address + length <= area->start;
}

bool
layout_is_legacy(const task_struct *task)
{
	if (task && (task->personality & ADDR_COMPAT_LAYOUT))
		return true;
	if (current_rlimit(RLIMIT_STACK) == RLIM_INFINITY)
		return true;
	return sysctl_legacy_va_layout != 0;
}

// The random shift of the mmap base: up to 4095 pages, for a task exec gave a randomised
// layout while randomisation is on.
u32
mmap_random_offset(const task_struct *task)
{
	if (!task || !(task->task_flags & TF_RANDOMIZE) || !randomize_va_space)
		return 0;
	return (random_value() << 12) & 0xffffff;
}

} // namespace

long
unmapped_area_find(file *file, u32 hint, u32 length, u32 page_offset, u32 flags,
		   area_search_direction direction)
{
	if (length > TASK_SIZE)
		return -ENOMEM;
	if (flags & MAP_FIXED) {
		if (TASK_SIZE - length < hint)
			return -EINVAL;
		// Every mapping of a shared page must share its colour.
		if ((flags & MAP_SHARED) && ((hint - (page_offset << 12)) & shm_align_mask))
			return -EINVAL;
		return long(hint);
	}
	mm_struct *mm = current_mm();
	if (!mm)
		return -ENOMEM;
	const bool colour = file || (flags & MAP_SHARED);
	if (hint) {
		const u32 aligned = colour ? colour_align(hint, page_offset) : page_align_up(hint);
		if (aligned >= hint && range_free(mm, aligned, length))
			return long(aligned);
	}

	area_search search = {
		.flags = 0,
		.length = length,
		.low_limit = mm->map_base,
		.high_limit = TASK_SIZE,
		.align_mask = colour ? shm_align_mask & ~0xfffu : 0,
		.align_offset = page_offset << 12,
	};
	if (direction == area_search_direction::down) {
		area_search down = search;
		down.flags = AREA_SEARCH_TOPDOWN;
		down.low_limit = 4096;
		down.high_limit = mm->map_base;
		const long found = vma_gap_find_top_down(mm, &down);
		if (found >= 0 && !(found & 0xfff))
			return found;
		// A failed mmap very likely ends the program: try upwards before giving up.
	}
	return vma_gap_find_bottom_up(mm, &search);
}

long
unmapped_area_bottom_up(file *file, u32 hint, u32 length, u32 page_offset, u32 flags)
{
	return unmapped_area_find(file, hint, length, page_offset, flags, area_search_direction::up);
}

long
unmapped_area_top_down(file *file, u32 hint, u32 length, u32 page_offset, u32 flags)
{
	return unmapped_area_find(file, hint, length, page_offset, flags, area_search_direction::down);
}

void
mmap_layout_select(mm_struct *mm)
{
	task_struct *task = get_current();
	const u32 offset = mmap_random_offset(task);
	if (layout_is_legacy(task)) {
		mm->map_base = TASK_UNMAPPED_BASE + offset;
		mm->unmapped_area_fn = unmapped_area_bottom_up;
		return;
	}
	u32 gap = current_rlimit(RLIMIT_STACK);
	if (gap < MMAP_MIN_GAP)
		gap = MMAP_MIN_GAP;
	else if (gap > MMAP_MAX_GAP)
		gap = MMAP_MAX_GAP;
	mm->map_base = page_align_up(TASK_SIZE - gap - offset);
	mm->unmapped_area_fn = unmapped_area_top_down;
}

u32
brk_randomize(mm_struct *mm)
{
	const u32 brk = mm->brk_end;
	const u32 candidate = page_align_up(brk + ((random_value() << 12) & 0x7fffff));
	return candidate < brk ? brk : candidate;
}

} // namespace kernel
