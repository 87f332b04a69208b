// /proc/stat: the processor's time counters in clock ticks, the interrupt counts per line,
// context switches, boot time, processes created, runnable and blocked tasks, and the
// soft-interrupt counts. Tools such as top take their deltas from this one record.
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irq.h>
#include <kernel/irq/irqdesc.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/sched_core.h>
#include <kernel/time/timekeeping.h>
#include <lib/compiler.h>
#include <uapi/time.h>

namespace kernel {

namespace {

// The order the "cpu" lines print the processor time counters in.
constexpr cpu_time_slot printed_slots[] = {
	CPUTIME_USER,	 CPUTIME_NICE,	CPUTIME_SYSTEM, CPUTIME_IDLE,  CPUTIME_IOWAIT,
	CPUTIME_IRQ,	 CPUTIME_SOFTIRQ, CPUTIME_STEAL, CPUTIME_GUEST, CPUTIME_GUEST_NICE,
};

void
cpu_line_print(seq_file *m, const char *label, const cpu_time_stats &times)
{
	seq_puts(m, label);
	for (cpu_time_slot slot : printed_slots)
		seq_put_decimal_ull(m, ' ', times.slot[slot]);
	seq_putc(m, '\n');
}

int
stat_show(seq_file *m, void *)
{
	// One snapshot, so that the total and the processor's line agree.
	const cpu_time_stats times = cpu_time;
	cpu_line_print(m, "cpu ", times);
	cpu_line_print(m, "cpu0", times);

	// The total and the lines from one moment: an interrupt between them (the console's own
	// transmit interrupt, say) would make the lines add up to more than the total.
	u64 total;
	u64 lines[NR_IRQS];
	{
		irq_guard guard;
		total = irq_cpu_total_count();
		for (unsigned irq = 0; irq < NR_IRQS; irq++)
			lines[irq] = irq_total_count(irq);
	}
	seq_printf(m, "intr %llu", (unsigned long long)total);
	for (unsigned irq = 0; irq < NR_IRQS; irq++)
		seq_put_decimal_ull(m, ' ', lines[irq]);

	timespec boot = {};
	getboottime(&boot);
	seq_printf(m, "\nctxt %llu\nbtime %lu\nprocesses %lu\nprocs_running %lu\nprocs_blocked %lu\n",
		   (unsigned long long)rq_nr_switches(), (unsigned long)boot.tv_sec, fork_total,
		   (unsigned long)rq_nr_running(), (unsigned long)rq_nr_iowait());

	// The same for the softirq counts: each is read once, and the total is their sum.
	u64 runs[NR_SOFTIRQS];
	u64 softirq_total = 0;
	for (unsigned i = 0; i < NR_SOFTIRQS; i++) {
		runs[i] = softirq_run_counts[i];
		softirq_total += runs[i];
	}
	seq_printf(m, "softirq %llu", (unsigned long long)softirq_total);
	for (unsigned i = 0; i < NR_SOFTIRQS; i++)
		seq_put_decimal_ull(m, ' ', runs[i]);
	seq_putc(m, '\n');
	return 0;
}

int
stat_open(inode *, file *f)
{
	// Room for the whole record on the first try.
	return single_open_size(f, stat_show, nullptr, 1152 + 2 * NR_IRQS);
}

const file_operations proc_stat_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = stat_open,
	.release = single_release,
};

__init int
proc_stat_init()
{
	(void)proc_create("stat", 0, nullptr, &proc_stat_operations);
	return 0;
}

} // namespace

fs_initcall(proc_stat_init);

} // namespace kernel
