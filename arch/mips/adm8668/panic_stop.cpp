// The board's stop after a panic: a software reset whose bits 8-15 carry the status. A real
// board resets; the emulated board ends its run with that exit status.
#include <asm/mm/io.h>
#include <kernel/printk/panic.h>

#include "adm8668.h"

namespace kernel {

void
board_panic_stop(int status)
{
	iowrite32(1u | (static_cast<u32>(status & 0xff) << 8),
		reinterpret_cast<volatile void *>(adm8668::software_reset));
}

} // namespace kernel
