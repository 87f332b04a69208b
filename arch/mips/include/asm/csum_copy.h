// The checksumming frame copy of a driver's receive path (arch/mips/lib/csum_partial.S).
#pragma once

#include <kernel/types.h>

namespace kernel {

extern "C" {
// Copies a frame of length bytes (length > 14) to dst, which lies two bytes past a word
// boundary, from src, which may be at any address, and returns the 32-bit one's-complement
// sum, not folded, of the bytes past the 14-byte link header. Whole words move from the
// boundary before dst and from as far before src: the two bytes before dst and up to three
// past its end take the source's neighbours, which must be readable. Nothing may fault.
[[nodiscard]] u32 csum_copy_frame_shifted(void *dst, const void *src, unsigned length);
}

} // namespace kernel
