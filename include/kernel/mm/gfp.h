// The allocation-flags word every memory allocator takes. GFP_KERNEL itself lives with the
// allocation calls (kernel/slab.h); __GFP_WAIT, __GFP_NOWARN and __GFP_ZERO are the
// library's environment (lib/env.h).
#pragma once

#include <kernel/mm/slab/slab.h>

namespace kernel {

constexpr gfp_t __GFP_HIGHMEM = 0x02;		// with __GFP_MOVABLE: the "Movable" zone may serve
constexpr gfp_t __GFP_DMA32 = 0x04;
constexpr gfp_t __GFP_MOVABLE = 0x08;		// migrate type movable
constexpr gfp_t __GFP_HIGH = 0x20;		// high priority: the watermark is halved
constexpr gfp_t __GFP_IO = 0x40;		// may start I/O
constexpr gfp_t __GFP_FS = 0x80;		// may call into file systems
constexpr gfp_t __GFP_COLD = 0x100;		// cache-cold page: per-CPU list tails
constexpr gfp_t __GFP_REPEAT = 0x400;
constexpr gfp_t __GFP_NOFAIL = 0x800;		// retry for ever
constexpr gfp_t __GFP_NORETRY = 0x1000;
constexpr gfp_t __GFP_MEMALLOC = 0x2000;	// may use the emergency reserves
constexpr gfp_t __GFP_COMP = 0x4000;		// make a compound block
constexpr gfp_t __GFP_NOMEMALLOC = 0x10000;	// must not use the emergency reserves
constexpr gfp_t __GFP_HARDWALL = 0x20000;
constexpr gfp_t __GFP_THISNODE = 0x40000;	// never calls the OOM killer
constexpr gfp_t __GFP_RECLAIMABLE = 0x80000;	// migrate type reclaimable
constexpr gfp_t __GFP_NO_KSWAPD = 0x400000;	// do not wake the reclaim thread
constexpr gfp_t __GFP_WRITE = 0x1000000;	// the page will be written: dirty limits apply

constexpr gfp_t GFP_NOWAIT = 0;
constexpr gfp_t GFP_ATOMIC = __GFP_HIGH;
constexpr gfp_t GFP_NOIO = __GFP_WAIT;
constexpr gfp_t GFP_NOFS = __GFP_WAIT | __GFP_IO;
static_assert((__GFP_WAIT | __GFP_IO | __GFP_FS) == GFP_KERNEL);
constexpr gfp_t GFP_USER = GFP_KERNEL | __GFP_HARDWALL;
constexpr gfp_t GFP_HIGHUSER_MOVABLE = GFP_USER | __GFP_HIGHMEM | __GFP_MOVABLE;

// The highest zone a request may use: "Movable" (1) only with both __GFP_HIGHMEM and
// __GFP_MOVABLE, "Normal" (0) otherwise.
constexpr int
gfp_zone(gfp_t flags)
{
	constexpr gfp_t both = __GFP_HIGHMEM | __GFP_MOVABLE;
	return (flags & both) == both ? 1 : 0;
}

} // namespace kernel
