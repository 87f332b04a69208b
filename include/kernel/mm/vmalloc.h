// Virtually contiguous kernel memory: single pages mapped side by side into the vmalloc
// range of the kernel's mapped segment (0xc0000000 up to 0xfffcd000), for buffers that need
// not be physically contiguous, for mappings of caller pages (vmap, vm_map_ram) and for
// device-memory mappings (ioremap reserves its areas here).
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/types.h>
#include <lib/env.h>

namespace kernel {

struct page;
struct vm_area_struct;

constexpr unsigned long VMALLOC_START = 0xc0000000;
constexpr unsigned long VMALLOC_END = 0xfffcd000;

// Low bits of a kernel page-table entry (everything below the frame number): what a
// mapping may do and how it is cached.
using pgprot_t = u32;

// Area flags.
constexpr unsigned long VMALLOC_FLAG_IOREMAP = 0x1;		// a device-memory mapping
constexpr unsigned long VMALLOC_FLAG_ALLOC = 0x2;		// made by the vmalloc family
constexpr unsigned long VMALLOC_FLAG_MAP = 0x4;		// made by vmap
constexpr unsigned long VMALLOC_FLAG_USERMAP = 0x8;		// may be mapped into user space
constexpr unsigned long VMALLOC_FLAG_PAGES_VMALLOCED = 0x10;	// pages array came from vmalloc
constexpr unsigned long VMALLOC_FLAG_UNINITIALISED = 0x20;	// pages not mapped yet

// One reserved kernel virtual area.
struct vmalloc_area {
	vmalloc_area *next;	// areas registered before start-up (none here)
	unsigned long address;	// first address
	unsigned long size;	// bytes, one trailing guard page included until detached
	unsigned long flags;
	page **pages;		// the pages mapped, for vmalloc-family areas
	unsigned int page_count;
	u32 phys_addr;		// for device mappings, filled by their owner
	const void *caller;	// the allocating caller, for diagnostics
};
static_assert(sizeof(void *) != 4 || __builtin_offsetof(vmalloc_area, address) == 4,
	      "ioremap reads the start address as the area record's second word");

// The vmalloc family: a page-granular block, or null. May sleep; never from interrupts.
[[nodiscard]] void *vmalloc(unsigned long size);
[[nodiscard]] void *vmalloc_node(unsigned long size, int node);
[[nodiscard]] void *vzalloc_node(unsigned long size, int node);
[[nodiscard]] void *vmalloc_32(unsigned long size);
// Zeroed and allowed to be mapped into user space.
[[nodiscard]] void *vmalloc_user(unsigned long size);
[[nodiscard]] void *vmalloc_32_user(unsigned long size);
[[nodiscard]] void *__vmalloc(unsigned long size, gfp_t gfp, pgprot_t prot);

// Frees a vmalloc-family block; null is ignored. Any context but an NMI: from an interrupt
// the free is deferred to the next vmalloc-range call.
void vfree(const void *addr);
// Removes a vmap mapping, keeping its pages. Not from interrupt context.
void vunmap(const void *addr);
// vzalloc and kvfree are the library's environment (lib/env.h).

// Maps count caller pages side by side; the address or null. May sleep.
[[nodiscard]] void *vmap(page **pages, unsigned int count, unsigned long flags, pgprot_t prot);
// Short-lived mappings from per-CPU 4 MiB blocks; vm_unmap_ram takes the same count.
[[nodiscard]] void *vm_map_ram(page **pages, unsigned int count, int node, pgprot_t prot);
void vm_unmap_ram(const void *addr, unsigned int count);
// Flushes every lazily unmapped range (and the dirty parts of the vm_map_ram blocks) now.
void vm_unmap_aliases();

// Reserve an area without mapping anything; the record or null. May sleep.
[[nodiscard]] vmalloc_area *vmalloc_area_reserve(unsigned long size, unsigned long flags);
[[nodiscard]] vmalloc_area *__get_vm_area(unsigned long size, unsigned long flags,
					  unsigned long start, unsigned long end);
// Maps pages (one per page of the area, guard page excluded) into area; 0 or -ENOMEM.
[[nodiscard]] int map_vm_area(vmalloc_area *area, pgprot_t prot, page **pages);
// Unmaps and detaches the area that holds addr; the record (the caller frees it with
// kfree) or null.
[[nodiscard]] vmalloc_area *vmalloc_area_detach(const void *addr);
// Detaches and frees the area.
void free_vm_area(vmalloc_area *area);
// Reserves a device-mapping area with all of its page tables made; when ptes is given it
// receives the address of each page's entry. The area or null.
[[nodiscard]] vmalloc_area *alloc_vm_area(unsigned long size, u32 **ptes);

// Gives the kernel directory slot a zeroed page table when it has none; 0 or -ENOMEM.
// May sleep.
[[nodiscard]] int kernel_page_table_alloc(u32 *slot, unsigned long addr);

// Clear the entries of a kernel range; the second also flushes cache and TLB.
void unmap_kernel_range_noflush(unsigned long addr, unsigned long size);
void unmap_kernel_range(unsigned long addr, unsigned long size);

// Maps the pages of a VMALLOC_FLAG_USERMAP area from kernel_address on into user_area at
// user_address, size bytes taken up to whole pages; the user area becomes do-not-expand
// and do-not-dump. 0, -EINVAL (unaligned addresses, no such area, a range past its mapped
// pages) or the error of vm_insert_page (-EFAULT past the user area's end). The caller
// holds the user space's mmap_sem for writing.
[[nodiscard]] int remap_vmalloc_range_partial(vm_area_struct *user_area, u32 user_address,
					      void *kernel_address, u32 size);
// The whole user area from kernel_address plus page_offset pages on.
[[nodiscard]] int remap_vmalloc_range(vm_area_struct *user_area, void *kernel_address,
				      u32 page_offset);

// The page mapped at a vmalloc address, or null.
[[nodiscard]] page *vmalloc_to_page(const void *addr);
// Its frame number, for a mapped address (0 for an unmapped one).
[[nodiscard]] unsigned long vmalloc_to_pfn(const void *addr);

// For /proc/meminfo: bytes in use (guard pages included) and the largest free gap.
void vmalloc_usage_summary(unsigned long *used, unsigned long *largest_chunk);
// Nothing to do: every address space reads the one kernel page directory.
void vmalloc_mappings_sync();

// Memory-management start-up.
void vmalloc_boot_setup();

} // namespace kernel
