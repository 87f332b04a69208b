// The file-system context: root, working directory and umask, shared under CLONE_FS. Root
// and pwd change inside an odd seq section, so that a lock-free walk sampling seq before and
// after can tell it saw a consistent pair.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/fs_struct.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/namei.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/sched/sched.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <uapi/capability.h>
#include <uapi/sched.h>

namespace kernel {

fs_struct init_fs = {
	.users = 1,
	.seq = 0,
	.umask = 0022,
	.in_exec = 0,
	.root = {nullptr, nullptr},
	.pwd = {nullptr, nullptr},
};

namespace {

kmem_cache *fs_cache;

constexpr unsigned walk_follow = 0x1;
constexpr unsigned walk_directory = 0x2;
constexpr unsigned walk_reval = 0x20;
constexpr int may_exec = 0x1;
constexpr int may_chdir = 0x40;

void
path_hold(const path *p)
{
	if (p->dentry)
		path_get(p);
}

void
path_release(const path *p)
{
	if (p->dentry)
		path_put(p);
}

void
fs_replace_path(fs_struct *fs, path *slot, const path *p)
{
	path_hold(p);
	const path old = *slot;
	fs->seq++;
	*slot = *p;
	fs->seq++;
	path_release(&old);
}

int
search_permission(inode *node)
{
	return inode_permission(node, may_exec | may_chdir);
}

// chdir and chroot: the lookup, the search check, then the change; once more with
// revalidation after a stale answer.
long
directory_change(user_ptr<const char> name, bool root)
{
	unsigned flags = walk_follow | walk_directory;
	for (;;) {
		path p;
		int err = user_path_at(-100, name, flags, &p);
		if (err)
			return err;
		err = search_permission(p.dentry->inode);
		if (!err && root && !capable(CAP_SYS_CHROOT))
			err = -EPERM;
		if (!err) {
			fs_struct *fs = get_current()->fs;
			if (root)
				fs_set_root(fs, &p);
			else
				fs_set_pwd(fs, &p);
		}
		path_release(&p);
		if (err != -ESTALE || (flags & walk_reval))
			return err;
		flags |= walk_reval;
	}
}

// Moves one context's root and pwd off old onto new; the number of references moved.
unsigned
fs_paths_move(fs_struct *fs, const path *old_root, const path *new_root)
{
	if (!fs)
		return 0;
	const bool root = fs->root.mnt == old_root->mnt && fs->root.dentry == old_root->dentry;
	const bool pwd = fs->pwd.mnt == old_root->mnt && fs->pwd.dentry == old_root->dentry;
	if (!root && !pwd)
		return 0;
	fs->seq++;
	if (root) {
		path_hold(new_root);
		fs->root = *new_root;
	}
	if (pwd) {
		path_hold(new_root);
		fs->pwd = *new_root;
	}
	fs->seq++;
	return unsigned(root) + unsigned(pwd);
}

} // namespace

u32
current_umask()
{
	const fs_struct *fs = get_current()->fs;
	return fs ? fs->umask : 0022;
}

void
fs_set_root(fs_struct *fs, const path *p)
{
	fs_replace_path(fs, &fs->root, p);
}

void
fs_set_pwd(fs_struct *fs, const path *p)
{
	fs_replace_path(fs, &fs->pwd, p);
}

void
fs_refs_replace(const path *old_root, const path *new_root)
{
	unsigned moved = fs_paths_move(init_task.fs, old_root, new_root);
	{
		irq_guard guard;
		task_struct *leader;
		list_for_each_entry (leader, &init_task.all_tasks_link, all_tasks_link) {
			moved += fs_paths_move(leader->fs, old_root, new_root);
			task_struct *thread;
			list_for_each_entry (thread, &leader->thread_link, thread_link)
				moved += fs_paths_move(thread->fs, old_root, new_root);
		}
	}
	while (moved--)
		path_release(old_root);
}

fs_struct *
fs_context_copy(const fs_struct *old)
{
	auto *fs = static_cast<fs_struct *>(kmem_cache_alloc(fs_cache, GFP_KERNEL));
	if (!fs)
		return nullptr;
	fs->users = 1;
	fs->seq = 0;
	fs->umask = old->umask;
	fs->in_exec = 0;
	fs->root = old->root;
	fs->pwd = old->pwd;
	path_hold(&fs->root);
	path_hold(&fs->pwd);
	return fs;
}

void
fs_context_free(fs_struct *fs)
{
	path_release(&fs->root);
	path_release(&fs->pwd);
	if (fs != &init_fs)
		kmem_cache_free(fs_cache, fs);
}

void
task_fs_context_release(task_struct *task)
{
	fs_struct *fs = task->fs;
	if (!fs)
		return;
	task->fs = nullptr;
	if (--fs->users == 0)
		fs_context_free(fs);
}

int
unshare_fs_struct()
{
	task_struct *task = get_current();
	fs_struct *old = task->fs;
	if (!old)
		return 0;
	fs_struct *fs = fs_context_copy(old);
	if (!fs)
		return -ENOMEM;
	task->fs = fs;
	if (--old->users == 0)
		fs_context_free(old);
	return 0;
}

int
task_fs_context_fork(u32 clone_flags, task_struct *child)
{
	fs_struct *fs = get_current()->fs;
	child->fs = fs;
	if (!fs)
		return 0;
	if (clone_flags & CLONE_FS) {
		// An exec that found the context unshared is under way: a sharer added now would
		// keep the context of a program that may run with raised privileges.
		if (fs->in_exec) {
			child->fs = nullptr;
			return -EAGAIN;
		}
		fs->users++;
		return 0;
	}
	child->fs = fs_context_copy(fs);
	return child->fs ? 0 : -ENOMEM;
}

__init void
fs_context_cache_init()
{
	fs_cache = kmem_cache_create("fs_cache", sizeof(fs_struct), 0,
				     CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
}

long
sys_umask(u32 mask)
{
	fs_struct *fs = get_current()->fs;
	if (!fs)
		return 0022;
	const u32 old = fs->umask;
	fs->umask = mask & 0777;
	return long(old);
}

long
sys_chdir(user_ptr<const char> name)
{
	return directory_change(name, false);
}

long
sys_chroot(user_ptr<const char> name)
{
	return directory_change(name, true);
}

long
sys_fchdir(unsigned fd)
{
	fd_ref ref = fd_lookup_raw(fd);
	file *f = ref.get();
	if (!f)
		return -EBADF;
	long err = -ENOTDIR;
	if (f->inode && S_ISDIR(f->inode->i_mode)) {
		err = search_permission(f->inode);
		if (!err)
			fs_set_pwd(get_current()->fs, &f->f_path);
	}
	fd_ref_release(ref);
	return err;
}

} // namespace kernel
