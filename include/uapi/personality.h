// Personality numbers: the execution domain in the low byte, behaviour bits above it.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr u32 PER_LINUX = 0;
constexpr u32 PER_MASK = 0xff;
constexpr u32 UNAME26 = 0x0020000;		// uname reports a 2.6 release
constexpr u32 ADDR_NO_RANDOMIZE = 0x0040000;
constexpr u32 MMAP_PAGE_ZERO = 0x0100000;
constexpr u32 ADDR_COMPAT_LAYOUT = 0x0200000;
constexpr u32 READ_IMPLIES_EXEC = 0x0400000;
constexpr u32 ADDR_LIMIT_3GB = 0x8000000;
// Bits cleared when a program gains privileges.
constexpr u32 PER_CLEAR_ON_SETID = 0x0740000;

} // namespace kernel
