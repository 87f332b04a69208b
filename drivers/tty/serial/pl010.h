// The PL010 driver's line record and the pieces its self-test drives directly.
#pragma once

#include <kernel/tty/serial_core.h>

namespace kernel {

struct amba_device;
struct amba_pl010_data;
struct clk;

struct pl010_line {
	uart_line line;
	clk *clock;
	amba_device *dev;
	amba_pl010_data *data;
	unsigned old_status;	// flag-register bits 0-2 at the last modem-status pass
};

// The line bound to slot index, or null.
pl010_line *pl010_line_of(unsigned index);
// One receive pass (up to 256 characters) into the line's flip buffer, without the push;
// line lock held.
void pl010_rx_chars(pl010_line *uap);
void pl010_op_set_termios(uart_line *line, termios *new_termios, const termios *old);

} // namespace kernel
