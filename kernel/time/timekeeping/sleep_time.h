// Suspend-duration statistics: a histogram of sleeps by powers of two seconds.
#pragma once

#include <kernel/time/time.h>
#include <kernel/types.h>

namespace kernel {

struct seq_file;

constexpr unsigned SLEEP_TIME_BINS = 32;

// Counts one sleep: bin 0 for under a second, bin i for 2^(i-1) to 2^i - 1 seconds, bin 31
// from 2^30 seconds on. Called by timekeeping with interrupts disabled.
void sleep_time_account(const timespec64 &duration);
// The histogram's text, the show operation of the debugfs file "sleep_time": 0.
int sleep_time_show(seq_file *m, void *v);
unsigned sleep_time_bin_count(unsigned bin);

} // namespace kernel
