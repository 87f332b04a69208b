// The kernel's own exception table, "__ex_table": every instruction that may fault on
// purpose (user-memory accesses, protected cache operations, the fault-safe reads of the
// exception handlers) paired with the code to resume at. The linker gathers the entries
// unsorted, so start-up sorts them once before the first search.
#include <kernel/extable.h>
#include <kernel/module/module.h>
#include <kernel/printk/printk.h>

extern "C" kernel::extable_entry __start___ex_table[], __stop___ex_table[];

namespace kernel {

namespace {

// The image is linked without a sorting pass.
bool extable_needs_sort = true;

} // namespace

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
