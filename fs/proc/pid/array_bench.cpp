// What a process viewer pays per process: one read of /proc/<pid>/stat of process 1 from
// its start, through the internal proc mount (the open file kept between reads).
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/fs/binfmts.h>
#include <kernel/fs/mount.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/kbench.h>
#include <kernel/sched/pid.h>
#include <lib/err.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

constexpr u32 ROUNDS = 32;

} // namespace

KBENCH(proc_pid_stat_read, "read")
{
	vfsmount *mnt = proc_mount_of_pid_ns(&init_pid_ns);
	if (!mnt)
		return 1;
	file *f = file_open_root(mnt->root, mnt, "1/stat", O_RDONLY, 0);
	if (IS_ERR(f))
		return 1;
	static char buffer[1024];
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++)
		(void)kernel_read(f, 0, buffer, sizeof buffer);
	kbench_teardown_begins();
	fput(f);
	return ROUNDS;
}

} // namespace kernel
