// Changing and asking about existing mappings: mprotect, mremap, msync, mincore and
// remap_file_pages, with the area and page-table steps they are built from.
//
// mprotect, mremap and the remap_file_pages changes hold mmap_sem for writing; msync and
// mincore hold it for reading and drop it around file I/O and user copies. The system-call
// bodies take the semaphore themselves; every other function here expects it held for
// writing.
#pragma once

#include <kernel/mm/mm.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

// Protection ----------------------------------------------------------------------------

// The mprotect system call (o32 4125): 0 or a negative error. Areas before an error stay
// changed.
[[nodiscard]] long mprotect_system_call(u32 start, u32 length, u32 prot);
// Gives [start, end) of area the new flags, splitting or merging as needed; *prev becomes
// the area that now holds the range (the merged one when it merged). 0 or -ENOMEM.
[[nodiscard]] int vma_protection_apply(vm_area_struct *area, vm_area_struct **prev, u32 start,
				       u32 end, u32 new_flags);
// Rewrites the present entries of [start, end) of area with prot, keeping their history,
// cache attribute and frame; modified entries stay writable when dirty_accountable. The
// number of entries changed.
u32 page_range_change_protection(vm_area_struct *area, u32 start, u32 end, u32 prot,
				 bool dirty_accountable);

// Remapping -------------------------------------------------------------------------------

// The mremap system call (o32 4167): the resulting address or a negative error.
[[nodiscard]] long mremap_system_call(u32 address, u32 old_length, u32 new_length, u32 flags,
				      u32 new_address);
// The area [address, address + old_length) lies in, checked for growing it to new_length;
// charges the growth of an accounted area to *charged. An error pointer on refusal.
[[nodiscard]] vm_area_struct *mremap_check_area(u32 address, u32 old_length, u32 new_length,
						u32 *charged);
// Moves the pages of [old_address, + old_length) of area to a new area at new_address of
// new_length and unmaps the old range; *locked is set for a locked area. The new address
// or a negative error (a partial move is undone first).
[[nodiscard]] long mremap_move_area(vm_area_struct *area, u32 old_address, u32 old_length,
				    u32 new_length, u32 new_address, bool *locked);
// Moves the entries of [old_address, + length) of area to new_address of new_area; the
// number of bytes whose entries were moved (short when a page table could not be had).
u32 page_tables_move(vm_area_struct *area, u32 old_address, vm_area_struct *new_area,
		     u32 new_address, u32 length, bool need_rmap_locks);

// Syncing and residency -------------------------------------------------------------------

// The msync system call (o32 4144): 0 or a negative error.
[[nodiscard]] long msync_system_call(u32 start, u32 length, u32 flags);
// The mincore system call (o32 4217): one byte per page, 1 resident, 0 not; 0 or an error.
[[nodiscard]] long mincore_system_call(u32 start, u32 length, user_ptr<u8> vector);

// Nonlinear file mappings -----------------------------------------------------------------

// The remap_file_pages system call (o32 4251): 0 or a negative error.
[[nodiscard]] long remap_file_pages_system_call(u32 start, u32 size, u32 prot, u32 page_offset,
						u32 flags);
// The remap_pages operation of ordinary files: file entries for page_offset on over
// [start, start + size); 0 or -ENOMEM.
[[nodiscard]] int generic_file_remap_pages(vm_area_struct *area, u32 start, u32 size,
					   u32 page_offset);

} // namespace kernel
