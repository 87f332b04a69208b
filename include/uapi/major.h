// The device numbers of the character devices user space opens by number: the majors of the
// terminals, the pseudo-terminal pairs and the board's serial ports.
#pragma once

namespace kernel {

constexpr int TTYAUX_MAJOR = 5;			// /dev/tty, /dev/console, /dev/ptmx
constexpr int PTMX_MINOR = 2;
constexpr int UNIX98_PTY_MASTER_MAJOR = 128;
constexpr int UNIX98_PTY_SLAVE_MAJOR = 136;
constexpr int SERIAL_AMBA_MAJOR = 204;		// ttyS0 is its minor SERIAL_AMBA_MINOR
constexpr int SERIAL_AMBA_MINOR = 16;

} // namespace kernel
