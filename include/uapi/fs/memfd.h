// Memory files as user space names them: memfd_create's flags, and the fcntl commands and
// bits of file seals.
#pragma once

#include <kernel/types.h>

namespace kernel {

// memfd_create flags.
constexpr u32 MFD_CLOEXEC = 0x1;
constexpr u32 MFD_ALLOW_SEALING = 0x2;

// fcntl commands and the seal bits they take and give.
constexpr unsigned F_ADD_SEALS = 1033;
constexpr unsigned F_GET_SEALS = 1034;
constexpr u32 F_SEAL_SEAL = 0x1;	// no more seals
constexpr u32 F_SEAL_SHRINK = 0x2;
constexpr u32 F_SEAL_GROW = 0x4;
constexpr u32 F_SEAL_WRITE = 0x8;

} // namespace kernel
