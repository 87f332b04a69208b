// Large allocations that need not be physically contiguous, for tables that outgrow what
// kmalloc can give in one piece.
#pragma once

#include <kernel/types.h>

namespace kernel {

// size zero-filled bytes, virtually contiguous, or null. May sleep.
[[nodiscard]] void *vzalloc(size_t size);
// Frees a block from kmalloc or vzalloc, whichever it came from; null is ignored.
void kvfree(const void *p);

} // namespace kernel
