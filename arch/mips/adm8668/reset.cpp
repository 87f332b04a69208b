// Restart through the system registers' software reset.
#include <asm/io.h>
#include <asm/reboot.h>

#include "adm8668.h"

namespace kernel {

void
board_restart(const char *)
{
	iowrite32(1, reinterpret_cast<volatile void *>(adm8668::software_reset));
}

void
board_memory_hooks()
{
	machine_restart_hook = board_restart;
}

} // namespace kernel
