// Fixed-width types. Everything the kernel defines lives in namespace kernel, so that its
// library (which keeps the classic names: strlen, vsnprintf, ...) can also be built into host
// tests beside the host's C library.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kernel {

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using s8 = int8_t;
using s16 = int16_t;
using s32 = int32_t;
using s64 = int64_t;

using size_t = ::size_t;
using ssize_t = ptrdiff_t;
using uintptr_t = ::uintptr_t;

// The board is 32-bit; host builds of the library keep the kernel's widths.
static_assert(sizeof(u32) == 4 && sizeof(u64) == 8);

} // namespace kernel
