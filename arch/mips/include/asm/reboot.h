// Restart, halt and power-off: a restart runs the restart handlers (the board registers
// its reset there); halt and power-off call the board's hook. Without one the call returns.
#pragma once

namespace kernel {

extern void (*machine_halt_hook)();
extern void (*machine_power_off_hook)();

void arch_restart(const char *command);
void arch_halt();
void arch_power_off();

} // namespace kernel
