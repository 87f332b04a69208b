// The address-limit test of every user copy, in line for the copy routines of this folder.
//
// thread_info's address limit is a mask: an address is allowed when it has none of the
// limit's bits. User tasks have 0x80000000 (only useg), kernel threads 0 (everything).
#pragma once

#include <asm/thread_info.h>

namespace kernel {

// The limit is read through gp, without a call.
[[gnu::always_inline]] inline bool
user_range_allowed(uintptr_t address, size_t size)
{
	const u32 limit = gp_thread_info()->addr_limit;
	return ((address | (address + size) | size) & limit) == 0;
}

} // namespace kernel
