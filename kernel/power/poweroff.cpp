// The SysRq 'o' key: powers the machine off. The key is handled in interrupt context, and
// powering off shuts devices down and may sleep, so the handler only queues a work item.

#include <kernel/device/pm_qos.h>
#include <kernel/reboot.h>
#include <kernel/work_queue.h>

namespace kernel {

namespace {

void
sysrq_poweroff_work(work_struct *)
{
	kernel_power_off();
}

work_struct poweroff_work = {WORK_STRUCT_NO_POOL, {&poweroff_work.entry, &poweroff_work.entry},
			     sysrq_poweroff_work};

} // namespace

void
sysrq_poweroff_handler(int)
{
	// Before the system queues exist there is no process context to power off from.
	if (system_wq)
		(void)queue_work_on(0, system_wq, &poweroff_work);
}

} // namespace kernel
