// dump_stack: where the running code came from, for reports that go on afterwards (warnings,
// allocation failures). The header is the log's; the stack words and the call trace are the
// architecture's, the same walk that the oops report prints.
#include <asm/traps.h>
#include <kernel/printk/printk.h>

namespace kernel {

void
dump_stack()
{
	dump_stack_print_header(KERN_DEFAULT);
	stack_show_for_task(nullptr, 0);
}

} // namespace kernel
