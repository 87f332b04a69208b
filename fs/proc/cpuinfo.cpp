// /proc/cpuinfo: the architecture's processor-information iterator as a sequential file.
#include <kernel/cpuinfo.h>
#include <kernel/fs/fs.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

int
cpuinfo_open(inode *, file *f)
{
	return seq_open(f, &cpuinfo_op);
}

const file_operations proc_cpuinfo_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = cpuinfo_open,
	.release = seq_release,
};

__init int
proc_cpuinfo_init()
{
	(void)proc_create("cpuinfo", 0, nullptr, &proc_cpuinfo_operations);
	return 0;
}

} // namespace

fs_initcall(proc_cpuinfo_init);

} // namespace kernel
