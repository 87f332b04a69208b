// The mount system calls: mount(2) with its modes (new mount, remount, bind, move, change of
// propagation type), umount/umount2, pivot_root, the end of an automount and the expiry of
// unused mounts. Each decodes its flags, looks its names up before taking any lock, checks
// the rules in a fixed order and then edits the tree under mount_tree_sem.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fs_struct.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry_move.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/capability.h>

#include "mount_internal.h"

namespace kernel {

namespace {

// Copies a request's strings and option page into the kernel, resolves the target and hands it to
// one helper per mode. From sys_mount the path leads to mount_request, which turns request bits
// into per-mount flags and tries remount, bind, propagation change, move and new mount in that
// order. Helpers that graft get an attachment site, or an error pointer, from mount_site_lock and
// give it back through mount_site_unlock. Unmounting and pivoting are bracketed by
// mount_seq_write_begin and mount_seq_write_end. Explicit unmounts and timed expiry share one mark
// on the mount, so the way a reference is dropped matters.
constexpr long MOUNT_TEXT_MAX = 4096;
constexpr size_t MOUNT_DATA_SIZE = 4096;
constexpr uintptr_t USER_SPACE_END = 0x80000000;

// The right to mount: CAP_SYS_ADMIN in the user namespace owning the caller's namespace.
bool
may_mount()
{
	// A task without a mount namespace is judged against init_user_ns, so owner is not read
	// through a null pointer.
	mnt_namespace *ns = current_mount_ns();
	return ns_capable(ns ? ns->owner : &init_user_ns, CAP_SYS_ADMIN);
}

bool
dentry_is_symlink_type(const dentry *d)
{
	return (d->flags & dentry_flag::type_mask) == dentry_flag::type_symlink;
}

// The IS_ROOT test keeps an unhashed root dentry from being taken for a removed directory.
bool
dentry_unlinked(const dentry *d)
{
	return d_unhashed(d) && !IS_ROOT(d);
}

// A kernel copy of a user string of at most MOUNT_TEXT_MAX bytes; null stays null.
char *
mount_text_from_user(user_ptr<char> text, long *err)
{
	*err = 0;
	// This is success with a null result, so callers must test err and not the returned pointer.
	if (!text.unsafe_address())
		return nullptr;
	user_ptr<const char> from(text.unsafe_address());
	// The length includes the terminating NUL, and 0 means the string could not be read. "abc"
	// gives 4. A string of 4095 characters gives 4096 and still fits, while a longer one is
	// refused with -EINVAL.
	long length = strnlen_user(from, MOUNT_TEXT_MAX);
	if (!length) {
		*err = -EFAULT;
		return nullptr;
	}
	if (length > MOUNT_TEXT_MAX) {
		*err = -EINVAL;
		return nullptr;
	}
	auto *copy = static_cast<char *>(kmalloc(size_t(length), GFP_KERNEL));
	if (!copy) {
		*err = -ENOMEM;
		return nullptr;
	}
	if (copy_from_user(copy, user_ptr<const void>(text.unsafe_address()), size_t(length))) {
		kfree(copy);
		*err = -EFAULT;
		return nullptr;
	}
	// Another thread may rewrite the string between the measuring and the copying, so the
	// terminator is written here whatever was copied. The index is valid because length is at
	// least 1.
	copy[length - 1] = '\0';
	return copy;
}

// The option page: up to a page from user memory, never past its end, as much as can be read.
void *
mount_copy_data_page(user_ptr<void> data, long *err)
{
	*err = 0;
	if (!data.unsafe_address())
		return nullptr;
	// Zeroed memory makes the tail read as zeros when the size is clipped below.
	auto *page = static_cast<char *>(kzalloc(MOUNT_DATA_SIZE, GFP_KERNEL));
	if (!page) {
		*err = -ENOMEM;
		return nullptr;
	}
	uintptr_t from = data.unsafe_address();
	size_t size = MOUNT_DATA_SIZE;
	// A page that would cross the end of user space is clipped. From 0x7ffffe00, for example, only
	// 0x200 bytes are asked for.
	if (from < USER_SPACE_END && USER_SPACE_END - from < size)
		size = USER_SPACE_END - from;
	// If the bulk copy fails, the loop finds the readable prefix byte by byte. With 100 readable
	// bytes before an unmapped page, copied ends at 100 and the rest is cleared, since the failed
	// bulk copy may have left data there. Only an unreadable first byte makes the whole call fail.
	if (copy_from_user(page, user_ptr<const void>(from), size)) {
		size_t copied = 0;
		while (copied < size &&
		       !copy_from_user(page + copied, user_ptr<const void>(from + copied), 1))
			copied++;
		if (!copied) {
			kfree(page);
			*err = -EFAULT;
			return nullptr;
		}
		memset(page + copied, 0, MOUNT_DATA_SIZE - copied);
	}
	return page;
}

// Tells whether the path names the top of its mount and not some directory inside it. Remount,
// move, unmount and propagation changes act on whole mounts and insist on this.
bool
mount_is_root_of(const path *p)
{
	return p->dentry == p->mnt->root;
}

// ---- mount(2) modes ----

// A remount of sb (s_umount held for writing). Going read-only first checks that no mount
// of it has writers (-EBUSY), and holds new writers off until the file system has answered.
int
superblock_remount_checked(superblock *sb, u32 flags, void *data)
{
	if ((flags & MOUNT_RDONLY) && !(sb->flags & SB_RDONLY)) {
		int err = mounts_prepare_readonly(sb);
		if (err)
			return err;
	}
	int err = super_remount(sb, int(flags), data, false);
	// A refused remount has to let writers in again, so the mark that holds them off is cleared.
	if (err)
		sb->readonly_remount = 0;
	return err;
}

int
mount_change_readonly(mount *m, u32 flags)
{
	bool wanted = flags & MOUNT_RDONLY;
	// Asking for the state the mount already has succeeds at once, without looking for writers.
	if (wanted == bool(m->mnt.flags & mount_flag::readonly))
		return 0;
	if (wanted)
		return mount_make_readonly(m);
	mount_make_writable(m);
	return 0;
}

// Changes one mount with MOUNT_BIND, or the superblock and this mount's flags without it. The path
// must name the top of a mount in the caller's namespace.
int
mount_remount(path *p, u32 flags, u32 mnt_flags, void *data)
{
	mount *m = real_mount(p->mnt);
	superblock *sb = p->mnt->sb;
	if (!mount_in_caller_ns(m) || !mount_is_root_of(p))
		return -EINVAL;
	const u32 have = m->mnt.flags;
	// A locked restriction may be kept but not dropped: a mount with lock_nodev refuses any
	// request that lacks nodev. For lock_atime the whole access-time setting must equal the
	// present one, so even a stricter mode is refused.
	if (((have & mount_flag::lock_readonly) && !(mnt_flags & mount_flag::readonly)) ||
	    ((have & mount_flag::lock_nodev) && !(mnt_flags & mount_flag::nodev)) ||
	    ((have & mount_flag::lock_nosuid) && !(mnt_flags & mount_flag::nosuid)) ||
	    ((have & mount_flag::lock_noexec) && !(mnt_flags & mount_flag::noexec)) ||
	    ((have & mount_flag::lock_atime) &&
	     (have & mount_flag::atime_mask) != (mnt_flags & mount_flag::atime_mask)))
		return -EPERM;
	down_write(&sb->s_umount);
	int err;
	// The bind form touches only this mount, so the right checked in mount_request is enough. A
	// superblock can be shared by mounts in other namespaces, hence the wider capable test on the
	// other branch.
	if (flags & MOUNT_BIND)
		err = mount_change_readonly(m, flags);
	else if (!capable(CAP_SYS_ADMIN))
		err = -EPERM;
	else
		err = superblock_remount_checked(sb, flags, data);
	if (!err) {
		mount_seq_write_begin();
		// Only the user_settable bits come from the request. All other bits keep their present
		// value, so a remount cannot clear the internal ones.
		m->mnt.flags = (mnt_flags & mount_flag::user_settable) |
			       (m->mnt.flags & ~mount_flag::user_settable);
		mount_seq_write_end();
		mount_ns_touch(m->ns);
	}
	up_write(&sb->s_umount);
	return err;
}

// Looks for locked mounts directly on m at or below d. A bind without MOUNT_REC would leave them
// out and so reveal the directories they cover, which is why mount_bind refuses it.
bool
mount_has_locked_children(mount *m, dentry *d)
{
	mount *child;
	list_for_each_entry(child, &m->children, child) {
		if (dentry_is_below(child->mountpoint, d) && (child->mnt.flags & mount_flag::locked))
			return true;
	}
	return false;
}

// Attaches m at the site after checking that both sides are of one kind: a directory covers a
// directory, anything else a non-directory. The null last argument means there is no former parent
// to report, unlike in mount_move.
int
mount_graft_tree(mount *m, mount *parent, mount_site *site)
{
	if (m->mnt.sb->flags & SB_NOUSER)
		return -EINVAL;
	if (d_is_dir(site->covered) != d_is_dir(m->mnt.root))
		return -ENOTDIR;
	return mount_attach_recursive(m, parent, site, nullptr);
}

// Clones the source with old.dentry as its root, so a plain subdirectory can be bound as well as a
// whole mount. The source is looked up before the site is locked, and its path is held until after
// the unlock.
int
mount_bind(path *p, const char *old_name, bool recursive)
{
	if (!old_name || !*old_name)
		return -EINVAL;
	path old;
	int err = kern_path(old_name, WALK_FOLLOW | WALK_AUTOMOUNT, &old);
	if (err)
		return err;
	mount_site *site = mount_site_lock(p);
	if (IS_ERR(site)) {
		path_put(&old);
		return int(PTR_ERR(site));
	}
	mount *old_m = real_mount(old.mnt);
	mount *parent = real_mount(p->mnt);
	err = -EINVAL;
	if ((old_m->mnt.flags & mount_flag::unbindable) || !mount_in_caller_ns(parent) ||
	    !mount_in_caller_ns(old_m) ||
	    (!recursive && mount_has_locked_children(old_m, old.dentry)))
		goto unlock;
	{
		mount *m = recursive ? mount_copy_tree(old_m, old.dentry, COPY_NS_FILE)
				     : mount_clone(old_m, old.dentry, 0);
		if (IS_ERR(m)) {
			err = int(PTR_ERR(m));
			goto unlock;
		}
		// sys_umount2 refuses locked mounts, so the top copy loses the flag and the caller can
		// unmount what it has bound.
		m->mnt.flags &= ~mount_flag::locked;
		err = mount_graft_tree(m, parent, site);
		// The copy may be a whole tree by now, so a failed graft is undone with mount_umount_tree
		// and not with a single put.
		if (err) {
			mount_seq_write_begin();
			mount_umount_tree(m, TREE_SYNC);
			mount_seq_write_end();
		}
	}
unlock:
	mount_site_unlock(site);
	path_put(&old);
	return err;
}

// The one propagation type a request names, or 0.
u32
mount_propagation_type(u32 flags)
{
	// MOUNT_REC and MOUNT_SILENT may accompany a type and are taken out first. The test type &
	// (type - 1) is nonzero when more than one bit is left: for 4 and 8 together, 12 & 11 is 8, so
	// the request is refused.
	u32 type = flags & ~(MOUNT_REC | MOUNT_SILENT);
	if (!type || (type & (type - 1)) || !(type & MOUNT_PROPAGATION))
		return 0;
	return type;
}

int
mount_change_type(path *p, u32 flags)
{
	if (!mount_is_root_of(p))
		return -EINVAL;
	u32 type = mount_propagation_type(flags);
	if (!type)
		return -EINVAL;
	bool recursive = flags & MOUNT_REC;
	mount *m = real_mount(p->mnt);
	mount_tree_lock();
	int err = 0;
	// Group identifiers are obtained for every mount concerned before any type changes. This step
	// can fail, and then the propagation types are still as they were.
	if (type == MOUNT_SHARED)
		err = mount_group_ids_invent(m, recursive);
	if (!err) {
		mount_seq_write_begin();
		// Without MOUNT_REC the loop ends after m itself.
		for (mount *q = m; q; q = recursive ? mount_next(q, m) : nullptr)
			mount_change_propagation(q, type);
		mount_seq_write_end();
	}
	mount_tree_unlock();
	return err;
}

// Looks for an unbindable mount in the tree at m, m included. A move below a shared mount must be
// copied to its peers, and an unbindable mount may not be copied.
bool
mount_tree_has_unbindable(mount *m)
{
	for (mount *p = m; p; p = mount_next(p, m)) {
		if (p->mnt.flags & mount_flag::unbindable)
			return true;
	}
	return false;
}

int
mount_move(path *p, const char *old_name)
{
	if (!old_name || !*old_name)
		return -EINVAL;
	path old;
	int err = kern_path(old_name, WALK_FOLLOW, &old);
	if (err)
		return err;
	mount_site *site = mount_site_lock(p);
	if (IS_ERR(site)) {
		path_put(&old);
		return int(PTR_ERR(site));
	}
	mount *old_m = real_mount(old.mnt);
	mount *dest = real_mount(p->mnt);
	path old_parent = {};
	err = -EINVAL;
	// The source must be the top of an attached, unlocked mount. A mount that is its own parent
	// has no place to be moved from, and a shared parent is refused because its peers would keep
	// the mount at the old place.
	if (!mount_in_caller_ns(dest) || !mount_in_caller_ns(old_m) ||
	    (old_m->mnt.flags & mount_flag::locked) || !mount_is_root_of(&old) ||
	    old_m->parent == old_m || d_is_dir(p->dentry) != d_is_dir(old.dentry) ||
	    (old_m->parent->mnt.flags & mount_flag::shared) ||
	    ((dest->mnt.flags & mount_flag::shared) && mount_tree_has_unbindable(old_m)))
		goto unlock;
	err = -ELOOP;
	// Walks from the destination to the top, where a mount is its own parent. Moving the mount on
	// /a to a place inside a mount on /a/b meets old_m on the way and would close a loop. The top
	// is not compared, but it cannot be old_m, which was refused above in that case.
	for (mount *q = dest; q->parent != q; q = q->parent) {
		if (q == old_m)
			goto unlock;
	}
	err = mount_attach_recursive(old_m, dest, site, &old_parent);
	// A mount moved on request no longer belongs to an automounter's expiry list, so later passes
	// leave it alone.
	if (!err)
		list_del_init(&old_m->expire_link);
unlock:
	mount_site_unlock(site);
	// Only a successful attach fills old_parent, whose reference is dropped after the site is
	// unlocked.
	if (!err)
		path_put(&old_parent);
	path_put(&old);
	return err;
}

// The part of a type name after its first ".": the superblock's subtype.
int
mount_set_subtype(superblock *sb, const char *type_name)
{
	// "fuse.abc" gives "abc", and "fuse." is refused. A name without a dot stores an empty string,
	// not null, so that mount_new sees the subtype as already set next time.
	const char *dot = strchr(type_name, '.');
	const char *subtype = "";
	if (dot) {
		subtype = dot + 1;
		if (!*subtype)
			return -EINVAL;
	}
	sb->subtype = kstrdup(subtype, GFP_KERNEL);
	return sb->subtype ? 0 : -ENOMEM;
}

int
mount_new(path *p, const char *type_name, u32 flags, u32 mnt_flags, const char *dev,
	  void *data)
{
	if (!type_name)
		return -EINVAL;
	// The type's reference is held until its fs_flags have been read below.
	fs_type *type = get_fs_type(type_name);
	if (!type)
		return -ENODEV;
	vfsmount *m = vfs_kern_mount(type, int(flags), dev, data);
	// The superblock may be one that an earlier mount already gave a subtype, which is then kept.
	if (!IS_ERR(m) && (type->fs_flags & FS_HAS_SUBTYPE) && !m->sb->subtype) {
		int err = mount_set_subtype(m->sb, type_name);
		if (err) {
			mntput(m);
			m = ERR_PTR<vfsmount>(err);
		}
	}
	put_filesystem(type);
	if (IS_ERR(m))
		return int(PTR_ERR(m));
	int err = mount_add(real_mount(m), p, mnt_flags);
	// After a failed mount_add the reference is still ours to drop. On success the tree has taken
	// it over.
	if (err)
		mntput(m);
	return err;
}

// ---- umount2(2) ----

// Unmounts, one at a time, the unused automounted leaves below m.
void
mount_shrink_submounts(mount *m)
{
	bool found = true;
	// Each unmount changes the tree being walked and may turn a parent into a leaf, so the search
	// starts afresh. With one automount on another, the first pass takes the inner, the second the
	// outer, and the third finds nothing and ends the loop.
	while (found) {
		found = false;
		for (mount *p = mount_next(m, m); p; p = mount_next(p, m)) {
			if ((p->mnt.flags & mount_flag::shrinkable) && list_empty(&p->children) &&
			    !propagation_mount_busy(p, 1)) {
				mount_umount_tree(p, TREE_PROPAGATE | TREE_SYNC);
				found = true;
				break;
			}
		}
	}
}

// Carries out a checked unmount request. The caller holds one lookup reference on m, which the
// counts below allow for.
int
mount_umount(mount *m, int flags)
{
	superblock *sb = m->mnt.sb;
	const fs_struct *fs = get_current()->fs;
	const bool is_root = fs && fs->root.mnt == &m->mnt;
	// The root of a namespace (the one mount there without a parent) stays: the namespace
	// points at it until its last user goes and then takes the tree down from it, so it
	// must not be released earlier. Only one's own root may still be made read-only.
	if (m->parent == m && !(is_root && !(flags & UMOUNT_DETACH)))
		return -EINVAL;
	if (flags & UMOUNT_EXPIRE) {
		if (is_root || (flags & (UMOUNT_FORCE | UMOUNT_DETACH)))
			return -EINVAL;
		// The two references are the tree's and the caller's lookup; one more means the mount is
		// in use.
		if (m->count != 2)
			return -EBUSY;
		// The first request only sets the mark and returns -EAGAIN. A second one goes on if the
		// mark is still there, that is, if no ordinary put cleared it in between.
		if (!m->expiry_mark) {
			m->expiry_mark = 1;
			return -EAGAIN;
		}
	}
	// This runs ahead of the busy test, so the file system is told even if the unmount then ends
	// in -EBUSY.
	if ((flags & UMOUNT_FORCE) && sb->sops && sb->sops->umount_begin)
		sb->sops->umount_begin(sb);
	// The caller's own root is not taken away: it becomes read-only instead.
	if (is_root && !(flags & UMOUNT_DETACH)) {
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		int err = 0;
		down_write(&sb->s_umount);
		if (!(sb->flags & SB_RDONLY))
			err = superblock_remount_checked(sb, SB_RDONLY, nullptr);
		up_write(&sb->s_umount);
		return err;
	}
	int err = 0;
	mount_tree_lock();
	mount_seq_write_begin();
	mount_tree_event++;
	if (flags & UMOUNT_DETACH) {
		// Another task may have detached the mount between the lookup and the lock. A null ns then
		// leaves nothing to do, and the call still succeeds.
		if (m->ns)
			mount_umount_tree(m, TREE_PROPAGATE);
	} else {
		// Idle automounts below m go first, since as children they would make it busy. The limit
		// of 2 again covers the tree and the lookup.
		mount_shrink_submounts(m);
		if (propagation_mount_busy(m, 2))
			err = -EBUSY;
		else if (m->ns)
			mount_umount_tree(m, TREE_PROPAGATE | TREE_SYNC);
	}
	mount_seq_write_end();
	mount_tree_unlock();
	return err;
}

// ---- pivot_root(2) ----

int
pivot_root_checked(path *new_root, path *put_old, path *root, mount_site *site)
{
	// Puts the current root mount on put_old and new_root in its place. With /new and /new/old,
	// the former /new becomes / and the old root appears at /old. All checks come before the first
	// detach, so a refusal leaves the tree untouched.
	mount *new_m = real_mount(new_root->mnt);
	mount *root_m = real_mount(root->mnt);
	mount *old_m = real_mount(put_old->mnt);
	if ((old_m->mnt.flags & mount_flag::shared) ||
	    (new_m->parent->mnt.flags & mount_flag::shared) ||
	    (root_m->parent->mnt.flags & mount_flag::shared))
		return -EINVAL;
	if (!mount_in_caller_ns(root_m) || !mount_in_caller_ns(new_m))
		return -EINVAL;
	if (new_m->mnt.flags & mount_flag::locked)
		return -EINVAL;
	if (dentry_unlinked(new_root->dentry))
		return -ENOENT;
	if (new_m == root_m || old_m == root_m)
		return -EBUSY;
	if (!mount_is_root_of(root) || root_m->parent == root_m || !mount_is_root_of(new_root) ||
	    new_m->parent == new_m)
		return -EINVAL;
	// The old root must stay reachable after the swap, so put_old has to lie at or below new_root,
	// and new_root below the present root.
	if (!path_is_reachable(old_m, put_old->dentry, new_root) ||
	    !path_is_under(new_root, root))
		return -EINVAL;

	mount_site *root_site = root_m->site;
	root_site->count++;	// kept while the old root is off it
	path new_parent, root_parent;
	mount_seq_write_begin();
	mount_detach(new_m, &new_parent);
	mount_detach(root_m, &root_parent);
	// The lock belongs to the position, so it passes to the mount that now takes the root's place.
	if (root_m->mnt.flags & mount_flag::locked) {
		new_m->mnt.flags |= mount_flag::locked;
		root_m->mnt.flags &= ~mount_flag::locked;
	}
	mount_attach(root_m, old_m, site);
	mount_attach(new_m, real_mount(root_parent.mnt), root_site);
	mount_ns_touch(current_mount_ns());
	mount_seq_write_end();
	fs_refs_replace(root, new_root);
	mount_site_put(root_site);
	// The parent path was still needed to attach new_m, so these references go only at the end.
	path_put(&root_parent);
	path_put(&new_parent);
	return 0;
}

} // namespace

// Grafts a new mount at p with the given flags. On failure the caller keeps its references to m
// and must drop them.
int
mount_add(mount *m, path *p, u32 mnt_flags)
{
	// An automount passes all flags of its parent mount, so bits that are not inheritable are
	// masked off here.
	mnt_flags &= mount_flag::inheritable;
	mount_site *site = mount_site_lock(p);
	if (IS_ERR(site))
		return int(PTR_ERR(site));
	mount *parent = real_mount(p->mnt);
	int err = -EINVAL;
	// A walk can trigger an automount on a mount outside the caller's namespace. That is allowed
	// for shrinkable mounts as long as the parent is still attached to some namespace.
	if (!mount_in_caller_ns(parent) &&
	    (!(mnt_flags & mount_flag::shrinkable) || !parent->ns))
		goto unlock;
	err = -EBUSY;
	// Mounting a file system again right on top of itself is refused as a duplicate.
	if (p->mnt->sb == m->mnt.sb && mount_is_root_of(p))
		goto unlock;
	err = -EINVAL;
	if (dentry_is_symlink_type(m->mnt.root))
		goto unlock;
	m->mnt.flags = mnt_flags;
	err = mount_graft_tree(m, parent, site);
unlock:
	mount_site_unlock(site);
	return err;
}

// Takes over two references to m. On success the tree keeps one and the walk uses the other, and
// on failure both are dropped here.
int
mount_finish_automount(vfsmount *m, path *p)
{
	mount *mnt = real_mount(m);
	int err = -ELOOP;
	// A mount whose root is the very point it should cover would send the walk round in circles,
	// so this case ends in -ELOOP.
	if (!(m->sb == p->mnt->sb && m->root == p->dentry)) {
		err = mount_add(mnt, p, p->mnt->flags | mount_flag::shrinkable);
		if (!err)
			return 0;
	}
	// The file system may have put the mount on an expiry list already. It must come off before
	// the last put, or the list would point at a released mount.
	if (!list_empty(&mnt->expire_link)) {
		mount_tree_lock();
		list_del_init(&mnt->expire_link);
		mount_tree_unlock();
	}
	mntput(m);
	mntput(m);
	return err;
}

void
mnt_set_expiry(vfsmount *m, list_link *expiry_list)
{
	mount_tree_lock();
	list_add_tail(&real_mount(m)->expire_link, expiry_list);
	mount_tree_unlock();
}

void
mark_mounts_for_expiry(list_link *expiry_list)
{
	if (list_empty(expiry_list))
		return;
	list_link graveyard;
	list_init(&graveyard);
	mount_tree_lock();
	mount_seq_write_begin();
	mount *m, *next;
	list_for_each_entry_safe(m, next, expiry_list, expire_link) {
		// A mount is collected only if the previous pass marked it and nothing has cleared the
		// mark since. The mark is set again even on a busy mount.
		bool was_marked = m->expiry_mark;
		m->expiry_mark = 1;
		if (!was_marked || propagation_mount_busy(m, 1))
			continue;
		// Victims are gathered first because unmounting one can take others off their lists,
		// including the saved next entry of this walk.
		list_move(&m->expire_link, &graveyard);
	}
	// The loop relies on mount_umount_tree to unlink expire_link; otherwise the same first entry
	// would come back for ever.
	while (!list_empty(&graveyard)) {
		m = list_first_entry(&graveyard, mount, expire_link);
		mount_ns_touch(m->ns);
		mount_umount_tree(m, TREE_PROPAGATE | TREE_SYNC);
	}
	mount_seq_write_end();
	mount_tree_unlock();
}

int
mount_request(const char *dev, user_ptr<const char> dir, const char *type, u32 flags, void *data)
{
	// An upper half of 0xC0ED is a marker and not a set of flags, so 0xC0ED0001 becomes 1.
	if ((flags & 0xffff0000) == 0xC0ED0000)
		flags &= 0xffff;
	// A non-null data must be a buffer of MOUNT_DATA_SIZE bytes. The forced terminator keeps
	// option parsing inside it.
	if (data)
		static_cast<char *>(data)[MOUNT_DATA_SIZE - 1] = '\0';
	path p;
	int err = user_path_at(AT_FDCWD, dir, WALK_FOLLOW, &p);
	if (err)
		return err;
	if (!may_mount()) {
		path_put(&p);
		return -EPERM;
	}
	u32 mnt_flags = 0;
	// Relatime is the default. MOUNT_STRICTATIME clears both access-time modes and therefore has
	// to be handled after they are set.
	if (!(flags & MOUNT_NOATIME))
		mnt_flags |= mount_flag::relatime;
	if (flags & MOUNT_NOSUID)
		mnt_flags |= mount_flag::nosuid;
	if (flags & MOUNT_NODEV)
		mnt_flags |= mount_flag::nodev;
	if (flags & MOUNT_NOEXEC)
		mnt_flags |= mount_flag::noexec;
	if (flags & MOUNT_NOATIME)
		mnt_flags |= mount_flag::noatime;
	if (flags & MOUNT_NODIRATIME)
		mnt_flags |= mount_flag::nodiratime;
	if (flags & MOUNT_STRICTATIME)
		mnt_flags &= ~(mount_flag::relatime | mount_flag::noatime);
	if (flags & MOUNT_RDONLY)
		mnt_flags |= mount_flag::readonly;
	// A remount that names no access-time option keeps the mount's present mode. Without this, a
	// noatime mount remounted just to go read-only would turn into relatime.
	if ((flags & MOUNT_REMOUNT) &&
	    !(flags & (MOUNT_NOATIME | MOUNT_NODIRATIME | MOUNT_RELATIME | MOUNT_STRICTATIME))) {
		mnt_flags &= ~mount_flag::atime_mask;
		mnt_flags |= p.mnt->flags & mount_flag::atime_mask;
	}
	// These bits now live in mnt_flags or are not for callers to set. MOUNT_RDONLY stays, as the
	// remount helpers read it from flags.
	flags &= ~(MOUNT_NOSUID | MOUNT_NOEXEC | MOUNT_NODEV | MOUNT_ACTIVE | MOUNT_BORN |
		   MOUNT_NOATIME | MOUNT_NODIRATIME | MOUNT_RELATIME | MOUNT_KERNMOUNT |
		   MOUNT_STRICTATIME);
	// The order decides combined requests: MOUNT_REMOUNT with MOUNT_BIND is a remount of one
	// mount, not a bind.
	if (flags & MOUNT_REMOUNT)
		err = mount_remount(&p, flags & ~MOUNT_REMOUNT, mnt_flags, data);
	else if (flags & MOUNT_BIND)
		err = mount_bind(&p, dev, flags & MOUNT_REC);
	else if (flags & MOUNT_PROPAGATION)
		err = mount_change_type(&p, flags);
	else if (flags & MOUNT_MOVE)
		err = mount_move(&p, dev);
	else
		err = mount_new(&p, type, flags, mnt_flags, dev, data);
	path_put(&p);
	return err;
}

long
sys_mount(user_ptr<char> dev, user_ptr<char> dir, user_ptr<char> type, u32 flags,
	  user_ptr<void> data)
{
	long err;
	char *kernel_type = mount_text_from_user(type, &err);
	if (err)
		return err;
	char *kernel_dev = mount_text_from_user(dev, &err);
	if (err) {
		kfree(kernel_type);
		return err;
	}
	void *page = mount_copy_data_page(data, &err);
	// The directory stays a user pointer because mount_request does the lookup itself. A null type
	// gets through here, and only mount_new insists on one.
	if (!err)
		err = mount_request(kernel_dev, user_ptr<const char>(dir.unsafe_address()), kernel_type, flags,
				    page);
	kfree(page);
	kfree(kernel_dev);
	kfree(kernel_type);
	return err;
}

long
sys_umount2(user_ptr<const char> name, int flags)
{
	if (flags & ~(UMOUNT_FORCE | UMOUNT_DETACH | UMOUNT_EXPIRE | UMOUNT_DONT_FOLLOW))
		return -EINVAL;
	if (!may_mount())
		return -EPERM;
	path p;
	unsigned lookup = (flags & UMOUNT_DONT_FOLLOW) ? 0 : WALK_FOLLOW;
	int err = user_path_mountpoint(AT_FDCWD, name, lookup, &p);
	if (err)
		return err;
	mount *m = real_mount(p.mnt);
	if (!mount_is_root_of(&p) || !mount_in_caller_ns(m) || (m->mnt.flags & mount_flag::locked))
		err = -EINVAL;
	else if ((flags & UMOUNT_FORCE) && !capable(CAP_SYS_ADMIN))
		err = -EPERM;
	else
		err = mount_umount(m, flags);
	// The lookup's reference goes without touching the expiry mark.
	dput(p.dentry);
	// An ordinary mntput clears the mark, so a repeated UMOUNT_EXPIRE request would get -EAGAIN
	// each time.
	mount_put_no_expire(m);
	return err;
}

long
sys_umount(user_ptr<const char> name)
{
	return sys_umount2(name, 0);
}

long
sys_pivot_root(user_ptr<const char> new_root_name, user_ptr<const char> put_old_name)
{
	if (!may_mount())
		return -EPERM;
	path new_root, put_old;
	int err = user_path_at(AT_FDCWD, new_root_name, WALK_FOLLOW | WALK_DIRECTORY, &new_root);
	if (err)
		return err;
	err = user_path_at(AT_FDCWD, put_old_name, WALK_FOLLOW | WALK_DIRECTORY, &put_old);
	if (err) {
		path_put(&new_root);
		return err;
	}
	// The copy takes its own reference because a successful pivot replaces the root in the task's
	// fs_struct while the old one is still in use here.
	path root = get_current()->fs->root;
	path_get(&root);
	// The site is on put_old, where the old root will be attached.
	mount_site *site = mount_site_lock(&put_old);
	if (IS_ERR(site)) {
		err = int(PTR_ERR(site));
	} else {
		err = pivot_root_checked(&new_root, &put_old, &root, site);
		mount_site_unlock(site);
	}
	path_put(&root);
	path_put(&put_old);
	path_put(&new_root);
	return err;
}

} // namespace kernel
