// Mount namespaces: the first one, made at boot around "rootfs", copies for CLONE_NEWNS,
// references, and switching a task into another one.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fs_struct.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/init/init_mounts.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/nsproxy.h>
#include <kernel/sched/sched.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <uapi/capability.h>
#include <uapi/sched.h>

#include "mount_internal.h"

namespace kernel {

// Makes, copies, counts and drops mount namespaces, and moves the calling task into another one.
// At boot mnt_init sets up the record cache and the hashes first, because init_mount_tree then
// mounts rootfs and wraps it in the first namespace. A copy duplicates the whole tree under the
// tree lock and moves the root and working directory of the given fs_struct to the matching new
// mounts. Namespaces are counted, and the last mount_ns_put unmounts the tree before it frees the
// record.
void mount_hashes_setup();

// Also the fallback for a task that has no namespace set; null until init_mount_tree has run.
mnt_namespace *init_mount_ns;

namespace {

// Incremented before use, so the first namespace gets 2.
u64 mount_ns_seq = 1;

mnt_namespace *
mount_ns_alloc()
{
	auto *ns = static_cast<mnt_namespace *>(kzalloc(sizeof(mnt_namespace), GFP_KERNEL));
	if (!ns)
		return ERR_PTR<mnt_namespace>(-ENOMEM);
	int err = proc_inum_alloc(&ns->inum);
	if (err) {
		kfree(ns);
		return ERR_PTR<mnt_namespace>(err);
	}
	ns->seq = ++mount_ns_seq;
	ns->count = 1;
	list_init(&ns->mounts);
	__init_waitqueue_head(&ns->poll_queue, "&new_ns->poll", nullptr);
	ns->owner = &init_user_ns;
	return ns;
}

void
mount_ns_free(mnt_namespace *ns)
{
	if (ns->inum)
		proc_inum_free(ns->inum);
	kfree(ns);
}

void
init_mount_tree()
{
	// A failed registration shows as the missing type below.
	(void)rootfs_register();
	fs_type *type = get_fs_type("rootfs");
	if (!type)
		panic("Can't find rootfs type");
	vfsmount *m = vfs_kern_mount(type, 0, "rootfs", nullptr);
	put_filesystem(type);
	if (IS_ERR(m))
		panic("Can't create rootfs");
	mnt_namespace *ns = mount_ns_create(m);
	if (IS_ERR(ns))
		panic("Can't allocate initial namespace");
	init_mount_ns = ns;
	init_nsproxy.mnt_ns = ns;
	// The count from the allocation stands for init_mount_ns; this one is for init_nsproxy.
	ns->count++;
	path root = {m, m->root};
	fs_set_pwd(get_current()->fs, &root);
	fs_set_root(get_current()->fs, &root);
}

} // namespace

mnt_namespace *
current_mount_ns()
{
	const nsproxy *set = get_current()->nsproxy;
	if (set && set->mnt_ns)
		return set->mnt_ns;
	return init_mount_ns;
}

bool
mount_in_caller_ns(const mount *m)
{
	return m->ns == current_mount_ns();
}

// No namespace files exist without /proc, so nothing can be one.
bool
mount_ns_is_ns_file(const dentry *)
{
	return false;
}

__init mnt_namespace *
mount_ns_create(vfsmount *m)
{
	mnt_namespace *ns = mount_ns_alloc();
	// The caller's reference on m is used up on failure too, so callers must not put it
	// themselves.
	if (IS_ERR(ns)) {
		mntput(m);
		return ns;
	}
	mount *root = real_mount(m);
	root->ns = ns;
	ns->root = root;
	list_add(&root->ns_link, &ns->mounts);
	return ns;
}

mnt_namespace *
mount_ns_copy(u32 flags, mnt_namespace *ns, user_namespace *user_ns, fs_struct *fs)
{
	if (!ns)
		ns = init_mount_ns;
	if (!(flags & CLONE_NEWNS)) {
		if (ns)
			ns->count++;
		return ns;
	}
	if (!ns)
		return ERR_PTR<mnt_namespace>(-EINVAL);
	mnt_namespace *copy = mount_ns_alloc();
	if (IS_ERR(copy))
		return copy;
	int copy_flags = COPY_UNBINDABLE | COPY_EXPIRE;
	if (user_ns != ns->owner)
		copy_flags |= COPY_SHARED_TO_SLAVE | COPY_UNPRIVILEGED;

	mount_tree_lock();
	mount *old = ns->root;
	mount *root = mount_copy_tree(old, old->mnt.root, copy_flags);
	if (IS_ERR(root)) {
		mount_tree_unlock();
		// The copy has no root yet, and mount_ns_put would follow that pointer, so the record is
		// freed directly.
		mount_ns_free(copy);
		return ERR_PTR<mnt_namespace>(PTR_ERR(root));
	}
	copy->root = root;
	// The copied mounts already form a ring through ns_link; inserting the list head into it turns
	// the ring into the namespace's list.
	list_add_tail(&copy->mounts, &root->ns_link);

	// Walk both trees in step; the copy lacks the subtrees that were not copied.
	vfsmount *old_root_mnt = nullptr, *old_pwd_mnt = nullptr;
	mount *p = old, *q = root;
	while (p) {
		q->ns = copy;
		if (fs) {
			if (&p->mnt == fs->root.mnt) {
				// The fs_struct's reference on the old mount passes to old_root_mnt and is put
				// after the unlock; the same goes for pwd below.
				fs->root.mnt = mntget(&q->mnt);
				old_root_mnt = &p->mnt;
			}
			if (&p->mnt == fs->pwd.mnt) {
				fs->pwd.mnt = mntget(&q->mnt);
				old_pwd_mnt = &p->mnt;
			}
		}
		p = mount_next(p, old);
		q = mount_next(q, root);
		if (!q)
			break;
		// Say the old tree is A, B, C and B was not copied: q steps from A's copy to C's while p
		// stands on B. The roots differ, so p moves on to C and the two are in step again.
		while (p && p->mnt.root != q->mnt.root)
			p = mount_next(p, old);
	}
	mount_tree_unlock();
	mntput(old_root_mnt);
	mntput(old_pwd_mnt);
	return copy;
}

void
mount_ns_put(mnt_namespace *ns)
{
	if (!ns || --ns->count > 0)
		return;
	// The tree goes first, since it is reached through ns->root.
	mount_drop_tree(&ns->root->mnt);
	mount_ns_free(ns);
}

int
mount_ns_install(nsproxy *set, mnt_namespace *ns)
{
	user_namespace *mine = current_cred()->user_namespace;
	if (!ns_capable(ns->owner, CAP_SYS_ADMIN) || !ns_capable(mine, CAP_SYS_CHROOT) ||
	    !ns_capable(mine, CAP_SYS_ADMIN))
		return -EPERM;
	fs_struct *fs = get_current()->fs;
	// Other users of the fs_struct would find their root and working directory changed along with
	// the caller's.
	if (!fs || fs->users != 1)
		return -EINVAL;
	// Counted before the old one is put: if both are the same namespace, the reverse order could
	// free it in between.
	ns->count++;
	mount_ns_put(set->mnt_ns);
	set->mnt_ns = ns;
	path root = {mntget(&ns->root->mnt), dget(ns->root->mnt.root)};
	// Goes down through mounts stacked on the namespace's root, so the task starts on the topmost
	// one.
	while (follow_down_one(&root)) {
	}
	fs_set_pwd(fs, &root);
	fs_set_root(fs, &root);
	path_put(&root);
	return 0;
}

// Unchecked: returns with the reached superblock's s_umount held for the caller.
dentry *
mount_subtree(vfsmount *m, const char *name) NO_THREAD_SAFETY_ANALYSIS
{
	mnt_namespace *ns = mount_ns_create(m);
	if (IS_ERR(ns))
		return ERR_PTR<dentry>(PTR_ERR(ns));
	path p;
	int err = vfs_path_lookup(m->root, m, name, WALK_FOLLOW | WALK_AUTOMOUNT, &p);
	// The temporary namespace goes, and its tree with it; the lookup's reference keeps
	// the mount reached until the superblock is held instead.
	mount_ns_put(ns);
	if (err)
		return ERR_PTR<dentry>(err);
	superblock *sb = p.mnt->sb;
	// Taken while the mount is still held. The mntput below may release the mount, and with it the
	// active reference that kept the superblock alive.
	atomic_inc(&sb->active_count);
	mntput(p.mnt);
	down_write(&sb->s_umount);
	return p.dentry;
}

__init void
mnt_init()
{
	mnt_cache = kmem_cache_create("mnt_cache", sizeof(mount), 0,
				      CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
	mount_hashes_setup();
	(void)kernfs_boot_setup();
	// Booting goes on without sysfs, unlike a failure with rootfs, which panics in
	// init_mount_tree.
	if (int err = sysfs_boot_setup())
		printk(KERN_WARNING "%s: sysfs_init error: %d\n", "mnt_init", err);
	init_mount_tree();
}

} // namespace kernel
