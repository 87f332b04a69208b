// The board's stop and the restart: the test sees the stop as an exception; nothing is
// left to restart, so a restart ends the test process.
#include "host_doubles.h"

#include <cstdlib>

#include <kernel/printk/panic.h>
#include <kernel/reboot.h>

namespace kernel {

void
board_panic_stop(int status)
{
	throw host_double::board_stopped{status};
}

void
emergency_restart()
{
	std::abort();
}

} // namespace kernel
