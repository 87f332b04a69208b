// The proc file system: the tree of entries that subsystems register under /proc, the
// "proc" file-system type whose root joins that tree with one directory per process, and
// the inode record every proc inode (entries, per-process files, /proc/sys, namespace
// files) is made of.
//
// An entry is visible as soon as its creating call returns. Its file operations are only
// ever called through a guard, so remove_proc_entry may run while files on it are open:
// removal waits for running calls, calls the creator's release once for each open file,
// and every later call fails with a fixed result (EIO for reads and writes).
#pragma once

#include <kernel/fs/inode.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>
#include <uapi/fs/magic.h>

namespace kernel {

struct completion;
struct file_operations;
struct inode_operations;
struct pid;
struct pid_namespace;
struct seq_file;
struct superblock;
struct sysctl_registration;
struct sysctl_table;
struct task_struct;
struct tty_driver;
struct vfsmount;
struct dentry;
struct file;
struct dir_context;
struct path;

// One entry of the tree. Allocated zeroed with its name behind the record; the tree holds
// one reference, every inode made from it and every listing step one more.
struct proc_dir_entry {
	u32 low_ino;			// 0xF0000000 + an identifier; 1 for the root
	u16 mode;
	u32 nlink;
	u32 uid;
	u32 gid;
	s64 size;
	const inode_operations *proc_iops;
	const file_operations *proc_fops;
	proc_dir_entry *next;		// sibling, newest first
	proc_dir_entry *parent;		// the root is its own parent
	proc_dir_entry *subdir;		// first child
	void *data;			// PDE_DATA; a link's own copy of its target
	atomic_t count;
	atomic_t in_use;		// calls inside the file operations, plus the removal bias
	completion *pde_unload_completion;
	list_link pde_openers;		// proc_opener records of open files with a release
	u8 namelen;
	const char *name;
};

// The root entry "/proc".
extern proc_dir_entry proc_root;

// Creation. Each returns the new entry or null (and warns about bad names). A null parent
// means the root; the name may contain "/" to reach existing subdirectories. May sleep.
[[nodiscard]] proc_dir_entry *proc_create_data(const char *name, u16 mode, proc_dir_entry *parent,
					       const file_operations *fops, void *data);
[[nodiscard]] inline proc_dir_entry *
proc_create(const char *name, u16 mode, proc_dir_entry *parent, const file_operations *fops)
{
	return proc_create_data(name, mode, parent, fops, nullptr);
}
[[nodiscard]] proc_dir_entry *proc_mkdir_data(const char *name, u16 mode, proc_dir_entry *parent,
					      void *data);
[[nodiscard]] proc_dir_entry *proc_mkdir_mode(const char *name, u16 mode, proc_dir_entry *parent);
[[nodiscard]] proc_dir_entry *proc_mkdir(const char *name, proc_dir_entry *parent);
[[nodiscard]] proc_dir_entry *proc_symlink(const char *name, proc_dir_entry *parent,
					   const char *target);

// Removal. Both wait until no call runs in the entries' file operations; a directory goes
// with everything below it. remove_proc_subtree: 0 or -ENOENT.
void remove_proc_entry(const char *name, proc_dir_entry *parent);
[[nodiscard]] int remove_proc_subtree(const char *name, proc_dir_entry *parent);
void proc_remove(proc_dir_entry *entry);	// null is ignored

// The private data of the entry behind a proc inode, and of its parent.
[[nodiscard]] void *PDE_DATA(const inode *node);
[[nodiscard]] void *proc_get_parent_data(const inode *node);
void proc_set_size(proc_dir_entry *entry, s64 size);
void proc_set_user(proc_dir_entry *entry, u32 uid, u32 gid);

// Inode numbers of entries, namespaces and the two self links: 0, -ENOMEM or -ENOSPC.
[[nodiscard]] int proc_inum_alloc(unsigned *inum);
void proc_inum_free(unsigned inum);

// Mounts the internal /proc of the namespace whose init is being made: 0 or a negative error.
[[nodiscard]] int pid_ns_prepare_proc(pid_namespace *ns);

// Lookup and listing among an entry directory's children, for directories that show an
// entry's children without being that entry (the per-process "net").
[[nodiscard]] dentry *proc_lookup_entry(proc_dir_entry *dir, inode *node, dentry *d);
[[nodiscard]] int proc_readdir_entry(proc_dir_entry *dir, file *f, dir_context *ctx);

// The per-file operation of a per-process file: a link resolver or a single-record show.
using proc_pid_get_link_fn = int (*)(dentry *d, path *result);
using proc_pid_show_fn = int (*)(seq_file *m, pid_namespace *ns, pid *p, task_struct *task);
union proc_op {
	proc_pid_get_link_fn proc_get_link;
	proc_pid_show_fn proc_show;
};

// The inode record of the file system; the VFS inode is embedded.
struct proc_inode {
	pid *pid_ref;				// per-process inodes: the process, referenced
	int fd;					// fd and fdinfo inodes
	proc_op op;
	proc_dir_entry *pde;			// entry inodes: the entry, referenced
	sysctl_registration *sysctl;		// /proc/sys inodes: referenced
	const sysctl_table *sysctl_entry;
	void *ns;				// namespace files: referenced
	const struct ns_kind_operations *ns_ops;
	rcu_head rcu;
	kernel::inode vfs_inode;
};

[[nodiscard]] proc_inode *PROC_I(const inode *node);
[[nodiscard]] inline proc_dir_entry *PDE(const inode *node) { return PROC_I(node)->pde; }
[[nodiscard]] inline pid *proc_pid(const inode *node) { return PROC_I(node)->pid_ref; }
// The task of a per-process inode with a reference (put_task_struct), or null once gone.
[[nodiscard]] task_struct *get_proc_task(const inode *node);

// The inode of an entry: the caller's entry reference moves into it (or is dropped when no
// inode can be made: null).
[[nodiscard]] inode *proc_inode_for_entry(superblock *sb, proc_dir_entry *entry);

// The guard around an entry's file operations.
[[nodiscard]] bool proc_entry_enter(proc_dir_entry *entry);
void proc_entry_leave(proc_dir_entry *entry);
void proc_entry_drain(proc_dir_entry *entry);

// The start routine's set-up: the inode cache, the type, the self links, the first entries.
void proc_root_setup();
// The internal mount of a process-identifier namespace: 0 or error.
[[nodiscard]] int proc_mount_for_pid_ns(pid_namespace *ns);
// The proc superblock of a namespace's internal mount, or null before it exists.
[[nodiscard]] vfsmount *proc_mount_of_pid_ns(pid_namespace *ns);
// The terminal core's hooks: there is no /proc/tty tree, so they do nothing.
void proc_tty_driver_register_hook(tty_driver *driver);
void proc_tty_driver_unregister_hook(tty_driver *driver);

// Per-process directories. The access rule: whether the caller may see task's files at
// hidepid level (1 or 2) of the namespace's mounts.
[[nodiscard]] bool proc_pid_visible(pid_namespace *ns, task_struct *task, int level);
// Forgets the cached /proc names of a task being reaped.
void proc_drop_task_dentries(task_struct *task);

// Namespace files (/proc/<pid>/ns/*).
struct nsproxy;
struct ns_kind_operations {
	const char *name;
	u32 clone_flag;
	void *(*get)(task_struct *task);
	void (*put)(void *ns);
	int (*install)(nsproxy *set, void *ns);
	unsigned (*inum)(void *ns);
};
struct proc_ns_ref {
	void *ns;
	const ns_kind_operations *ops;
};
// The file of a namespace descriptor (referenced): -EBADF, -EINVAL for other files.
[[nodiscard]] file *proc_ns_file_get(int fd);
[[nodiscard]] proc_ns_ref proc_ns_of_inode(const inode *node);
[[nodiscard]] bool proc_is_ns_inode(const inode *node);

} // namespace kernel
