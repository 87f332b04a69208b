// Mounts: one superblock's dentry tree placed at a dentry of another mount. Only the part
// path lookup needs exists so far: the record with its public handle, references, write
// access, the child search and a root mount made from a superblock's root.
#pragma once

#include <kernel/fs.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct dentry;
struct superblock;
struct fs_type;

// Mount flags.
namespace mount_flag {
constexpr u32 nosuid = 0x1;
constexpr u32 nodev = 0x2;
constexpr u32 noexec = 0x4;
constexpr u32 noatime = 0x8;
constexpr u32 nodiratime = 0x10;
constexpr u32 relatime = 0x20;
constexpr u32 readonly = 0x40;
constexpr u32 internal = 0x4000;
constexpr u32 locked = 0x800000;
constexpr u32 doomed = 0x1000000;
} // namespace mount_flag

// The public handle of a mount: the field group that callers outside the mount code see.
struct vfsmount {
	dentry *root;		// referenced
	superblock *sb;		// holds one active reference
	u32 flags;
};

struct mount {
	hlist_node hash_link;
	mount *parent;		// itself when not attached
	dentry *mountpoint;	// the covered dentry in parent; its own root when not attached
	vfsmount mnt;
	list_link release_link;
	int count;
	int writers;
	list_link children;
	list_link child;	// in parent->children
	list_link sb_link;
	char *devname;
};

inline mount *
real_mount(vfsmount *m)
{
	return container_of(m, mount, mnt);
}

// The tree's sequence count: even when stable. Lock-free walks sample it.
extern unsigned mount_seq;

[[nodiscard]] vfsmount *mntget(vfsmount *m);	// null allowed
void mntput(vfsmount *m);			// null allowed; the last one releases the mount
// A mount of the superblock whose root dentry is root (a new reference on it and an active
// reference on sb are taken), not attached anywhere; null when out of memory.
[[nodiscard]] vfsmount *mount_create_root(dentry *root, const char *devname);
// A new mount of the type (mount(2) flags; SB_KERNMOUNT marks it internal), not attached
// anywhere: the handle or an error pointer (-ENODEV without a type).
[[nodiscard]] vfsmount *vfs_kern_mount(fs_type *type, int flags, const char *name, void *data);
// Attaches child on (parent, mountpoint) and marks the dentry mounted.
void mount_attach(mount *child, mount *parent, dentry *mountpoint);
// Undoes mount_attach (nothing when child is not attached).
void mount_detach(mount *child);
// The mount attached on (parent, d) with a reference, or null.
[[nodiscard]] vfsmount *mount_find_child(vfsmount *parent, const dentry *d);
// Whether the walk may keep a view sampled at seq (takes a mount reference when it may).
[[nodiscard]] bool mount_confirm_rcu(vfsmount *m, unsigned seq);
// Whether d has a mount on it (the only namespace there is counts as the caller's).
[[nodiscard]] bool mount_is_local_mountpoint(const dentry *d);
// Detaches (and drops) every mount attached on d.
void mount_detach_all_at(dentry *d);

// Write access through a mount: 0, or -EROFS on a read-only mount or superblock.
[[nodiscard]] int mnt_want_write(vfsmount *m);
void mnt_drop_write(vfsmount *m);

} // namespace kernel
