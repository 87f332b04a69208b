// The kernel's own exception table, "__ex_table": every instruction that may fault on
// purpose (user-memory accesses, protected cache operations, the fault-safe reads of the
// exception handlers) paired with the code to resume at. The linker gathers the entries
// unsorted, so start-up sorts them once before the first search; loaded modules' tables
// are sorted and searched the same way.
#include <kernel/extable.h>
#include <kernel/module/module.h>
#include <kernel/printk/printk.h>
#include <lib/sort.h>

extern "C" kernel::extable_entry __start___ex_table[], __stop___ex_table[];

namespace kernel {

namespace {

// The image is linked without a sorting pass.
bool extable_needs_sort = true;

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

void
extable_sort_init()
{
	if (!extable_needs_sort)
		return;
	printk(KERN_NOTICE "Sorting __ex_table...\n");
	extable_sort(__start___ex_table, __stop___ex_table);
	extable_needs_sort = false;
}

const extable_entry *
extable_search_all(unsigned long addr)
{
	if (extable_needs_sort)
		extable_sort_init();
	if (const extable_entry *e = extable_search(__start___ex_table, __stop___ex_table - 1, addr))
		return e;
	return module_extable_search(addr);
}

} // namespace kernel
