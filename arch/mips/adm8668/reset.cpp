// Restart through the system registers' software reset, the board's restart handler.
#include <asm/mm/io.h>
#include <asm/reboot.h>
#include <kernel/notifier.h>
#include <kernel/reboot.h>
#include <lib/compiler.h>

#include "adm8668.h"

namespace kernel {

namespace {

int
board_restart(notifier_block *, unsigned long, void *)
{
	iowrite32(1, reinterpret_cast<volatile void *>(adm8668::software_reset));
	return NOTIFY_DONE;
}

// The usual priority of a machine's own reset: a driver that must act first goes above.
notifier_block board_restart_handler = {board_restart, nullptr, 128};

} // namespace

__init void
board_memory_hooks()
{
	(void)register_restart_handler(&board_restart_handler);
}

} // namespace kernel
