// Powering off from contexts that cannot do it themselves: the SysRq 'o' key, handled in
// interrupt context, and the orderly power-off, which asks user space to shut the system
// down cleanly by running the power-off command. Both only queue a work item: powering off
// shuts devices down, and starting a program sleeps.
#include <kernel/device/pm_qos.h>
#include <kernel/errno.h>
#include <kernel/module/umh.h>
#include <kernel/printk/printk.h>
#include <kernel/reboot.h>
#include <kernel/sync.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/text/cmdline.h>

namespace kernel {

char poweroff_cmd[256] = "/sbin/poweroff";

namespace {

// Once asked to force, a later failure to start the command still powers off.
bool poweroff_force;

void
sysrq_poweroff_work(work_struct *)
{
	kernel_power_off();
}

work_struct poweroff_work = {WORK_STRUCT_NO_POOL, {&poweroff_work.entry, &poweroff_work.entry},
			     sysrq_poweroff_work};

// 0 when the command was started, else an error.
int
poweroff_command_run()
{
	int argc;
	char **argv = argv_split(GFP_KERNEL, poweroff_cmd, &argc);
	if (!argv)
		return -ENOMEM;
	static char home[] = "HOME=/", path[] = "PATH=/sbin:/bin:/usr/sbin:/usr/bin";
	char *envp[] = {home, path, nullptr};
	const int ret = argc ? call_usermodehelper(argv[0], argv, envp, UMH_WAIT_EXEC) : -ENOENT;
	argv_free(argv);
	return ret;
}

void
orderly_poweroff_run(work_struct *)
{
	if (poweroff_command_run() && poweroff_force) {
		printk(KERN_WARNING "reboot: Failed to start orderly shutdown: forcing the issue\n");
		// Nobody in user space can sync now. The emergency sync would be queued behind
		// this very work and might never run, so the file systems are synced here,
		// waiting, before the power goes.
		(void)sys_sync();
		kernel_power_off();
	}
}

work_struct orderly_poweroff_work = {WORK_STRUCT_NO_POOL,
	{&orderly_poweroff_work.entry, &orderly_poweroff_work.entry}, orderly_poweroff_run};

} // namespace

void
sysrq_poweroff_handler(int)
{
	// Before the system queues exist there is no process context to power off from.
	if (system_wq)
		(void)queue_work_on(0, system_wq, &poweroff_work);
}

int
orderly_poweroff(bool force)
{
	if (force)
		poweroff_force = true;
	(void)schedule_work(&orderly_poweroff_work);
	return 0;
}

} // namespace kernel
