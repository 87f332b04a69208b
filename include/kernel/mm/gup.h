// Pinning and walking user pages: the physical pages behind user addresses of any address
// space, for direct I/O, drivers, ptrace and /proc, core dumps, futexes and mlock. Pages are
// looked up in the page tables without faulting (follow_page_entry) and faulted in through
// the generic fault handler when absent.
//
// Callers hold the target mm's mmap_sem for reading (mm_remote_access takes it itself).
// References taken with PIN_GET keep the pages from being freed, not mapped.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct mm_struct;
struct page;
struct task_struct;
struct vm_area_struct;

// Follow flags.
constexpr unsigned PIN_WRITE = 0x1;	// the page will be written
constexpr unsigned PIN_TOUCH = 0x2;	// mark it accessed (and dirty for writes)
constexpr unsigned PIN_GET = 0x4;	// take a page reference
constexpr unsigned PIN_DUMP = 0x8;	// core dump: untouched anonymous memory is a hole
constexpr unsigned PIN_FORCE = 0x10;	// override the area's read/write permission where allowed
constexpr unsigned PIN_NOWAIT = 0x20;	// fault without waiting for locked pages
constexpr unsigned PIN_MLOCK = 0x40;	// mlock the pages found in locked areas
constexpr unsigned PIN_HWPOISON = 0x100;	// report poisoned pages as such
constexpr unsigned PIN_TRIED = 0x800;	// second attempt after a retry
constexpr unsigned PIN_COW = 0x4000;	// internal: copy-on-write broken, follow the read-only copy

// The number of pages done from start (up to count), or a negative error when none was:
// -EFAULT (no area, device area, refused access, unrecoverable fault), -ENOMEM, -EHWPOISON,
// -ERESTARTSYS (a kill is pending). When lock_held is given a fault may release mmap_sem:
// *lock_held is then cleared and the count so far returned. May sleep.
[[nodiscard]] long __get_user_pages(task_struct *task, mm_struct *mm, u32 start,
				    unsigned long count, unsigned flags, page **pages,
				    vm_area_struct **areas, int *lock_held);
// __get_user_pages with PIN_TOUCH, PIN_GET when pages are wanted, PIN_WRITE for write and
// PIN_FORCE for force.
[[nodiscard]] long get_user_pages(task_struct *task, mm_struct *mm, u32 start,
				  unsigned long count, int write, int force, page **pages,
				  vm_area_struct **areas);
// The page mapped at address, null when a fault is needed, or an error pointer (-EFAULT).
// *page_mask is 0 (there are no huge pages). Never sleeps.
[[nodiscard]] page *follow_page_entry(vm_area_struct *area, u32 address, unsigned flags,
				      unsigned *page_mask);
// Faults one address in for the futex code: 0, -EFAULT, -ENOMEM or -EHWPOISON.
[[nodiscard]] int user_fault_resolve(task_struct *task, mm_struct *mm, u32 address,
				     unsigned fault_flags);
// The page at address of the current mm for a core dump (with a reference), or null.
[[nodiscard]] page *coredump_page_get(u32 address);
// The frame of a VMA_IO/VMA_PFNMAP area's entry: 0, or -EINVAL.
[[nodiscard]] int follow_pfn(vm_area_struct *area, u32 address, unsigned long *pfn);

// Copies between buf and another address space: the bytes copied (stops at the first page
// that cannot be had). May sleep.
[[nodiscard]] int mm_remote_access(mm_struct *mm, u32 address, void *buf, int len,
				   int write);
[[nodiscard]] int task_memory_access(task_struct *task, u32 address, void *buf, int len,
				     int write);

// Page dumps for bad-entry and bad-page reports.
void dump_page(page *pg, const char *reason);
void page_dump_with_reason(page *pg, const char *reason, unsigned long bad_flags);

} // namespace kernel
