// Kernel time values: signed 64-bit nanoseconds, and the monotonic clock.
#pragma once

#include <kernel/types.h>
#include <lib/env.h>

namespace kernel {

// ktime_t and KTIME_MAX are the library's environment (lib/env.h).

// The monotonic clock; owned by timekeeping.
ktime_t ktime_get();

} // namespace kernel
