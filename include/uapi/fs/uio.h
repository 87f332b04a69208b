// The I/O vector entry of readv, writev, preadv, pwritev and vmsplice, and the most entries
// one call takes.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct user_iovec {
	u32 base;
	u32 len;
};
static_assert(sizeof(user_iovec) == 8);

constexpr unsigned UIO_MAXIOV = 1024;

} // namespace kernel
