// The cost of logging one formatted message that the consoles do not show (debug level).
#include <kernel/kbench.h>
#include <kernel/printk/printk.h>

namespace kernel {

namespace {

constexpr u32 messages = 1000;

KBENCH(printk_debug_message, "message")
{
	for (u32 i = 0; i < messages; i++)
		printk(KERN_DEBUG "bench message %u of %u: %s\n", i, messages, "text");
	return messages;
}

} // namespace

} // namespace kernel
