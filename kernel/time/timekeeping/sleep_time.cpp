// Suspend-duration statistics: a histogram of sleeps by powers of two seconds, shown in the
// debugfs file "sleep_time". The bins only grow.
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/debugfs.h>
#include <kernel/init/initcall.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>

#include "sleep_time.h"

namespace kernel {

namespace {

// Each sleep is counted by sleep_time_account in one bin, which sleep_time_show prints as a row
// when the debugfs file is read. Counts start at zero, and the file is registered by a late
// initcall.
unsigned sleep_time_bins[SLEEP_TIME_BINS];

} // namespace

void
sleep_time_account(const timespec64 &duration)
{
	u64 secs = duration.tv_sec > 0 ? static_cast<u64>(duration.tv_sec) : 0;
	// The bin is the bit length of the seconds: 5 s falls in bin 3, covering 4 up to but not
	// including 8. Zero is split off because __builtin_clzll(0) is undefined.
	unsigned bin = secs ? 64 - __builtin_clzll(secs) : 0;
	// The last bin also takes every longer sleep, so its printed upper bound is not a real limit.
	if (bin >= SLEEP_TIME_BINS)
		bin = SLEEP_TIME_BINS - 1;
	sleep_time_bins[bin]++;
}

unsigned
sleep_time_bin_count(unsigned bin)
{
	return bin < SLEEP_TIME_BINS ? sleep_time_bins[bin] : 0;
}

int
sleep_time_show(seq_file *m, void *)
{
	seq_puts(m, "      time (secs)        count\n");
	seq_puts(m, "------------------------------\n");
	for (unsigned i = 0; i < SLEEP_TIME_BINS; i++) {
		if (!sleep_time_bins[i])
			continue;
		unsigned lower = i ? 1u << (i - 1) : 0;
		seq_printf(m, "%10u - %-10u %4u\n", lower, 1u << i, sleep_time_bins[i]);
	}
	return 0;
}

namespace {

int
sleep_time_open(inode *, file *f)
{
	return single_open(f, sleep_time_show, nullptr);
}

const file_operations sleep_time_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = sleep_time_open,
	.release = single_release,
};

__init int
sleep_time_debugfs_init()
{
	if (!debugfs_create_file("sleep_time", 0444, nullptr, nullptr, &sleep_time_ops)) {
		printk(KERN_ERR "Failed to create sleep_time debug file\n");
		return -ENOMEM;
	}
	return 0;
}

} // namespace

late_initcall(sleep_time_debugfs_init);

} // namespace kernel
