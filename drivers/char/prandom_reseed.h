// The reseeding of the library's pseudo-random generators from the random pool.
#pragma once

namespace kernel {

// Reseeds the generators from the random pool, which calls it once it is ready.
void prandom_reseed_from_pool();
// The reseed timer's work: 32 pool bits mixed in, and the timer re-armed 40 to 79 seconds
// on. The jiffies it is next due at (0 while it is not armed).
void prandom_reseed_timer(unsigned long unused);
[[nodiscard]] unsigned long prandom_reseed_due();

} // namespace kernel
