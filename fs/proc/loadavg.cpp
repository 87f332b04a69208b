// /proc/loadavg: the three load averages, the runnable and total thread counts and the last
// process number handed out in the reader's namespace.
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched_core.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

// Fixed point with 11 fraction bits: the integer part and two decimals.
unsigned long
load_int(unsigned long x)
{
	return x >> FSHIFT;
}

unsigned long
load_frac(unsigned long x)
{
	return load_int((x & (FIXED_1 - 1)) * 100);
}

int
loadavg_proc_show(seq_file *m, void *)
{
	unsigned long avnrun[3];
	// 10 (about 0.005) rounds to the nearest hundredth.
	loadavg_read(avnrun, 10, 0);
	seq_printf(m, "%lu.%02lu %lu.%02lu %lu.%02lu %ld/%d %d\n", load_int(avnrun[0]),
		   load_frac(avnrun[0]), load_int(avnrun[1]), load_frac(avnrun[1]),
		   load_int(avnrun[2]), load_frac(avnrun[2]), long(rq_nr_running()),
		   int(thread_count), task_active_pid_ns(get_current())->last_pid_nr);
	return 0;
}

int
loadavg_proc_open(inode *, file *f)
{
	return single_open(f, loadavg_proc_show, nullptr);
}

const file_operations loadavg_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = loadavg_proc_open,
	.release = single_release,
};

__init int
proc_loadavg_init()
{
	(void)proc_create("loadavg", 0, nullptr, &loadavg_proc_fops);
	return 0;
}

} // namespace

fs_initcall(proc_loadavg_init);

} // namespace kernel
