// The VFS side of jffs2: in-core inodes embedding their jffs2 state, the mount state of a
// superblock, and reading inodes into the VFS.
#pragma once

#include <kernel/container_of.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/locking/rcu_head.h>
#include <uapi/fs/magic.h>

#include "nodelist/nodelist.h"

namespace kernel {

struct dentry;

// One per in-core inode, from the "jffs2_i" cache.
struct jffs2_inode {
	jffs2_inode_state f;
	inode vfs_inode;
	rcu_head rcu;
};

inline jffs2_inode_state *
jffs2_state_of(inode *node)
{
	return &container_of(node, jffs2_inode, vfs_inode)->f;
}

inline inode *
jffs2_vfs_inode(jffs2_inode_state *f)
{
	return &container_of(f, jffs2_inode, f)->vfs_inode;
}

inline jffs2_mount_state *
jffs2_mount_of(superblock *sb)
{
	return static_cast<jffs2_mount_state *>(sb->fs_info);
}

// The in-core inode of ino, read from flash when it is not in core, or an error pointer.
[[nodiscard]] inode *jffs2_iget(superblock *sb, u32 ino);

// For the garbage collector: an inode in core with a reference, null for an unlinked inode
// not in core, or an error pointer; released with jffs2_gc_release_inode.
[[nodiscard]] jffs2_inode_state *jffs2_gc_fetch_inode(jffs2_mount_state *c, u32 ino,
						      bool unlinked);
void jffs2_gc_release_inode(jffs2_mount_state *c, jffs2_inode_state *f);
// For the garbage collector: the page-cache page holding offset, read and mapped (the
// address of its bytes), or an error pointer; released with jffs2_gc_release_page.
[[nodiscard]] u8 *jffs2_gc_fetch_page(jffs2_mount_state *c, jffs2_inode_state *f, u32 offset,
				      void **pg);
void jffs2_gc_release_page(jffs2_mount_state *c, u8 *addr, void **pg);
// Starts and stops the collector thread "jffs2_gcd_mtd%d" of a read-write mount.
[[nodiscard]] int jffs2_gc_thread_start(jffs2_mount_state *c);
void jffs2_gc_thread_stop(jffs2_mount_state *c);

// Decoding file handles: an inode number and, for directories, the parent's.
struct jffs2_export_operations {
	dentry *(*fh_to_dentry)(superblock *sb, const u32 *fh, int fh_len, int fh_type);
	dentry *(*fh_to_parent)(superblock *sb, const u32 *fh, int fh_len, int fh_type);
	dentry *(*get_parent)(dentry *child);
};
extern const jffs2_export_operations jffs2_export_ops;
// The parent directory of a directory, or an error pointer (-ESTALE when it has none).
[[nodiscard]] dentry *jffs2_get_parent(dentry *child);

// Parses a comma-separated option string into c: 0, -EINVAL or -ENOMEM.
[[nodiscard]] int jffs2_parse_options(jffs2_mount_state *c, const char *data);

} // namespace kernel
