// Mounts: one superblock's dentry tree (or a subtree of it) placed at a dentry of another
// mount, the mount sites (one per mounted-on dentry), the mount tree of a namespace and the
// namespaces themselves.
//
// Locks: changes of the tree hold mount_tree_sem for writing (mount_tree_lock/unlock); the
// fields lock-free walks read (hash chains, parent, mountpoint, flags, count of detached
// mounts) change only while mount_seq is odd. The inode mutex of a mount point comes before
// mount_tree_sem (mount_site_lock).
#pragma once

#include <kernel/fs/fs.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/sched/task_work.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <uapi/fs/mount.h>

namespace kernel {

struct dentry;
struct superblock;
struct fs_type;
struct fs_struct;
struct nsproxy;
struct user_namespace;
struct mnt_namespace;

// Mount flags.
namespace mount_flag {
constexpr u32 nosuid = 0x1;
constexpr u32 nodev = 0x2;
constexpr u32 noexec = 0x4;
constexpr u32 noatime = 0x8;
constexpr u32 nodiratime = 0x10;
constexpr u32 relatime = 0x20;
constexpr u32 readonly = 0x40;
constexpr u32 shrinkable = 0x100;
constexpr u32 write_hold = 0x200;
constexpr u32 shared = 0x1000;
constexpr u32 unbindable = 0x2000;
constexpr u32 internal = 0x4000;
constexpr u32 lock_atime = 0x40000;
constexpr u32 lock_noexec = 0x80000;
constexpr u32 lock_nosuid = 0x100000;
constexpr u32 lock_nodev = 0x200000;
constexpr u32 lock_readonly = 0x400000;
constexpr u32 locked = 0x800000;
constexpr u32 doomed = 0x1000000;
constexpr u32 sync_umount = 0x2000000;
constexpr u32 marked = 0x4000000;

constexpr u32 user_settable = 0x7f;
constexpr u32 atime_mask = 0x38;
constexpr u32 inheritable = 0xf8ffadff;	// a new mount never inherits the others
} // namespace mount_flag

// The mount flags that only propagate.
constexpr u32 MOUNT_PROPAGATION = MOUNT_UNBINDABLE | MOUNT_PRIVATE | MOUNT_SLAVE | MOUNT_SHARED;

// Copy flags of mount_clone and mount_copy_tree.
constexpr int COPY_EXPIRE = 0x1;
constexpr int COPY_SLAVE = 0x2;
constexpr int COPY_UNBINDABLE = 0x4;
constexpr int COPY_MAKE_SHARED = 0x8;
constexpr int COPY_PRIVATE = 0x10;
constexpr int COPY_SHARED_TO_SLAVE = 0x20;
constexpr int COPY_UNPRIVILEGED = 0x40;
constexpr int COPY_NS_FILE = 0x80;

// How bits of mount_umount_tree.
constexpr int TREE_SYNC = 1;
constexpr int TREE_PROPAGATE = 2;

// The public handle of a mount: the field group that callers outside the mount code see.
struct vfsmount {
	dentry *root;		// referenced
	superblock *sb;		// holds one active reference
	u32 flags;
};

struct mount;

// One per dentry that has mounts on it; while it exists the dentry is marked mounted.
struct mount_site {
	hlist_node hash_link;
	dentry *covered;	// not referenced
	hlist_head mounts;	// mount.site_link
	int count;		// attached mounts plus holders of the place's lock
};

// A mount. References: the tree (one per attached mount), every path that names it, and the
// namespace's root. The last mntput outside a namespace marks it doomed and queues its
// cleanup (task work, the deferred list, or at once for internal mounts).
struct mount {
	hlist_node hash_link;	// mount hash; also the unmount and propagation work lists
	mount *parent;		// itself when not attached
	dentry *mountpoint;	// the covered dentry in parent; its own root when not attached
	vfsmount mnt;
	union {			// one use at a time, in this order of the mount's life
		list_link release_link;	// the deferred-release list
		task_work release_work;	// cleanup before the task returns to user space
		rcu_head release_rcu;	// the final free
	};
	int count;
	int writers;
	list_link children;
	list_link child;	// in parent->children
	list_link sb_link;	// in sb->mounts
	char *devname;
	list_link ns_link;	// in ns->mounts, tree order
	list_link expire_link;
	list_link peers;	// ring of the peer group
	list_link slaves;
	list_link slave_link;	// in master->slaves
	mount *master;
	mnt_namespace *ns;	// null outside any namespace; mount_ns_internal() for kernel mounts
	mount_site *site;
	hlist_node site_link;
	hlist_head notify_marks;
	u32 notify_mask;
	int id;
	int group_id;		// 0 outside a peer group
	int expiry_mark;
	hlist_head pins;
	path old_mountpoint;	// after an unmount, until the deferred release
};

// The -EINVAL error-pointer value marks a long-lived kernel-internal mount's namespace.
inline mnt_namespace *
mount_ns_internal()
{
	return reinterpret_cast<mnt_namespace *>(-22L);
}

inline mount *
real_mount(vfsmount *m)
{
	return container_of(m, mount, mnt);
}

// A set of processes' mount tree.
struct mnt_namespace {
	int count;
	unsigned inum;
	mount *root;
	list_link mounts;	// mount.ns_link, tree order
	user_namespace *owner;
	u64 seq;		// creation order: the first namespace is 2
	wait_queue_head poll_queue;
	u64 event;		// last change seen
};

// The tree's sequence count: even when stable. Lock-free walks sample it.
extern unsigned mount_seq;
// Global count of tree changes; namespaces' event catches up with it.
extern u64 mount_tree_event;

// ---- References and write access (fs/mount.cpp) ----

[[nodiscard]] vfsmount *mntget(vfsmount *m);	// null allowed
void mntput(vfsmount *m);			// null allowed; clears the expiry mark
void mount_put_no_expire(mount *m);
[[nodiscard]] int mount_count_get(mount *m);
// Write access through a mount: 0, or -EROFS on a read-only mount or superblock.
[[nodiscard]] int mnt_want_write(vfsmount *m);
void mnt_drop_write(vfsmount *m);
[[nodiscard]] int mnt_want_write_file(file *f);
void mnt_drop_write_file(file *f);
[[nodiscard]] int mount_want_write_raw(vfsmount *m);
void mount_drop_write_raw(vfsmount *m);
[[nodiscard]] int __mnt_is_readonly(vfsmount *m);
[[nodiscard]] int mnt_clone_write(vfsmount *m);
// A read-only remount's check of sb's mounts: 0, or -EBUSY with writers or pending removals.
[[nodiscard]] int mounts_prepare_readonly(superblock *sb);
// Makes one mount read-only (-EBUSY while it has writers) or writable.
[[nodiscard]] int mount_make_readonly(mount *m);
void mount_make_writable(mount *m);

// ---- Creation (fs/mount.cpp) ----

// A mount of the superblock whose root dentry is root (a new reference on it and an active
// reference on sb are taken), not attached anywhere; null when out of memory.
[[nodiscard]] vfsmount *mount_create_root(dentry *root, const char *devname);
// A new mount of the type (mount(2) flags; MOUNT_KERNMOUNT marks it internal), not attached
// anywhere: the handle or an error pointer (-ENODEV without a type).
[[nodiscard]] vfsmount *vfs_kern_mount(fs_type *type, int flags, const char *name, void *data);
[[nodiscard]] vfsmount *kern_mount_data(fs_type *type, void *data);
void kern_unmount(vfsmount *m);
[[nodiscard]] mount *mount_clone(mount *old, dentry *root, int copy_flags);
[[nodiscard]] mount *mount_copy_tree(mount *m, dentry *d, int copy_flags);
[[nodiscard]] vfsmount *clone_private_mount(const path *p);
// Identifier allocators.
[[nodiscard]] int mount_group_id_alloc(mount *m);
void mount_group_id_free(mount *m);

// ---- Lookup (fs/namespace.cpp) ----

[[nodiscard]] mount *mount_hash_find(vfsmount *parent, const dentry *d);
[[nodiscard]] mount *mount_hash_find_last(vfsmount *parent, const dentry *d);
// The mount attached on (parent, d) with a reference, or null.
[[nodiscard]] vfsmount *mount_find_child(vfsmount *parent, const dentry *d);
// Whether the walk may keep a view sampled at seq (takes a mount reference when it may).
[[nodiscard]] bool mount_confirm_rcu(vfsmount *m, unsigned seq);

// ---- The tree (fs/namespace.cpp) ----

void mount_tree_lock();
void mount_tree_unlock();	// releases what was unmounted meanwhile
void mount_seq_write_begin();
void mount_seq_write_end();
void mount_set_site(mount *parent, mount_site *site, mount *child);
void mount_attach(mount *m, mount *parent, mount_site *site);
void mount_commit_tree(mount *m, mount *shadows);
// Detaches m, reporting (parent handle, mount point) in *old with their references.
void mount_detach(mount *m, path *old);
void mount_umount_tree(mount *m, int how);
void mount_drop_tree(vfsmount *m);
// The lock of a place: inode mutex, mount_tree_sem, a site on the topmost dentry; *p may
// move onto a mount found on it. The site, or an error pointer (-ENOENT, -ENOMEM).
[[nodiscard]] mount_site *mount_site_lock(path *p);
void mount_site_unlock(mount_site *site);
void mount_site_put(mount_site *site);
// Whether d has a mount of the caller's namespace (or of no namespace) on it.
[[nodiscard]] bool mount_is_local_mountpoint(const dentry *d);
// Unmounts every mount attached on d (d is going away).
void mount_detach_all_at(dentry *d);
void mount_ns_touch(mnt_namespace *ns);
[[nodiscard]] int may_umount_tree(vfsmount *m);
[[nodiscard]] int may_umount(vfsmount *m);
[[nodiscard]] bool path_is_under(const path *p1, const path *p2);
[[nodiscard]] bool path_is_reachable(mount *m, dentry *d, const path *root);
// Tree-order walk of the subtree at root: the mount after p, or null.
[[nodiscard]] mount *mount_next(mount *p, mount *root);

// Kernel-made trees (test fixtures): attach child on (parent, point) and undo it.
void mount_attach(mount *child, mount *parent, dentry *point);
void mount_detach(mount *child);

// Options kept for the listings.
[[nodiscard]] int save_mount_options(superblock *sb, const char *text);
void replace_mount_options(superblock *sb, char *text);

// ---- Namespaces (fs/mount_ns.cpp) ----

// The caller's mount namespace (the initial one for tasks without a set).
[[nodiscard]] mnt_namespace *current_mount_ns();
// A namespace with m as its root (m's reference becomes the namespace's); on failure m is
// dropped and the error pointer returned.
[[nodiscard]] mnt_namespace *mount_ns_create(vfsmount *m);
// Without CLONE_NEWNS ns with one more reference; with it a copy of ns's tree, and fs (may
// be null) moved into the copy. An error pointer (-ENOMEM, -EINVAL) on failure. Sleeps.
[[nodiscard]] mnt_namespace *mount_ns_copy(u32 flags, mnt_namespace *ns, user_namespace *user_ns,
					   fs_struct *fs);
// The last reference unmounts the whole tree. Sleeps.
void mount_ns_put(mnt_namespace *ns);
// Switches set (and the caller's root and working directory) to ns: 0, -EPERM, -EINVAL.
[[nodiscard]] int mount_ns_install(nsproxy *set, mnt_namespace *ns);
[[nodiscard]] bool mount_ns_is_ns_file(const dentry *d);
// The dentry at name below m's root, with an active superblock reference and s_umount held
// for writing; m (whose reference it takes) is unmounted. An error pointer on failure.
[[nodiscard]] dentry *mount_subtree(vfsmount *m, const char *name);
[[nodiscard]] bool mount_in_caller_ns(const mount *m);

// Start-up: caches, hashes, "rootfs" as "/" of the first namespace.
void mnt_init();

// ---- Propagation (fs/namespace_propagation.cpp) ----

void mount_change_propagation(mount *m, u32 type);
[[nodiscard]] int mount_attach_recursive(mount *source, mount *dest, mount_site *site,
					 path *old_parent);
[[nodiscard]] int propagation_mount_busy(mount *m, int refs);
[[nodiscard]] int propagate_unmount(hlist_head *list);
[[nodiscard]] int propagation_dominating_id(mount *m, const path *root);
[[nodiscard]] int mount_group_ids_invent(mount *m, bool recursive);
void mount_group_ids_cleanup(mount *m, mount *end);
void mount_pins_kill(mount *m);
void super_pins_kill(superblock *sb);

// A pin: killed when its mount or superblock goes away; kill must unlink it from both lists.
struct pin_record {
	int count;
	hlist_node sb_pin_link;
	hlist_node mount_pin_link;
	void (*kill)(pin_record *pin);
};

// ---- The system calls (fs/namespace_syscalls.cpp) ----

[[nodiscard]] int mount_request(const char *dev, user_ptr<const char> dir, const char *type,
				u32 flags, void *data);
[[nodiscard]] int mount_add(mount *m, path *p, u32 mnt_flags);
[[nodiscard]] int mount_finish_automount(vfsmount *m, path *p);
void mnt_set_expiry(vfsmount *m, list_link *expiry_list);
void mark_mounts_for_expiry(list_link *expiry_list);
[[nodiscard]] long sys_mount(user_ptr<char> dev, user_ptr<char> dir, user_ptr<char> type, u32 flags,
			     user_ptr<void> data);
[[nodiscard]] long sys_umount2(user_ptr<const char> name, int flags);
[[nodiscard]] long sys_umount(user_ptr<const char> name);
[[nodiscard]] long sys_pivot_root(user_ptr<const char> new_root, user_ptr<const char> put_old);

} // namespace kernel
