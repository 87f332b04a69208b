// The options of the wait family and waitid's id kinds as user space passes them.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Options.
constexpr u32 WNOHANG = 0x1;
constexpr u32 WUNTRACED = 0x2;
constexpr u32 WSTOPPED = WUNTRACED;
constexpr u32 WEXITED = 0x4;
constexpr u32 WCONTINUED = 0x8;
constexpr u32 WNOWAIT = 0x01000000;
constexpr u32 __WNOTHREAD = 0x20000000;
constexpr u32 __WALL = 0x40000000;
constexpr u32 __WCLONE = 0x80000000;

// waitid's id kinds.
constexpr int P_ALL = 0;
constexpr int P_PID = 1;
constexpr int P_PGID = 2;

} // namespace kernel
