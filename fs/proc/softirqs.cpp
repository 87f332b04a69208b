// /proc/softirqs: how often each of the ten soft-interrupt kinds has run, one column per
// processor.
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/softirq.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

// Prints the table through the seq_file single-show interface: opening hands the show function to
// single_open, and reading runs it.
int
softirqs_proc_show(seq_file *m, void *)
{
	seq_puts(m, "                    ");
	seq_printf(m, "CPU%-8d", 0);
	seq_putc(m, '\n');
	for (unsigned i = 0; i < NR_SOFTIRQS; i++) {
		// The name, colon, space and ten-digit count make 24 columns, so a count's last digit
		// falls under the 0 of "CPU0", which follows twenty spaces.
		seq_printf(m, "%12s:", softirq_names[i]);
		seq_printf(m, " %10u", softirq_run_counts[i]);
		seq_putc(m, '\n');
	}
	return 0;
}

int
softirqs_open(inode *, file *f)
{
	return single_open(f, softirqs_proc_show, nullptr);
}

const file_operations proc_softirqs_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = softirqs_open,
	.release = single_release,
};

__init int
proc_softirqs_init()
{
	(void)proc_create("softirqs", 0, nullptr, &proc_softirqs_operations);
	return 0;
}

} // namespace

fs_initcall(proc_softirqs_init);

} // namespace kernel
