// Kernel time values: signed 64-bit nanoseconds, and the monotonic clock.
#pragma once

#include <kernel/types.h>

namespace kernel {

using ktime_t = s64;

// The largest time value: "never" for expiries.
constexpr ktime_t KTIME_MAX = 0x7fffffffffffffffLL;

// The monotonic clock; owned by timekeeping.
ktime_t ktime_get();

} // namespace kernel
