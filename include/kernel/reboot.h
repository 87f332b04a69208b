// Restarting, halting and powering off the machine, and reboot(2).
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct notifier_block;

// Restarts the machine at once, without shutting devices down.
void emergency_restart();

// The orderly sequences: the reboot notifiers (action 1 restart with the command as data,
// 2 halt, 3 power off), the system state, the log line, then the board's operation. They
// do not return. May sleep.
[[noreturn]] void kernel_restart(const char *command);
[[noreturn]] void kernel_halt();
[[noreturn]] void kernel_power_off();
// The first step of a restart, for callers that restart by other means.
void kernel_restart_prepare(const char *command);

[[nodiscard]] int register_reboot_notifier(notifier_block *nb);
[[nodiscard]] int unregister_reboot_notifier(notifier_block *nb);

// The restart handlers: whoever can reset the machine (the board, a watchdog) registers
// here; a restart calls them by priority (128 for the usual reset, higher to go before it)
// with the reboot mode as action and the command text (or null) as data. A handler that
// cannot restart returns and lets the next one try. Register in any context; unregistering
// sleeps.
[[nodiscard]] int register_restart_handler(notifier_block *nb);
[[nodiscard]] int unregister_restart_handler(notifier_block *nb);
// Calls the restart handlers; returns only when none of them restarted the machine. Any
// context.
void do_kernel_restart(const char *command);

// Starts the power-off command (sysctl "poweroff_cmd", "/sbin/poweroff") from the system
// work queue; when it cannot be started and force was ever true, syncs and powers off
// at once. Returns 0. Any context once the work queues exist.
int orderly_poweroff(bool force);
// The power-off command line, 256 bytes.
extern char poweroff_cmd[256];

// The ctrl-alt-del switch: 1 restarts at once, 0 signals process 1.
extern int ctrl_alt_del_restarts;

[[nodiscard]] long reboot_sys_call(u32 magic1, u32 magic2, u32 command,
				   user_ptr<const char> argument);

} // namespace kernel
