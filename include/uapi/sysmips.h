// The commands of the MIPS sysmips call.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr u32 MIPS_FLUSH_CACHE = 3;
constexpr u32 MIPS_FIXADE = 7;
constexpr u32 MIPS_ATOMIC_SET = 2001;

} // namespace kernel
