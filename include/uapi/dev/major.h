// The device numbers user space makes nodes with: the majors of memory devices, terminals,
// pseudo-terminal pairs, the board's serial ports and the flash, and the minors of the
// fixed terminal devices.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr u32 MEM_MAJOR = 1;
constexpr u32 TTYAUX_MAJOR = 5;			// /dev/tty, /dev/console, /dev/ptmx
constexpr u32 PTMX_MINOR = 2;
constexpr u32 MISC_MAJOR = 10;
constexpr u32 MTD_BLOCK_MAJOR = 31;
constexpr u32 MTD_CHAR_MAJOR = 90;
constexpr u32 UNIX98_PTY_MASTER_MAJOR = 128;
constexpr u32 UNIX98_PTY_SLAVE_MAJOR = 136;
constexpr u32 SERIAL_AMBA_MAJOR = 204;		// ttyS0 is its minor SERIAL_AMBA_MINOR
constexpr u32 SERIAL_AMBA_MINOR = 16;

} // namespace kernel
