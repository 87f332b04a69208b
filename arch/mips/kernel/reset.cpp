// Restart, halt and power-off: each calls the board's hook when one is installed.
#include <asm/reboot.h>

namespace kernel {

void (*machine_restart_hook)(const char *command);
void (*machine_halt_hook)();
void (*machine_power_off_hook)();

void
arch_restart(const char *command)
{
	if (machine_restart_hook)
		machine_restart_hook(command);
}

void
arch_halt()
{
	if (machine_halt_hook)
		machine_halt_hook();
}

void
arch_power_off()
{
	if (machine_power_off_hook)
		machine_power_off_hook();
}

} // namespace kernel
