// The serial line-information record of requests 0x5484 (get) and 0x5485 (set), and the
// serial request numbers.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct serial_line_info {
	s32 type;
	s32 line;
	u32 port;
	s32 irq;
	s32 flags;
	s32 xmit_fifo_size;
	s32 custom_divisor;
	s32 baud_base;
	u16 close_delay;	// hundredths of a second
	u8 io_type;
	u8 reserved_char;
	s32 hub6;
	u16 closing_wait;	// hundredths of a second; 65535: do not wait
	u16 closing_wait2;
	u32 iomem_base;
	u16 iomem_reg_shift;
	u32 port_high;
	u32 iomap_base;
};
static_assert(sizeof(serial_line_info) == 60);
static_assert(__builtin_offsetof(serial_line_info, close_delay) == 32);
static_assert(__builtin_offsetof(serial_line_info, hub6) == 36);
static_assert(__builtin_offsetof(serial_line_info, iomem_base) == 44);
static_assert(__builtin_offsetof(serial_line_info, port_high) == 52);

constexpr unsigned TIOCGSERIAL = 0x5484;
constexpr unsigned TIOCSSERIAL = 0x5485;
constexpr unsigned TIOCSERCONFIG = 0x5488;
constexpr unsigned TIOCSERGWILD = 0x5489;
constexpr unsigned TIOCSERSWILD = 0x548a;
constexpr unsigned TIOCSERGETLSR = 0x548e;
constexpr unsigned TIOCMIWAIT = 0x5491;
constexpr unsigned TIOCSER_TEMT = 0x1;

} // namespace kernel
