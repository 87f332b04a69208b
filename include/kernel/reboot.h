// Restarting, halting and powering off the machine, and reboot(2).
#pragma once

#include <kernel/types.h>
#include <kernel/user_ptr.h>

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

// The ctrl-alt-del switch: 1 restarts at once, 0 signals process 1.
extern int ctrl_alt_del_restarts;

[[nodiscard]] long reboot_sys_call(u32 magic1, u32 magic2, u32 command,
				   user_ptr<const char> argument);

} // namespace kernel
