// The watchdog devices' ioctl commands (type 'W', MIPS encoding: direction in bits 29-31
// with kernel writes 2, kernel reads 4, both 6; the argument size in bits 16-28) and the
// identity record that the support command returns.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct watchdog_support_info {
	u32 options;		// WDIOF_* capability bits
	u32 firmware_version;
	u8 identity[32];
};
static_assert(sizeof(watchdog_support_info) == 40);

constexpr unsigned WDIOC_GETSUPPORT = 0x40285700;
constexpr unsigned WDIOC_GETSTATUS = 0x40045701;
constexpr unsigned WDIOC_GETBOOTSTATUS = 0x40045702;
constexpr unsigned WDIOC_SETOPTIONS = 0x40045704;
constexpr unsigned WDIOC_KEEPALIVE = 0x40045705;
constexpr unsigned WDIOC_SETTIMEOUT = 0xc0045706;
constexpr unsigned WDIOC_GETTIMEOUT = 0x40045707;
constexpr unsigned WDIOC_GETTIMELEFT = 0x4004570a;

// Options of WDIOC_SETOPTIONS.
constexpr u32 WDIOS_DISABLECARD = 0x1;
constexpr u32 WDIOS_ENABLECARD = 0x2;

// Capability bits of watchdog_support_info::options (the rest are the driver's).
constexpr u32 WDIOF_SETTIMEOUT = 0x80;
constexpr u32 WDIOF_MAGICCLOSE = 0x100;
constexpr u32 WDIOF_KEEPALIVEPING = 0x8000;

constexpr u32 WATCHDOG_MINOR = 130;

} // namespace kernel
