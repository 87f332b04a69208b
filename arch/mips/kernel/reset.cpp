// Restart, halt and power-off. A restart asks the restart handlers, where the board put its
// reset; halt and power-off call the board's hook when one is installed.
#include <asm/reboot.h>
#include <kernel/reboot.h>

namespace kernel {

void (*machine_halt_hook)();
void (*machine_power_off_hook)();

void
arch_restart(const char *command)
{
	do_kernel_restart(command);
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
