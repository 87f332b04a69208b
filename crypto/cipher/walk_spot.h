// Placement inside the walks' bounce buffers, shared by the synchronous and the
// asynchronous walk.
#pragma once

#include <kernel/mm/page.h>
#include <kernel/types.h>

namespace kernel {

inline u8 *
walk_align(u8 *p, unsigned int alignmask)
{
	uintptr_t addr = reinterpret_cast<uintptr_t>(p);
	return reinterpret_cast<u8 *>((addr + alignmask) & ~uintptr_t(alignmask));
}

inline unsigned int
walk_align_len(unsigned int len, unsigned int alignmask)
{
	return (len + alignmask) & ~alignmask;
}

// The first place at or after start where len bytes do not cross a page: a block in a
// bounce buffer must be reachable through one page's mapping.
inline u8 *
walk_spot(u8 *start, unsigned int len)
{
	uintptr_t first = reinterpret_cast<uintptr_t>(start);
	uintptr_t last_page = (first + len - 1) & ~uintptr_t(PAGE_SIZE - 1);
	return reinterpret_cast<u8 *>(first > last_page ? first : last_page);
}

// A buffer for blocks of one step plus the relocated IV: room for two block spots, the IV
// spot and the skip of one spot over a page boundary. The alignment slack is the whole mask
// because allocations promise no more than the allocator's minimum alignment.
inline unsigned int
walk_iv_buffer_size(unsigned int aligned_bs, unsigned int ivsize, unsigned int alignmask)
{
	return aligned_bs * 2 + ivsize + (aligned_bs > ivsize ? aligned_bs : ivsize) + alignmask;
}

// A buffer for the two block spots of a slow step.
inline unsigned int
walk_slow_buffer_size(unsigned int aligned_bs, unsigned int alignmask)
{
	return aligned_bs * 3 + alignmask;
}

// Past the two block spots of a slow step, where a relocated IV goes.
inline u8 *
walk_iv_spot(u8 *buffer, unsigned int bsize, unsigned int aligned_bs, unsigned int alignmask,
	     unsigned int ivsize)
{
	u8 *p = walk_align(buffer, alignmask);
	p = walk_spot(p, bsize) + aligned_bs;
	p = walk_spot(p, bsize) + aligned_bs;
	return walk_spot(p, ivsize);
}

} // namespace kernel
