// eventfd's creation flags as MIPS user space passes them.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr u32 EFD_SEMAPHORE = 0x1;
constexpr u32 EFD_NONBLOCK = 0x80;	// O_NONBLOCK
constexpr u32 EFD_CLOEXEC = 0x80000;	// O_CLOEXEC

} // namespace kernel
