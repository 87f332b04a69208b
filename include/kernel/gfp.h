// The bits of the allocation-flags word that callers outside the allocators test or add.
// GFP_KERNEL itself lives with the allocation calls (kernel/slab.h).
#pragma once

#include <kernel/slab.h>

namespace kernel {

constexpr gfp_t __GFP_WAIT = 0x10;	// the allocation may sleep
constexpr gfp_t __GFP_HIGH = 0x20;	// high priority: may dig deeper into the reserves
constexpr gfp_t __GFP_NOWARN = 0x200;	// no allocation-failure report
constexpr gfp_t __GFP_ZERO = 0x8000;	// the memory comes back zero-filled

constexpr gfp_t GFP_NOWAIT = 0;
constexpr gfp_t GFP_ATOMIC = __GFP_HIGH;

} // namespace kernel
