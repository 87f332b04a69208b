// Page-fault disabling rides on the preemption count: the fault handler refuses to serve a
// fault taken while the count is raised, so the user access fails through its fix-up instead
// of sleeping to bring a page in (a caller may hold that very page locked, or be atomic).
#include <kernel/mm/pagefault.h>
#include <kernel/sched/preempt.h>

namespace kernel {

void
pagefault_disable()
{
	preempt_count_add(1);
}

void
pagefault_enable()
{
	preempt_count_sub(1);
}

} // namespace kernel
