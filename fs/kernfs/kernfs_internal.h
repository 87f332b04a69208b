// What the kernfs files share among themselves: the node cache, the attributes record,
// the open state of a file node, the mount info of a superblock, and the operation tables
// the inode code hands out.
#pragma once

#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/memory_xattr.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <uapi/time.h>

namespace kernel {

struct inode;
struct inode_operations;
struct file_operations;
struct dentry_operations;
struct superblock_operations;
struct kmem_cache;

extern kmem_cache *kernfs_node_cache;

// Owner, group, mode and times changed through the VFS, kept for the node's next inodes,
// and its extended attributes.
struct kernfs_node_attrs {
	u16 mode;
	u32 uid;
	u32 gid;
	timespec atime;
	timespec mtime;
	timespec ctime;
	memory_xattr_list xattrs;
};

// One per file node while it is open.
struct kernfs_node_open_state {
	atomic_t refcnt;		// open handles
	atomic_t event;			// raised by each notification; starts at 1
	wait_queue_head poll;
	list_link files;		// kernfs_open_handle.list
};

// One per superblock.
struct kernfs_mount_info {
	superblock *sb;
	kernfs_hierarchy *root;
	const void *ns;
	list_link link;			// in root->supers
};

inline kernfs_mount_info *
kernfs_info(superblock *sb)
{
	return static_cast<kernfs_mount_info *>(sb->fs_info);
}

inline bool
kernfs_active(const kernfs_node *kn)
{
	return atomic_read(&kn->active) >= 0;
}

// The node of a dentry (its private pointer).
inline kernfs_node *
kernfs_dentry_node(const dentry *d)
{
	return static_cast<kernfs_node *>(d->fsdata);
}

// Warnings of the tree, in the warning-report form; the once variants print at most once
// per boot through the caller's flag.
#define KERNFS_WARN(...) warn_slowpath_fmt("fs/kernfs/dir", __LINE__, __VA_ARGS__)
#define KERNFS_WARN_ONCE(flag, ...)                                                          \
	do {                                                                                 \
		static bool flag;                                                            \
		if (!flag) {                                                                 \
			flag = true;                                                         \
			warn_slowpath_fmt("fs/kernfs/dir", __LINE__, __VA_ARGS__);           \
		}                                                                            \
	} while (0)

// dir.cpp and dir_remove.cpp: the halves for callers that hold the kernfs mutex.
void kernfs_node_activate_locked(kernfs_node *kn);
int kernfs_setattr_locked(kernfs_node *kn, const attr_change *change);
// Takes kn out of its parent's children: whether it was linked.
bool kernfs_unlink_sibling(kernfs_node *kn);
// The post-order walk of top's subtree (start with pos null): children before parents.
kernfs_node *kernfs_next_descendant_post(kernfs_node *pos, kernfs_node *top);
// The attributes record, made on first use: null when out of memory. Kernfs mutex held.
kernfs_node_attrs *kernfs_attrs_get(kernfs_node *kn);
void kernfs_attrs_free(kernfs_node_attrs *attrs);
// The parent's change and modification times become now, when it keeps attributes.
void kernfs_touch_parent(kernfs_node *parent);

// inode.cpp
struct vfsmount;
struct file_attrs;
int kernfs_inode_setup();
inode *kernfs_inode_get(superblock *sb, kernfs_node *kn);
// The operations every kind of node shares.
int kernfs_iop_setattr(dentry *d, attr_change *change);
int kernfs_iop_getattr(vfsmount *mnt, dentry *d, file_attrs *attrs);
int kernfs_iop_permission(inode *node, int mask);
int kernfs_iop_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags);
long kernfs_iop_getxattr(dentry *d, const char *name, void *value, size_t size);
long kernfs_iop_listxattr(dentry *d, char *list, size_t size);
int kernfs_iop_removexattr(dentry *d, const char *name);
void kernfs_inode_refresh(kernfs_node *kn, inode *node);
void kernfs_evict_inode(inode *node);
extern const inode_operations kernfs_inode_ops;
extern const inode_operations kernfs_dir_inode_ops;
extern const inode_operations kernfs_symlink_inode_ops;

// dir_ops.cpp
extern const file_operations kernfs_dir_fops;
extern const dentry_operations kernfs_dentry_ops;

// file.cpp
extern const file_operations kernfs_file_fops;
// Unmaps every mapping of kn's open files before kn goes (the removal's drain).
void kernfs_unmap_bin_file(kernfs_node *kn);

// xattr.cpp: the extended attributes of a node's attributes, under their mutex.
int kernfs_xattr_set(kernfs_node_attrs *attrs, const char *name, const void *value,
		     size_t size, int flags);
long kernfs_xattr_get(kernfs_node_attrs *attrs, const char *name, void *value, size_t size);
long kernfs_xattr_list(kernfs_node_attrs *attrs, char *list, size_t size);
int kernfs_xattr_remove(kernfs_node_attrs *attrs, const char *name);

// symlink.cpp: the link's target text into a page, relative to the link's directory.
int kernfs_link_target_path(kernfs_node *parent, kernfs_node *target, char *path);

} // namespace kernel
