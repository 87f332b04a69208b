// Suspend-duration statistics: a histogram of sleeps by powers of two seconds.
#pragma once

#include <kernel/time/time.h>
#include <kernel/types.h>

namespace kernel {

constexpr unsigned SLEEP_TIME_BINS = 32;

// Counts one sleep: bin 0 for under a second, bin i for 2^(i-1) to 2^i - 1 seconds, bin 31
// from 2^30 seconds on. Called by timekeeping with interrupts disabled.
void sleep_time_account(const timespec64 &duration);
// The histogram's text into buf (size bytes); returns its length.
size_t sleep_time_show(char *buf, size_t size);
unsigned sleep_time_bin_count(unsigned bin);

} // namespace kernel
