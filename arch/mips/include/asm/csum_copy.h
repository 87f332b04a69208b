// The checksumming word copy of a driver's receive path (arch/mips/lib/csum_partial.S).
#pragma once

#include <kernel/types.h>

namespace kernel {

extern "C" {
// Copies `words` whole words to dst, which is word-aligned, from src, which may be at any
// address, and returns their 32-bit one's-complement sum, not folded. Nothing may fault.
[[nodiscard]] u32 csum_copy_words_to_aligned(void *dst, const void *src, unsigned words);
}

} // namespace kernel
