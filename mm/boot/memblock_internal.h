// What the two halves of memblock share: range arithmetic that never passes the end of the
// 32-bit address space, and the node rules.
#pragma once

#include <kernel/mm/memblock.h>

namespace kernel {

constexpr phys_addr_t ADDRESS_SPACE_END = 0xffffffff;

inline phys_addr_t
region_end(const region_entry *r)
{
	return r->base + r->size;
}

// base + size must not pass the end of the address space.
inline phys_addr_t
size_capped(phys_addr_t base, phys_addr_t size)
{
	return size < ADDRESS_SPACE_END - base ? size : ADDRESS_SPACE_END - base;
}

// Node 1 is the old spelling of "any node" (warned about once).
int node_any_if_deprecated(int node);
// Whether the array still lives in its static table.
bool memblock_array_is_static(const region_array *array);

} // namespace kernel
