// The namespace directory "ns" of a process or thread: one link per kind of namespace the
// task lives in (here only the mount namespace, "mnt"). Following a link opens a namespace
// file, whose descriptor setns(2) takes; all opens of one namespace share one inode, found
// by the namespace's inode number in the superblock's inode cache.
#include <kernel/fs/dcache/dcache.h>
#include <kernel/cred/capability.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/sched/fork.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/dcache/d_path.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/sched/nsproxy.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/sched/ptrace.h>
#include <kernel/file/read_write.h>
#include <kernel/sched/sched.h>
#include <kernel/time/timekeeping.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/sched.h>

#include "../internal.h"

namespace kernel {

namespace {

constexpr u32 MODE_READ_FS = PTRACE_MODE_READ | PTRACE_MODE_FSCREDS;

void *
mntns_get(task_struct *task)
{
	nsproxy *set = task->nsproxy;
	if (!set || !set->mnt_ns)
		return nullptr;
	set->mnt_ns->count++;
	return set->mnt_ns;
}

void
mntns_put(void *ns)
{
	mount_ns_put(static_cast<mnt_namespace *>(ns));
}

int
mntns_install(nsproxy *set, void *ns)
{
	return mount_ns_install(set, static_cast<mnt_namespace *>(ns));
}

unsigned
mntns_inum(void *ns)
{
	return static_cast<mnt_namespace *>(ns)->inum;
}

const ns_kind_operations mntns_operations = {
	.name = "mnt",
	.clone_flag = CLONE_NEWNS,
	.get = mntns_get,
	.put = mntns_put,
	.install = mntns_install,
	.inum = mntns_inum,
};

const ns_kind_operations *const ns_entries[] = {&mntns_operations};
constexpr unsigned NS_KINDS = sizeof(ns_entries) / sizeof(ns_entries[0]);

const file_operations ns_file_operations = {
	.llseek = no_llseek,
};

const inode_operations ns_inode_operations = {
	.setattr = proc_setattr,
};

char *
ns_dname(dentry *d, char *buffer, int length)
{
	inode *node = d->inode;
	const ns_kind_operations *ops = PROC_I(node)->ns_ops;
	return dname_printf(d, buffer, length, "%s:[%lu]", ops->name,
			    static_cast<unsigned long>(node->ino));
}

const dentry_operations ns_dentry_operations = {
	.delete_ = always_delete_dentry,
	.dname = ns_dname,
};

// The task of a link inode when the caller may inspect it; an error pointer otherwise.
task_struct *
ns_link_task(inode *node)
{
	task_struct *task = get_proc_task(node);
	if (!task)
		return ERR_PTR<task_struct>(-EACCES);
	if (!ptrace_access_allowed(task, MODE_READ_FS)) {
		put_task_struct(task);
		return ERR_PTR<task_struct>(-EACCES);
	}
	return task;
}

// The dentry of a namespace file: a parentless name on the one inode of that namespace.
dentry *
ns_file_dentry(superblock *sb, void *ns, const ns_kind_operations *ops)
{
	hashed_name empty = {0, 0, ""};
	dentry *d = d_alloc_pseudo(sb, &empty);
	if (!d) {
		ops->put(ns);
		return ERR_PTR<dentry>(-ENOMEM);
	}
	inode *node = iget_locked(sb, ops->inum(ns));
	if (!node) {
		dput(d);
		ops->put(ns);
		return ERR_PTR<dentry>(-ENOMEM);
	}
	if (node->state & inode_state::new_) {
		node->mtime = node->atime = node->ctime = current_kernel_time();
		node->iops = &ns_inode_operations;
		node->i_mode = S_IFREG | 0444;
		node->fops = &ns_file_operations;
		PROC_I(node)->ns = ns;
		PROC_I(node)->ns_ops = ops;
		unlock_new_inode(node);
	} else {
		// The cached inode keeps its own reference.
		ops->put(ns);
	}
	d_set_d_op(d, &ns_dentry_operations);
	if (dentry *alias = d_find_alias(node)) {
		iput(node);
		dput(d);
		return alias;
	}
	d_instantiate(d, node);
	return d;
}

void *
proc_ns_follow_link(dentry *d, path_walk_state *walk)
{
	task_struct *task = ns_link_task(d->inode);
	if (IS_ERR(task))
		return task;
	const ns_kind_operations *ops = PROC_I(d->inode)->ns_ops;
	void *ns = ops->get(task);
	put_task_struct(task);
	if (!ns)
		return ERR_PTR<void>(-ENOENT);
	dentry *nsd = ns_file_dentry(d->sb, ns, ops);
	if (IS_ERR(nsd))
		return nsd;
	path target = {mntget(walk->path.mnt), nsd};
	path_walk_jump(walk, &target);
	return nullptr;
}

int
proc_ns_readlink(dentry *d, char *buffer, int length)
{
	task_struct *task = ns_link_task(d->inode);
	if (IS_ERR(task))
		return int(PTR_ERR(task));
	const ns_kind_operations *ops = PROC_I(d->inode)->ns_ops;
	void *ns = ops->get(task);
	put_task_struct(task);
	if (!ns)
		return -ENOENT;
	char text[50];
	snprintf(text, sizeof(text), "%s:[%u]", ops->name, ops->inum(ns));
	ops->put(ns);
	return readlink_copy(user_ptr<char>(reinterpret_cast<uintptr_t>(buffer)), length, text);
}

const inode_operations proc_ns_link_inode_operations = {
	.follow_link = proc_ns_follow_link,
	.readlink = proc_ns_readlink,
	.setattr = proc_setattr,
};

dentry *
proc_ns_instantiate(inode *dir, dentry *d, task_struct *task, const void *ptr)
{
	inode *node = proc_pid_make_inode(dir->sb, task);
	if (!node)
		return ERR_PTR<dentry>(-ENOENT);
	node->i_mode = S_IFLNK | 0777;
	node->iops = &proc_ns_link_inode_operations;
	PROC_I(node)->ns_ops = static_cast<const ns_kind_operations *>(ptr);
	d_set_d_op(d, &pid_dentry_operations);
	d_add(d, node);
	return pid_revalidate(d, 0) > 0 ? nullptr : ERR_PTR<dentry>(-ENOENT);
}

dentry *
proc_ns_dir_lookup(inode *dir, dentry *d, unsigned)
{
	task_struct *task = get_proc_task(dir);
	if (!task)
		return ERR_PTR<dentry>(-ENOENT);
	dentry *res = ERR_PTR<dentry>(-ENOENT);
	for (const ns_kind_operations *ops : ns_entries) {
		if (strlen(ops->name) == d->d_name.len && !memcmp(ops->name, d->d_name.name, d->d_name.len)) {
			res = proc_ns_instantiate(dir, d, task, ops);
			break;
		}
	}
	put_task_struct(task);
	return res;
}

int
proc_ns_dir_readdir(file *f, dir_context *ctx)
{
	task_struct *task = get_proc_task(f->inode);
	if (!task)
		return -ENOENT;
	bool more = proc_emit_dots(f, ctx);
	for (s64 i = ctx->pos - 2; more && i >= 0 && i < s64(NS_KINDS); i++) {
		const ns_kind_operations *ops = ns_entries[i];
		more = proc_fill_cache(f, ctx, ops->name, int(strlen(ops->name)), proc_ns_instantiate,
				       task, ops);
		if (more)
			ctx->pos++;
	}
	put_task_struct(task);
	return 0;
}

} // namespace

const inode_operations proc_ns_dir_inode_operations = {
	.lookup = proc_ns_dir_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

const file_operations proc_ns_dir_operations = {
	.llseek = default_llseek,
	.read = generic_read_dir,
	.iterate = proc_ns_dir_readdir,
};

file *
proc_ns_file_get(int fd)
{
	file *f = fget(unsigned(fd));
	if (!f)
		return ERR_PTR<file>(-EBADF);
	if (f->ops != &ns_file_operations) {
		fput(f);
		return ERR_PTR<file>(-EINVAL);
	}
	return f;
}

proc_ns_ref
proc_ns_of_inode(const inode *node)
{
	proc_inode *ei = PROC_I(node);
	return {ei->ns, ei->ns_ops};
}

bool
proc_is_ns_inode(const inode *node)
{
	return node->fops == &ns_file_operations;
}

} // namespace kernel
