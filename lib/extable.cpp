// Sorting and searching exception tables.
#include <kernel/extable.h>
#include <lib/sort.h>

namespace kernel {

namespace {

int
compare_insn(const void *a, const void *b)
{
	u32 x = static_cast<const extable_entry *>(a)->insn;
	u32 y = static_cast<const extable_entry *>(b)->insn;
	return x < y ? -1 : x > y;
}

} // namespace

void
extable_sort(extable_entry *first, extable_entry *end)
{
	sort(first, size_t(end - first), sizeof *first, compare_insn, nullptr);
}

const extable_entry *
extable_search(const extable_entry *first, const extable_entry *last, unsigned long addr)
{
	// Indices, so that narrowing below the first entry never forms a pointer before it.
	ptrdiff_t low = 0, high = last - first;
	while (low <= high) {
		ptrdiff_t mid = low + (high - low) / 2;
		if (first[mid].insn == addr)
			return &first[mid];
		if (first[mid].insn < addr)
			low = mid + 1;
		else
			high = mid - 1;
	}
	return nullptr;
}

} // namespace kernel
