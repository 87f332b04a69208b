// Page faults of user address spaces: the request and result bits shared by the
// architecture's fault handler, get_user_pages and the areas' fault operations, and the
// entry point that makes an entry valid.
#pragma once

#include <asm/mm/pgtable.h>
#include <kernel/mm/mm.h>
#include <kernel/types.h>

namespace kernel {

// Request flags.
constexpr u32 FAULT_REQ_WRITE = 0x1;		// write access
constexpr u32 FAULT_REQ_NONLINEAR = 0x2;	// the entry was a file entry
constexpr u32 FAULT_REQ_MKWRITE = 0x4;		// page_mkwrite notification
constexpr u32 FAULT_REQ_ALLOW_RETRY = 0x8;	// the handler may drop mmap_sem and ask for a retry
constexpr u32 FAULT_REQ_RETRY_NOWAIT = 0x10;	// with ALLOW_RETRY: do not wait for a locked page
constexpr u32 FAULT_REQ_KILLABLE = 0x20;	// waits end on a fatal signal
constexpr u32 FAULT_REQ_TRIED = 0x40;		// second attempt after a retry
constexpr u32 FAULT_REQ_USER = 0x80;		// fault from user mode

// Result bits (FAULT_RES_OOM 0x1 and FAULT_RES_SIGBUS 0x2 come with the mapping code).
constexpr u32 FAULT_RES_MAJOR = 0x4;		// the page had to be read
constexpr u32 FAULT_RES_WRITE = 0x8;		// copy-on-write broken or entry made writable
constexpr u32 FAULT_RES_HWPOISON = 0x10;
constexpr u32 FAULT_RES_HWPOISON_LARGE = 0x20;
constexpr u32 FAULT_RES_SIGSEGV = 0x40;
constexpr u32 FAULT_RES_NOPAGE = 0x100;		// the operation installed the entry itself
constexpr u32 FAULT_RES_LOCKED = 0x200;		// the returned page is locked
constexpr u32 FAULT_RES_RETRY = 0x400;		// mmap_sem was released
constexpr u32 FAULT_RES_FALLBACK = 0x800;
constexpr u32 FAULT_RES_ERROR = FAULT_RES_OOM | FAULT_RES_SIGBUS | FAULT_RES_SIGSEGV |
				FAULT_RES_HWPOISON | FAULT_RES_HWPOISON_LARGE | FAULT_RES_FALLBACK;
static_assert(FAULT_RES_ERROR == 0x873);

// Makes the entry of address valid for the access flags asks for. Called with mm's mmap_sem
// held for reading; returns FAULT_RES_ bits, 0 on success. On FAULT_RES_RETRY the semaphore
// has been released and area must not be used again. May sleep.
[[nodiscard]] u32 mm_fault_dispatch(mm_struct *mm, vm_area_struct *area, u32 address, u32 flags);

// The page descriptor behind a present entry, or none for special frames (raw frame
// mappings, the zero page, frames without descriptors).
[[nodiscard]] page *vma_normal_page(vm_area_struct *area, u32 address, pte_t entry);

// Gives the directory slot a page table unless it has one; 0 or -ENOMEM. May sleep.
[[nodiscard]] int page_table_alloc(mm_struct *mm, vm_area_struct *area, pgd_t *slot, u32 address);

// Reports a corrupt entry (rate-limited to 60 reports a minute) and taints the kernel.
void bad_entry_report(vm_area_struct *area, u32 address, pte_t entry, page *pg);

// The zero page for a user address (its cache colour), and whether a frame is a zero page.
[[nodiscard]] page *zero_page_for(u32 address);
[[nodiscard]] bool is_zero_pfn(u32 pfn);

// Bytes of cached file pages around a read fault that are mapped in one go (default 65536);
// the setter takes 64-bit values, rounds down to a power of two of at least 4096 and refuses
// more than 1024 pages with -EINVAL.
u64 fault_around_bytes_get();
[[nodiscard]] int fault_around_bytes_set(u64 value);

} // namespace kernel
