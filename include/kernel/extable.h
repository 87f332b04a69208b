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
const extable_entry *extable_search(const extable_entry *first, const extable_entry *last,
				    unsigned long addr);

} // namespace kernel
