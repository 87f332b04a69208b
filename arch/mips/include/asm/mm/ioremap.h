// Device memory mappings. Registers in the low 512 MiB mapped uncached need no mapping at
// all (the uncached segment reaches them); anything else gets a range of the kernel virtual
// area with its own page-table entries. Ordinary RAM is never remapped.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Maps size bytes at physical address phys with the cache attribute given as the bits of
// the entry's cache field (pte_cache_attr(2) for uncached). Null for a size of 0, a range
// that wraps, RAM that is not reserved, or when address space or a page table cannot be
// had. May sleep.
[[nodiscard]] void *__ioremap(u32 phys, u32 size, u32 cache_bits);
// Undoes __ioremap; addresses in the uncached segment need nothing.
void __iounmap(const volatile void *addr);

// Uncached and cached mappings by name.
void *ioremap_nocache(u32 phys, u32 size);
void *ioremap_cachable(u32 phys, u32 size);
inline void *ioremap(u32 phys, u32 size) { return ioremap_nocache(phys, size); }
inline void iounmap(const volatile void *addr) { __iounmap(addr); }

} // namespace kernel
