// Cross-calls on the one processor: each runs the function here and now with interrupts
// disabled, so it has completed when the call returns whatever the wait argument says.
#include <kernel/irq/irqflags.h>
#include <kernel/printk/bug.h>
#include <kernel/smp.h>

namespace kernel {

namespace {

void
call_irqs_off(smp_call_func_t func, void *info)
{
	irq_guard guard;
	func(info);
}

} // namespace

int
smp_call_function_single(int cpu, smp_call_func_t func, void *info, int)
{
	if (cpu != 0)
		warn_slowpath_null("kernel/up", 14);
	call_irqs_off(func, info);
	return 0;
}

int
smp_call_function_single_async(int, cross_call_record *record)
{
	call_irqs_off(record->func, record->info);
	return 0;
}

int
on_each_cpu(smp_call_func_t func, void *info, int)
{
	call_irqs_off(func, info);
	return 0;
}

void
on_each_cpu_mask(const unsigned long *mask, smp_call_func_t func, void *info, bool)
{
	if (*mask & 1)
		call_irqs_off(func, info);
}

void
on_each_cpu_cond(bool (*cond)(int cpu, void *info), smp_call_func_t func, void *info, bool,
		 gfp_t)
{
	if (cond(0, info))
		call_irqs_off(func, info);
}

} // namespace kernel
