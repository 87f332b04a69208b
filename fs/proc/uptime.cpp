// /proc/uptime: the time since boot (suspended time included) and the time the processor
// spent idle, both in seconds with two decimals.
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/sched/sched_core.h>
#include <kernel/time/timekeeping.h>
#include <lib/compiler.h>
#include <lib/div64.h>

namespace kernel {

namespace {

constexpr u32 NS_PER_SEC = 1'000'000'000;
constexpr u32 NS_PER_HUNDREDTH = 10'000'000;

// Seconds and hundredths of a nanosecond count.
void
seconds_print(seq_file *m, u64 ns, const char *after)
{
	u32 rest;
	const u64 seconds = div_u64_rem(ns, NS_PER_SEC, &rest);
	seq_printf(m, "%lu.%02lu%s", (unsigned long)seconds, (unsigned long)(rest / NS_PER_HUNDREDTH),
		   after);
}

int
uptime_proc_show(seq_file *m, void *)
{
	const u64 up = u64(ktime_get_boottime());
	// The idle counter counts ticks of 10 ms.
	const u64 idle = cpu_time.slot[CPUTIME_IDLE] * NS_PER_HUNDREDTH;
	seconds_print(m, up, " ");
	seconds_print(m, idle, "\n");
	return 0;
}

int
uptime_proc_open(inode *, file *f)
{
	return single_open(f, uptime_proc_show, nullptr);
}

const file_operations uptime_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = uptime_proc_open,
	.release = single_release,
};

__init int
proc_uptime_init()
{
	(void)proc_create("uptime", 0, nullptr, &uptime_proc_fops);
	return 0;
}

} // namespace

fs_initcall(proc_uptime_init);

} // namespace kernel
