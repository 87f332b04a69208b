// Bit reversal through a table of the 256 reversed bytes.
#pragma once

#include <lib/types.h>

namespace kernel {

extern const u8 byte_rev_table[256];

inline u8 bitrev8(u8 x) { return byte_rev_table[x]; }

[[nodiscard]] u16 bitrev16(u16 x);
[[nodiscard]] u32 bitrev32(u32 x);

} // namespace kernel
