// The tick counter: HZ ticks per second since boot. jiffies_64 starts at 0xffff8ad0 so that
// the 32-bit jiffies (its low word) wraps five minutes after boot; compare ticks with
// time_after. Only the tick advances it.
#pragma once

#include <kernel/types.h>
#include <lib/env.h>

namespace kernel {

// HZ, jiffies and the time_after family are the library's environment (lib/env.h).
constexpr u64 INITIAL_JIFFIES = 0xffff8ad0;

extern u64 jiffies_64;

// jiffies_64, read consistently on a 32-bit processor. Any context.
u64 get_jiffies_64();
// Advances jiffies_64 and samples the load average; the caller holds the jiffies guard
// (jiffies_write_begin/end) with interrupts disabled.
void jiffies_advance(unsigned long ticks);
void jiffies_write_begin();
void jiffies_write_end();
// Readers' side of the guard: a reader retries while jiffies_read_retry is true.
unsigned jiffies_read_begin();
bool jiffies_read_retry(unsigned start);

} // namespace kernel
