// The cost of kernel-log output on the serial console: the "ttyS" console's polled write,
// per byte. The UART sends at the programmed rate, so the figure is mostly the wait for
// room in the transmit FIFO.
#include <kernel/kbench.h>
#include <kernel/printk/console.h>

#include "pl010.h"

namespace kernel {

namespace {

// NULs show nothing on the host's terminal.
const char quiet[256] = {};

KBENCH(serial_console_write_per_byte, "byte")
{
	pl010_line *uap = pl010_line_of(0);
	if (!uap || !uap->line.cons)
		return 0;
	console *co = uap->line.cons;
	kbench_setup_done();
	co->write(co, quiet, sizeof quiet);
	kbench_teardown_begins();
	return sizeof quiet;
}

} // namespace

} // namespace kernel
