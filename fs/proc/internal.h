// What the files of the proc file system share among themselves: the per-namespace mount
// state, the entry-directory and per-process tables, and the helpers that turn names and
// numbers into inodes.
#pragma once

#include <kernel/fs/fs.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/types.h>

namespace kernel {

struct dentry_operations;
struct file_attrs;
struct attr_change;
struct completion;
struct mm_struct;

// ---- Per-namespace state (root.cpp) ----

// What the proc mounts of one process-identifier namespace share: they all use one
// superblock, so a new mount's options change every mount of the namespace.
struct proc_ns_state {
	pid_namespace *ns;
	vfsmount *proc_mnt;		// the internal mount
	dentry *proc_self;
	dentry *proc_thread_self;
	u32 pid_gid;			// the access group
	int hide_pid;			// 0, 1 or 2
	proc_ns_state *next;
};
[[nodiscard]] proc_ns_state *proc_ns_state_of(pid_namespace *ns);
[[nodiscard]] inline pid_namespace *proc_sb_ns(const superblock *sb)
{
	return static_cast<pid_namespace *>(sb->fs_info);
}

// Inode numbers of the two links, allocated at boot.
extern unsigned proc_self_inum;
extern unsigned proc_thread_self_inum;

// ---- Entries (generic.cpp) ----

// A full warning report from this file system's entry code.
#define proc_warn(...) ::kernel::warn_slowpath_fmt("fs/proc/generic", __LINE__, __VA_ARGS__)

void pde_put(proc_dir_entry *entry);
inline proc_dir_entry *pde_get(proc_dir_entry *entry)
{
	atomic_inc(&entry->count);
	return entry;
}
// Whether name is a process number: decimal, no leading zero, within 32 bits.
[[nodiscard]] bool proc_name_to_pid(const char *name, unsigned len, unsigned *nr);

extern const inode_operations proc_dir_inode_operations;
extern const file_operations proc_dir_operations;
extern const inode_operations proc_link_inode_operations;
extern const inode_operations proc_file_inode_operations;

// ---- Inodes (inode.cpp) ----

extern const superblock_operations proc_sops;
extern const file_operations proc_reg_file_ops;
void proc_inode_cache_setup();
// A directory-entry emit that reports whether the listing may go on.
[[nodiscard]] bool proc_emit(dir_context *ctx, const char *name, int len, u64 ino, unsigned type);
// "." and ".." of the directory open as f, from positions 0 and 1: whether the listing may go on.
[[nodiscard]] bool proc_emit_dots(file *f, dir_context *ctx);

// An opener of an entry file whose creator has a release.
struct proc_opener {
	file *f;
	list_link link;
	bool closing;
	completion *waiter;
};

// ---- The root (root.cpp) and the per-process directories (base.cpp) ----

int proc_fill_super(superblock *sb);
int proc_remount(superblock *sb, int *flags, char *data);
[[nodiscard]] dentry *proc_pid_lookup(inode *dir, dentry *d, unsigned flags);
int proc_pid_readdir(file *f, dir_context *ctx);
extern const inode_operations proc_self_inode_operations;
extern const inode_operations proc_thread_self_inode_operations;

// Per-process inodes.
[[nodiscard]] inode *proc_pid_make_inode(superblock *sb, task_struct *task);
// The owner of a per-process inode by the dumpability rule.
void proc_task_owner(task_struct *task, u16 mode, u32 *uid, u32 *gid);
int pid_revalidate(dentry *d, unsigned flags);
int pid_delete_dentry(const dentry *d);
extern const dentry_operations pid_dentry_operations;
int proc_setattr(dentry *d, attr_change *change);
int pid_getattr(vfsmount *mnt, dentry *d, file_attrs *attrs);
// The per-process link operations (cwd, root, exe and the fd links).
extern const inode_operations proc_pid_link_inode_operations;
// Whether the caller may read through task's links (ptrace read access).
[[nodiscard]] bool proc_fd_access_allowed(inode *node);

using instantiate_fn = dentry *(*)(inode *dir, dentry *d, task_struct *task, const void *ptr);
// Reports name through the dentry cache, making its inode with make when not cached.
[[nodiscard]] bool proc_fill_cache(file *f, dir_context *ctx, const char *name, int len,
				   instantiate_fn make, task_struct *task, const void *ptr);

// Descriptor directories (fd.cpp) and namespace files (namespaces.cpp).
extern const inode_operations proc_fd_inode_operations;
extern const file_operations proc_fd_operations;
extern const inode_operations proc_fdinfo_inode_operations;
extern const file_operations proc_fdinfo_operations;
extern const inode_operations proc_ns_dir_inode_operations;
extern const file_operations proc_ns_dir_operations;

} // namespace kernel
