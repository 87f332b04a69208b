// reboot(2) as user space calls it: the two magic numbers that guard it and its commands.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr u32 REBOOT_MAGIC1 = 0xfee1dead;
// Any one of these is accepted as the second argument.
constexpr u32 REBOOT_MAGIC2 = 0x28121969;
constexpr u32 REBOOT_MAGIC2A = 0x05121996;
constexpr u32 REBOOT_MAGIC2B = 0x16041998;
constexpr u32 REBOOT_MAGIC2C = 0x20112000;

constexpr u32 REBOOT_CMD_RESTART = 0x01234567;
constexpr u32 REBOOT_CMD_HALT = 0xcdef0123;
constexpr u32 REBOOT_CMD_CAD_ON = 0x89abcdef;
constexpr u32 REBOOT_CMD_CAD_OFF = 0x00000000;
constexpr u32 REBOOT_CMD_POWER_OFF = 0x4321fedc;
constexpr u32 REBOOT_CMD_RESTART2 = 0xa1b2c3d4;

} // namespace kernel
