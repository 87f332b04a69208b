// The descriptor directories of a process or thread: "fd", where each open descriptor is a
// link to its file's path, and "fdinfo", where each is a small text file with the position,
// the open flags and the mount. Both read the task's descriptor table afresh at every
// operation; a descriptor closed in between simply stops existing.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/sched.h>
#include <lib/err.h>
#include <lib/text/vsprintf.h>

#include "../internal.h"

namespace kernel {

namespace {

constexpr u32 O_CLOEXEC_FLAG = 0x80000;

// The file open at fd in table, without a reference, or null.
file *
fd_table_file(fd_table *table, unsigned fd)
{
	fd_array *a = table->current;
	return fd < a->max_fds ? a->fd[fd] : nullptr;
}

bool
fd_table_cloexec(fd_table *table, unsigned fd)
{
	fd_array *a = table->current;
	return fd < a->max_fds && ((a->close_on_exec[fd / 32] >> (fd % 32)) & 1);
}

int
tid_fd_revalidate(dentry *d, unsigned flags)
{
	if (flags & WALK_RCU)
		return -ECHILD;
	inode *node = d->inode;
	task_struct *task = get_proc_task(node);
	if (!task)
		return 0;
	int valid = 0;
	if (fd_table *table = fd_table_get(task)) {
		file *f = fd_table_file(table, unsigned(PROC_I(node)->fd));
		u32 f_mode = f ? f->mode : 0;
		fd_table_put(table);
		if (f) {
			proc_task_owner(task, node->i_mode, &node->uid, &node->gid);
			if (S_ISLNK(node->i_mode)) {
				u16 mode = S_IFLNK;
				if (f_mode & mode_read)
					mode |= 0500;
				if (f_mode & mode_write)
					mode |= 0300;
				node->i_mode = mode;
			}
			valid = 1;
		}
	}
	put_task_struct(task);
	return valid;
}

const dentry_operations tid_fd_dentry_operations = {
	.revalidate = tid_fd_revalidate,
	.delete_ = pid_delete_dentry,
};

int
proc_fd_link(dentry *d, path *result)
{
	task_struct *task = get_proc_task(d->inode);
	if (!task)
		return -ENOENT;
	int err = -ENOENT;
	if (fd_table *table = fd_table_get(task)) {
		if (file *f = fd_table_file(table, unsigned(PROC_I(d->inode)->fd))) {
			*result = f->f_path;
			path_get(result);
			err = 0;
		}
		fd_table_put(table);
	}
	put_task_struct(task);
	return err;
}

int
fdinfo_show(seq_file *m, void *)
{
	auto *node = static_cast<inode *>(m->private_data);
	task_struct *task = get_proc_task(node);
	if (!task)
		return -ENOENT;
	fd_table *table = fd_table_get(task);
	put_task_struct(task);
	if (!table)
		return -ENOENT;
	unsigned fd = unsigned(PROC_I(node)->fd);
	file *f = fd_table_file(table, fd);
	u32 flags = 0;
	if (f) {
		flags = f->flags;
		if (fd_table_cloexec(table, fd))
			flags |= O_CLOEXEC_FLAG;
		(void)get_file(f);
	}
	fd_table_put(table);
	if (!f)
		return -ENOENT;
	seq_printf(m, "pos:\t%lli\nflags:\t0%o\nmnt_id:\t%i\n", static_cast<long long>(f->pos), flags,
		   real_mount(f->f_path.mnt)->id);
	if (f->ops && f->ops->show_fdinfo)
		f->ops->show_fdinfo(m, f);
	fput(f);
	return 0;
}

int
fdinfo_open(inode *node, file *f)
{
	return single_open(f, fdinfo_show, node);
}

const file_operations proc_fdinfo_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = fdinfo_open,
	.release = single_release,
};

dentry *
proc_fd_instantiate(inode *dir, dentry *d, task_struct *task, const void *ptr)
{
	inode *node = proc_pid_make_inode(dir->sb, task);
	if (!node)
		return ERR_PTR<dentry>(-ENOENT);
	PROC_I(node)->fd = int(reinterpret_cast<uintptr_t>(ptr));
	node->i_mode = S_IFLNK;
	node->size = 64;
	node->iops = &proc_pid_link_inode_operations;
	PROC_I(node)->op.proc_get_link = proc_fd_link;
	d_set_d_op(d, &tid_fd_dentry_operations);
	d_add(d, node);
	return tid_fd_revalidate(d, 0) > 0 ? nullptr : ERR_PTR<dentry>(-ENOENT);
}

dentry *
proc_fdinfo_instantiate(inode *dir, dentry *d, task_struct *task, const void *ptr)
{
	inode *node = proc_pid_make_inode(dir->sb, task);
	if (!node)
		return ERR_PTR<dentry>(-ENOENT);
	PROC_I(node)->fd = int(reinterpret_cast<uintptr_t>(ptr));
	node->i_mode = S_IFREG | 0400;
	node->fops = &proc_fdinfo_file_operations;
	d_set_d_op(d, &tid_fd_dentry_operations);
	d_add(d, node);
	return tid_fd_revalidate(d, 0) > 0 ? nullptr : ERR_PTR<dentry>(-ENOENT);
}

dentry *
proc_lookupfd_common(inode *dir, dentry *d, instantiate_fn make)
{
	task_struct *task = get_proc_task(dir);
	if (!task)
		return ERR_PTR<dentry>(-ENOENT);
	dentry *res = ERR_PTR<dentry>(-ENOENT);
	unsigned fd;
	if (proc_name_to_pid(d->d_name.name, d->d_name.len, &fd))
		res = make(dir, d, task, reinterpret_cast<const void *>(uintptr_t(fd)));
	put_task_struct(task);
	return res;
}

int
proc_readfd_common(file *f, dir_context *ctx, instantiate_fn make)
{
	task_struct *task = get_proc_task(f->inode);
	if (!task)
		return -ENOENT;
	bool more = proc_emit_dots(f, ctx);
	fd_table *table = more ? fd_table_get(task) : nullptr;
	if (table) {
		// The table may grow while names are reported, so its array is read afresh.
		for (unsigned fd = unsigned(ctx->pos - 2); fd < table->current->max_fds; fd++, ctx->pos++) {
			if (!fd_table_file(table, fd))
				continue;
			char name[12];
			int len = snprintf(name, sizeof(name), "%u", fd);
			if (!proc_fill_cache(f, ctx, name, len, make, task,
					     reinterpret_cast<const void *>(uintptr_t(fd))))
				break;
		}
		fd_table_put(table);
	}
	put_task_struct(task);
	return 0;
}

dentry *
proc_lookupfd(inode *dir, dentry *d, unsigned)
{
	return proc_lookupfd_common(dir, d, proc_fd_instantiate);
}

dentry *
proc_lookupfdinfo(inode *dir, dentry *d, unsigned)
{
	return proc_lookupfd_common(dir, d, proc_fdinfo_instantiate);
}

int
proc_readfd(file *f, dir_context *ctx)
{
	return proc_readfd_common(f, ctx, proc_fd_instantiate);
}

int
proc_readfdinfo(file *f, dir_context *ctx)
{
	return proc_readfd_common(f, ctx, proc_fdinfo_instantiate);
}

// A process may always look at its own descriptors, whatever the directory's mode says.
int
proc_fd_permission(inode *node, int mask)
{
	int err = generic_permission(node, mask);
	if (err && proc_pid(node) == get_current()->leader->pid_links[PIDTYPE_PID].id)
		err = 0;
	return err;
}

} // namespace

const inode_operations proc_fd_inode_operations = {
	.lookup = proc_lookupfd,
	.permission = proc_fd_permission,
	.setattr = proc_setattr,
};

const file_operations proc_fd_operations = {
	.llseek = default_llseek,
	.read = generic_read_dir,
	.iterate = proc_readfd,
};

const inode_operations proc_fdinfo_inode_operations = {
	.lookup = proc_lookupfdinfo,
	.setattr = proc_setattr,
};

const file_operations proc_fdinfo_operations = {
	.llseek = default_llseek,
	.read = generic_read_dir,
	.iterate = proc_readfdinfo,
};

} // namespace kernel
