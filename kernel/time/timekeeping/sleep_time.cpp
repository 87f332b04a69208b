// Suspend-duration statistics. The bins only grow; the debugfs file that shows them waits
// for debugfs, so the text is offered as a function.
#include <lib/vsprintf.h>

#include "sleep_time.h"

namespace kernel {

namespace {

unsigned sleep_time_bins[SLEEP_TIME_BINS];

} // namespace

void
sleep_time_account(const timespec64 &duration)
{
	u64 secs = duration.tv_sec > 0 ? static_cast<u64>(duration.tv_sec) : 0;
	unsigned bin = secs ? 64 - __builtin_clzll(secs) : 0;
	if (bin >= SLEEP_TIME_BINS)
		bin = SLEEP_TIME_BINS - 1;
	sleep_time_bins[bin]++;
}

unsigned
sleep_time_bin_count(unsigned bin)
{
	return bin < SLEEP_TIME_BINS ? sleep_time_bins[bin] : 0;
}

size_t
sleep_time_show(char *buf, size_t size)
{
	size_t len = scnprintf(buf, size, "      time (secs)        count\n");
	len += scnprintf(buf + len, size - len, "------------------------------\n");
	for (unsigned i = 0; i < SLEEP_TIME_BINS; i++) {
		if (!sleep_time_bins[i])
			continue;
		unsigned lower = i ? 1u << (i - 1) : 0;
		len += scnprintf(buf + len, size - len, "%10u - %-10u %4u\n", lower, 1u << i,
				 sleep_time_bins[i]);
	}
	return len;
}

} // namespace kernel
