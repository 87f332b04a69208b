// Restart, halt and power-off: the board installs its hooks; without one the call returns.
#pragma once

namespace kernel {

extern void (*machine_restart_hook)(const char *command);
extern void (*machine_halt_hook)();
extern void (*machine_power_off_hook)();

void arch_restart(const char *command);
void arch_halt();
void arch_power_off();

} // namespace kernel
