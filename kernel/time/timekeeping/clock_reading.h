// The arithmetic of a counter reading, for the timekeeping tests: what publishing derives
// from a reading and the nanoseconds a reader computes from it.
#pragma once

#include <kernel/time/timekeeping.h>
#include <kernel/types.h>

namespace kernel {

// Derives the readers' fields (wall_ns, narrow, wall_frac_shifted) from the stored ones.
void clock_reading_derive(clock_reading *cr);
// Wall nanoseconds past the last whole second: (counts since * adj_mult + wall_ns_shifted)
// >> shift, with the counts read from cr's clock.
[[nodiscard]] u64 clock_reading_wall_ns(const clock_reading &cr);

} // namespace kernel
