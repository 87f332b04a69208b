// /proc/cmdline: the kernel command line as the boot loader passed it.
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/init.h>
#include <kernel/init/initcall.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

int
cmdline_proc_show(seq_file *m, void *)
{
	// A null cmdline_saved gives a lone newline; the null must not reach the %s.
	seq_printf(m, "%s\n", cmdline_saved ? cmdline_saved : "");
	return 0;
}

int
cmdline_proc_open(inode *, file *f)
{
	return single_open(f, cmdline_proc_show, nullptr);
}

// single_release has to stay paired with single_open, because it frees the operations that
// single_open allocated.
const file_operations cmdline_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = cmdline_proc_open,
	.release = single_release,
};

// Mode 0 makes the entry a regular file that everyone may read, 0444.
__init int
proc_cmdline_init()
{
	(void)proc_create("cmdline", 0, nullptr, &cmdline_proc_fops);
	return 0;
}

} // namespace

fs_initcall(proc_cmdline_init);

} // namespace kernel
