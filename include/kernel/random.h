// Random bytes from the non-blocking entropy pool.
#pragma once

#include <kernel/types.h>

namespace kernel {

void get_random_bytes(void *buf, size_t count);

} // namespace kernel
