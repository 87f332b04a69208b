// Memory locking: the pages of a locked area (VMA_LOCKED) stay resident, on the unevictable
// list and counted in NR_MLOCK while PG_mlocked is set. The system calls, the area flag
// changes behind them, populating ranges, the page state changes and the charge of locked
// shared memory to a user's account.
//
// Flag changes hold mmap_sem for writing; populating holds it for reading and may lose it
// in a fault; page state changes hold the page lock.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct page;
struct pagevec;
struct uid_account;
struct vm_area_struct;

// System calls --------------------------------------------------------------------------

// mlock (o32 4154), munlock (4155), mlockall (4156), munlockall (4157): 0 or -EPERM,
// -ENOMEM, -EINVAL, -EAGAIN. They take mmap_sem themselves.
[[nodiscard]] long mlock_system_call(u32 start, u32 length);
[[nodiscard]] long munlock_system_call(u32 start, u32 length);
[[nodiscard]] long mlockall_system_call(u32 flags);
[[nodiscard]] long munlockall_system_call();

// Whether the caller may lock memory at all: the IPC-lock capability or a non-zero
// memory-lock limit.
[[nodiscard]] bool can_do_mlock();

// Area flags (mmap_sem held for writing) --------------------------------------------------

// Sets (lock) or clears VMA_LOCKED over [start, start + length) of the current address
// space: 0, -EINVAL for a wrapping range, -ENOMEM for a hole (areas before it changed).
[[nodiscard]] int mm_mlock_range(u32 start, u32 length, bool lock);
// MCL_ flags for every area and for the areas to come; 0 (errors of single areas are
// ignored).
int mm_mlock_all(u32 flags);
// Gives [start, end) of area new_flags (differing in VMA_LOCKED), splitting or merging;
// *prev becomes the area that now holds the range. 0 or a negative error.
[[nodiscard]] int area_mlock_fixup(vm_area_struct *area, vm_area_struct **prev, u32 start,
				   u32 end, u32 new_flags);

// Populating ------------------------------------------------------------------------------

// Faults in [start, start + length) of the current address space (mmap_sem not held):
// 0 or a negative error (-ENOMEM for an unmapped or inaccessible page, -EAGAIN when memory
// ran out); ignore_errors goes on with the next area past a failure and returns 0.
long mm_fault_in_range(u32 start, u32 length, bool ignore_errors);
// Faults [start, end) of area in and mlocks it when the area is locked (mmap_sem held for
// reading; a fault that releases it clears *lock_held): the pages done or an error.
[[nodiscard]] long area_populate_range(vm_area_struct *area, u32 start, u32 end, int *lock_held);

// Page state ------------------------------------------------------------------------------

// Unlocks the pages of [start, end) of a locked area and clears its VMA_LOCKED.
void area_munlock_range(vm_area_struct *area, u32 start, u32 end);
// Marks a page (locked) found in a locked area as mlocked, onto the unevictable list.
void page_mlock(page *pg);
// A page whose last mapping went: it stops counting as mlocked.
void page_clear_mlock(page *pg);
// A page (locked) whose locked mapping went away: munlocked unless another locked area
// still maps it. Always 0.
int page_munlock(page *pg);

// Locked shared memory --------------------------------------------------------------------

// Charges size bytes (whole pages) of locked shared memory to user: true when the limit or
// the IPC-lock capability allows it (a reference on user is then held), else false.
[[nodiscard]] bool user_shm_lock_account(u32 size, uid_account *user);
// Gives a charge back and drops the reference.
void user_shm_unlock_account(u32 size, uid_account *user);

} // namespace kernel
