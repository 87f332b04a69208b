// Kernel segments and the page routines. The unmapped cached segment (0x80000000) and the
// uncached one (0xa0000000) both map the low 512 MiB of physical memory directly; the
// kernel virtual area (vmalloc, ioremap) lies from 0xc0000000 up.
#pragma once

#include <kernel/mm/page.h>
#include <kernel/types.h>

namespace kernel {

constexpr u32 PAGE_OFFSET = 0x80000000;		// kseg0: cached, physical + this
constexpr u32 UNCAC_BASE = 0xa0000000;		// kseg1: uncached, physical + this
constexpr u32 KSEG2_BASE = 0xc0000000;		// mapped kernel area
constexpr u32 TASK_SIZE = 0x80000000;		// user addresses lie below
constexpr u32 UNMAPPED_SPAN = 0x20000000;	// what kseg0 and kseg1 each reach

inline u32 kernel_to_phys(const void *kaddr) { return u32(uintptr_t(kaddr)) - PAGE_OFFSET; }
inline void *phys_to_kernel(u32 phys) { return reinterpret_cast<void *>(uintptr_t(phys + PAGE_OFFSET)); }
// The uncached alias of a cached kernel address.
inline void *kernel_uncached(const void *kaddr)
{
	return reinterpret_cast<void *>(uintptr_t(kaddr) + (UNCAC_BASE - PAGE_OFFSET));
}

// True when the cached kernel address lies in memory that has page descriptors.
bool __virt_addr_valid(const void *kaddr);
// 1 when the frame lies wholly inside a RAM region of the boot memory map (also RAM usable
// after init), else 0.
int page_is_ram(unsigned long pfn);
// The processor memory-attribute regions the board declares: none.
int memory_attr_region_count();
// Whether the memory devices map a physical address uncached: for files opened with
// O_DSYNC and for anything above the end of memory.
bool phys_access_uncached(unsigned file_flags, u32 phys);
// Gives the initial ramdisk's whole pages between start and end back to the allocator.
void initrd_pages_free(unsigned long start, unsigned long end);

extern "C" {
// Zeroes one page-aligned 4 KiB page at a kernel address.
void clear_page(void *page);
// Copies one page-aligned 4 KiB page.
void copy_page(void *to, const void *from);
}

// Generate the two routines above for the processor found; each runs once (later calls do
// nothing). Called at the end of the cache set-up.
void page_clear_generate();
void page_copy_generate();

} // namespace kernel
