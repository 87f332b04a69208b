// Anonymous pipes: the internal "pipefs" file system their inodes live on, the creation of
// the two files and their descriptors (pipe2 and the architecture's pipe call), and the
// "pipe-max-size" sysctl handler.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/dcache/d_path.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/fs/super.h>
#include <kernel/init/initcall.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/magic.h>

#include "pipe_internal.h"

namespace kernel {

namespace {

// Mounts a pseudo file system at boot and builds each pipe from an inode on it. pipe_files_create
// wraps that inode in a read file and a write file that share one dentry and one pipe, and
// pipe_fds_reserve adds descriptor numbers. Installing comes last, because an installed descriptor
// is visible to other threads; until then a failure can still undo everything. pipe_mnt stays null
// until the mount succeeds, and creation fails with -ENFILE while it is.
vfsmount *pipe_mnt;

// "pipe:[<inode number>]" at the end of the buffer (the links in /proc/<pid>/fd).
char *
pipefs_dname(dentry *d, char *buffer, int length)
{
	return dname_printf(d, buffer, length, "pipe:[%lu]",
			    static_cast<unsigned long>(d->inode->ino));
}

const dentry_operations pipefs_dentry_operations = {
	.dname = pipefs_dname,
};

const superblock_operations pipefs_ops = {
	.statfs = simple_statfs,
};

dentry *
pipefs_mount(fs_type *type, int, const char *, void *)
{
	return mount_pseudo(type, "pipe:", &pipefs_ops, &pipefs_dentry_operations, PIPEFS_MAGIC);
}

fs_type pipe_fs_type = {
	.name = "pipefs",
	.fs_flags = 0,
	.mount = pipefs_mount,
	.kill_sb = kill_anon_super,
	.owner = nullptr,
	.next = nullptr,
	.supers = {},
};

// A pipefs inode with a new pipe: one reader, one writer, two holders.
inode *
pipe_inode_create()
{
	inode *node = inode_new_unlisted(pipe_mnt->sb);
	if (!node)
		return nullptr;
	node->ino = get_next_ino();
	pipe *p = pipe_info_alloc();
	if (!p) {
		iput(node);
		return nullptr;
	}
	// Counted before the two files exist. Each pipe_file_release gives back one end and one hold,
	// so the second one frees the pipe.
	p->readers = p->writers = 1;
	p->holders = 2;
	node->pipe_or_device = p;
	node->fops = &pipe_file_operations;
	// Marked dirty for good so that it never lands on a writeback list.
	node->state = inode_state::dirty_all;
	node->i_mode = S_IFIFO | 0600;
	const cred *c = current_cred();
	node->uid = c->fs_uid;
	node->gid = c->fs_gid;
	node->atime = node->mtime = node->ctime = current_fs_time(node->sb);
	return node;
}

__init int
pipefs_setup()
{
	int err = register_filesystem(&pipe_fs_type);
	if (err)
		return err;
	vfsmount *m = kern_mount_data(&pipe_fs_type, nullptr);
	if (IS_ERR(m)) {
		(void)unregister_filesystem(&pipe_fs_type);
		return int(PTR_ERR(m));
	}
	pipe_mnt = m;
	return 0;
}

} // namespace

fs_initcall(pipefs_setup);

int
pipe_files_create(file **files, int flags)
{
	if (!pipe_mnt)
		return -ENFILE;
	inode *node = pipe_inode_create();
	if (!node)
		return -ENFILE;
	const hashed_name empty = {0, 0, ""};
	dentry *d = d_alloc_pseudo(pipe_mnt->sb, &empty);
	if (!d) {
		// The dentry does not own the inode yet, so both the pipe and the inode are released by
		// hand.
		pipe_free(static_cast<pipe *>(node->pipe_or_device));
		node->pipe_or_device = nullptr;
		iput(node);
		return -ENOMEM;
	}
	// From here the inode goes away with the dentry, so later failures drop the path instead of
	// calling iput.
	d_instantiate(d, node);
	auto *p = static_cast<pipe *>(node->pipe_or_device);

	// alloc_file takes over the dentry and mount references of the path.
	const path pth = {mntget(pipe_mnt), d};
	file *w = alloc_file(&pth, mode_write, &pipe_file_operations);
	if (IS_ERR(w)) {
		pipe_free(p);
		node->pipe_or_device = nullptr;
		path_put(&pth);
		return -ENFILE;
	}
	// O_DIRECT matters only to the writer, where write_slot_fill turns it into packet buffers;
	// O_NONBLOCK goes to both ends.
	w->flags = O_WRONLY | (u32(flags) & (O_NONBLOCK | O_DIRECT));
	w->private_data = p;

	// The first pair of references now belongs to the write file, so the read file needs its own.
	path_get(&pth);
	file *r = alloc_file(&pth, mode_read, &pipe_file_operations);
	if (IS_ERR(r)) {
		// Drops only the references taken for the read file. Those of w keep the inode alive for
		// the store below, so w goes last.
		path_put(&pth);
		pipe_free(p);
		node->pipe_or_device = nullptr;
		file_put_unopened(w);
		return -ENFILE;
	}
	r->flags = O_RDONLY | (u32(flags) & O_NONBLOCK);
	r->private_data = p;
	files[0] = r;
	files[1] = w;
	return 0;
}

namespace {

// Both files and two reserved descriptors, not yet installed: 0 or error.
int
pipe_fds_reserve(file **files, int *fds, int flags)
{
	if (u32(flags) & ~(O_CLOEXEC | O_NONBLOCK | O_DIRECT))
		return -EINVAL;
	if (const int err = pipe_files_create(files, flags))
		return err;
	const int rfd = get_unused_fd_flags(u32(flags));
	// A failed first reservation passes its error on and skips the second.
	const int wfd = rfd < 0 ? rfd : get_unused_fd_flags(u32(flags));
	if (rfd < 0 || wfd < 0) {
		if (rfd >= 0)
			put_unused_fd(unsigned(rfd));
		// Both files are complete, so their release drops the two holds and frees the pipe.
		fput(files[0]);
		fput(files[1]);
		return rfd < 0 ? rfd : wfd;
	}
	fds[0] = rfd;
	fds[1] = wfd;
	return 0;
}

void
pipe_fds_install(file **files, const int *fds)
{
	fd_install(unsigned(fds[0]), files[0]);
	fd_install(unsigned(fds[1]), files[1]);
}

} // namespace

int
pipe_create_fds(int *fds, int flags)
{
	file *files[2];
	if (const int err = pipe_fds_reserve(files, fds, flags))
		return err;
	pipe_fds_install(files, fds);
	return 0;
}

long
sys_pipe2(user_ptr<int> fildes, int flags)
{
	file *files[2];
	int fds[2];
	if (const int err = pipe_fds_reserve(files, fds, flags))
		return err;
	// Copied out before installing: on a fault the numbers are merely reserved and can be handed
	// back.
	if (copy_to_user(fildes, fds, sizeof fds)) {
		put_unused_fd(unsigned(fds[0]));
		put_unused_fd(unsigned(fds[1]));
		fput(files[0]);
		fput(files[1]);
		return -EFAULT;
	}
	pipe_fds_install(files, fds);
	return 0;
}

int
pipe_proc_fn(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
	     s64 *ppos)
{
	const int err = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (err || !write)
		return err;
	// Rounds up to a power-of-two number of pages: 5000 bytes need 2 pages and give 8192. A result
	// of 0 means too large, and the limit is then not replaced.
	const unsigned long rounded = pipe_size_round(pipe_max_size);
	if (rounded)
		pipe_max_size = unsigned(rounded);
	return 0;
}

} // namespace kernel
