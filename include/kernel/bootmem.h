// Boot-time memory, handed out before the page allocator runs.
#pragma once

#include <kernel/types.h>

namespace kernel {

// size bytes aligned to align, at or above goal when possible; null when none is left.
void *bootmem_alloc_try(size_t size, size_t align, uintptr_t goal);

} // namespace kernel
