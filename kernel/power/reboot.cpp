// Restart, halt and power-off, and reboot(2). Each orderly sequence tells the reboot
// notifiers first, records the system state, logs its line and calls the board's
// operation; a board without the operation leaves the processor waiting with interrupts
// off. A restart goes through the restart-handler chain, where the board and any driver
// that can reset the machine sit by priority. reboot_mutex serialises the system call's
// commands.
#include <asm/reboot.h>
#include <kernel/cred/capability.h>
#include <kernel/device/device.h>
#include <kernel/device/syscore_ops.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/module/umh.h>
#include <kernel/notifier.h>
#include <kernel/printk/kmsg_dump.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/reboot.h>
#include <kernel/sched/exit.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/capability.h>
#include <uapi/reboot.h>
#include <lib/compiler.h>

namespace kernel {

// The system call checks its caller and arguments, then either sets the flag below or enters a
// restart, halt or power-off. Those three share shutdown_prepare and end in processor_stop, so
// they do not return to their callers. emergency_restart goes straight to the dumpers and the
// board, leaving out the notifiers and the device shutdown.
int ctrl_alt_del_restarts = 1;

namespace {

// Reboot notifiers receive these as their action argument, so the numbers are part of what they
// rely on.
constexpr unsigned long reboot_action_restart = 1, reboot_action_halt = 2,
			reboot_action_power_off = 3;

blocking_notifier_head reboot_notifier_chain = BLOCKING_NOTIFIER_INIT(reboot_notifier_chain);
mutex reboot_mutex = MUTEX_INITIALIZER(reboot_mutex);
atomic_notifier_head restart_handler_chain = ATOMIC_NOTIFIER_INIT(restart_handler_chain);

// The notifiers run before the devices are shut down, so they can still use them, and before
// system_state changes. They get the command as data, which is null for halt, power-off and a
// plain restart.
void
shutdown_prepare(unsigned long action, int state, const char *command)
{
	(void)blocking_notifier_call_chain(&reboot_notifier_chain, action,
					   const_cast<char *>(command));
	system_state = state;
	usermodehelper_set_depth(1);
	device_shutdown_all();
	syscore_shutdown_all();
}

[[noreturn]] void
processor_stop()
{
	local_irq_disable();
	// The wait instruction can end, so the loop goes back into it.
	for (;;)
		__asm__ volatile("wait");
}

} // namespace

void
kernel_restart_prepare(const char *command)
{
	shutdown_prepare(reboot_action_restart, SYSTEM_RESTART, command);
}

void
kernel_restart(const char *command)
{
	kernel_restart_prepare(command);
	if (command)
		printk(KERN_EMERG "reboot: Restarting system with command '%s'\n", command);
	else
		printk(KERN_EMERG "reboot: Restarting system\n");
	// The dumpers run after the closing line is logged, so it is there for them, and before the
	// board operation, which may not come back.
	kmsg_dumpers_run(KMSG_DUMP_RESTART);
	arch_restart(command);
	processor_stop();
}

void
kernel_halt()
{
	shutdown_prepare(reboot_action_halt, SYSTEM_HALT, nullptr);
	printk(KERN_EMERG "reboot: System halted\n");
	kmsg_dumpers_run(KMSG_DUMP_HALT);
	arch_halt();
	processor_stop();
}

void
kernel_power_off()
{
	shutdown_prepare(reboot_action_power_off, SYSTEM_POWER_OFF, nullptr);
	printk(KERN_EMERG "reboot: Power down\n");
	kmsg_dumpers_run(KMSG_DUMP_POWEROFF);
	arch_power_off();
	processor_stop();
}

// Unlike kernel_restart, this returns if the board's restart does.
void
emergency_restart()
{
	kmsg_dumpers_run(KMSG_DUMP_EMERG);
	arch_restart(nullptr);
}

__init int
register_restart_handler(notifier_block *nb)
{
	return atomic_notifier_chain_register(&restart_handler_chain, nb);
}

int
unregister_restart_handler(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&restart_handler_chain, nb);
}

// The chain is atomic, so handlers must not sleep. They get reboot_mode as the action and the
// command, possibly null, as data. If none resets the machine, control returns to the caller.
void
do_kernel_restart(const char *command)
{
	(void)atomic_notifier_call_chain(&restart_handler_chain, reboot_mode,
					 const_cast<char *>(command));
}

int
register_reboot_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_register(&reboot_notifier_chain, nb);
}

int
unregister_reboot_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&reboot_notifier_chain, nb);
}

long
reboot_sys_call(u32 magic1, u32 magic2, u32 command, user_ptr<const char> argument)
{
	// Tested first, so a caller without the right gets -EPERM whatever the other arguments are.
	if (!capable(CAP_SYS_BOOT))
		return -EPERM;
	if (magic1 != REBOOT_MAGIC1 ||
	    (magic2 != REBOOT_MAGIC2 && magic2 != REBOOT_MAGIC2A && magic2 != REBOOT_MAGIC2B &&
	     magic2 != REBOOT_MAGIC2C))
		return -EINVAL;
	// A board that cannot cut the power halts instead; the swap comes before the switch so that
	// the halt case handles it.
	if (command == REBOOT_CMD_POWER_OFF && !machine_power_off_hook)
		command = REBOOT_CMD_HALT;

	mutex_lock(&reboot_mutex);
	long ret = 0;
	switch (command) {
	case REBOOT_CMD_RESTART:
		// No break is needed here or after the halt and power-off calls, as they end in
		// processor_stop. The mutex then stays held.
		kernel_restart(nullptr);
	case REBOOT_CMD_CAD_ON:
		ctrl_alt_del_restarts = 1;
		break;
	case REBOOT_CMD_CAD_OFF:
		ctrl_alt_del_restarts = 0;
		break;
	case REBOOT_CMD_HALT:
		kernel_halt();
	case REBOOT_CMD_POWER_OFF:
		kernel_power_off();
	case REBOOT_CMD_RESTART2: {
		char text[256];
		// At most 255 bytes are copied, so text[n] stays inside the array even when a longer
		// command is cut off.
		const long n = strncpy_from_user(text, argument, sizeof(text) - 1);
		if (n < 0) {
			ret = -EFAULT;
			break;
		}
		text[n] = '\0';
		kernel_restart(text);
	}
	default:
		ret = -EINVAL;
		break;
	}
	mutex_unlock(&reboot_mutex);
	return ret;
}

} // namespace kernel
