// The CPU masks. This board has one CPU; the masks still say which CPUs start-up brought up.
#include <kernel/cpumask.h>
#include <kernel/irq/irqflags.h>

namespace kernel {

unsigned long cpu_possible_bits;
unsigned long cpu_present_bits;
unsigned long cpu_online_bits;
unsigned long cpu_active_bits;

namespace {

void
mask_set(unsigned long *mask, unsigned cpu, bool flag)
{
	irq_guard irqs;
	if (flag)
		*mask |= 1ul << cpu;
	else
		*mask &= ~(1ul << cpu);
}

} // namespace

void
cpu_mask_set_possible(unsigned cpu, bool flag)
{
	mask_set(&cpu_possible_bits, cpu, flag);
}

void
cpu_mask_set_present(unsigned cpu, bool flag)
{
	mask_set(&cpu_present_bits, cpu, flag);
}

void
cpu_mask_set_active(unsigned cpu, bool flag)
{
	mask_set(&cpu_active_bits, cpu, flag);
}

void
cpu_mask_set_online(unsigned cpu, bool flag)
{
	mask_set(&cpu_online_bits, cpu, flag);
	if (flag)
		mask_set(&cpu_active_bits, cpu, true);
}

} // namespace kernel
