// /proc/<pid>/mounts, mountinfo and mountstats: the VFS's mount listings of the task's
// namespace as seen from its root. The task is looked up from the inode's pid at open; the
// listing then holds the namespace and the root itself, so it outlives the task.
#include <kernel/fs/fs.h>
#include <kernel/errno.h>
#include <kernel/sched/fork.h>
#include <kernel/fs/mount_listing.h>
#include <kernel/fstypes/proc_fs.h>

#include "pid/task_status.h"

namespace kernel {

namespace {

int
mounts_open_with(inode *node, file *f, mounts_show_fn show)
{
	task_struct *task = get_proc_task(node);
	if (!task)
		return -ESRCH;
	const int err = mounts_file_open_common(f, task, show);
	put_task_struct(task);
	return err;
}

int
mounts_open(inode *node, file *f)
{
	return mounts_open_with(node, f, mounts_show);
}

int
mountinfo_open(inode *node, file *f)
{
	return mounts_open_with(node, f, mountinfo_show);
}

int
mountstats_open(inode *node, file *f)
{
	return mounts_open_with(node, f, mountstats_show);
}

} // namespace

const file_operations proc_mounts_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.poll = mounts_file_poll,
	.open = mounts_open,
	.release = mounts_file_release,
};

const file_operations proc_mountinfo_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.poll = mounts_file_poll,
	.open = mountinfo_open,
	.release = mounts_file_release,
};

const file_operations proc_mountstats_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = mountstats_open,
	.release = mounts_file_release,
};

} // namespace kernel
