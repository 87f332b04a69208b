// The interrupt-flag routines out of line, for the code compiled for size
// (asm/irqflags.h): each is its sequence and a return.
#include <asm/irqflags.h>

namespace kernel {

void
irq_disable_call()
{
	irq_disable_sequence();
}

void
irq_enable_call()
{
	irq_enable_sequence();
}

u32
irq_save_call()
{
	return irq_save_sequence();
}

void
irq_restore_call(u32 flags)
{
	irq_restore_sequence(flags);
}

} // namespace kernel
