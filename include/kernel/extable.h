// Exception tables: each entry pairs an instruction that may fault on user memory with the
// fix-up code to resume at. A table is searched only once it is sorted.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct extable_entry {
	u32 insn;
	u32 fixup;
};
static_assert(sizeof(extable_entry) == 8);

// Sorts by instruction address.
void extable_sort(extable_entry *first, extable_entry *end);
// The entry for addr between first and last (inclusive; last < first is empty), or null.
[[nodiscard]] const extable_entry *extable_search(const extable_entry *first,
						  const extable_entry *last, unsigned long addr);

// Start-up: sorts the kernel's own table ("__ex_table") unless it is sorted already.
void extable_sort_init();
// The entry of the kernel's table (or a loaded module's) for an instruction address, or
// null. Callable from exception handlers.
[[nodiscard]] const extable_entry *extable_search_all(unsigned long addr);

} // namespace kernel
