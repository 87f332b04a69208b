// Paths (a mount and a dentry) and the crossing of mount points in both directions.
#include <kernel/fs/dcache/dcache.h>
#include <kernel/errno.h>
#include <lib/err.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/sched/sched.h>

#include "namei_internal.h"

namespace kernel {

void
path_get(const path *p)
{
	(void)mntget(p->mnt);
	dget(p->dentry);
}

void
path_put(const path *p)
{
	dput(p->dentry);
	mntput(p->mnt);
}

void
path_put_if_other(path *p, path_walk_state *walk)
{
	dput(p->dentry);
	if (p->mnt != walk->path.mnt)
		mntput(p->mnt);
}

int
follow_up(path *p)
{
	mount *m = real_mount(p->mnt);
	mount *parent = m->parent;
	if (parent == m)
		return 0;
	(void)mntget(&parent->mnt);
	dentry *point = dget(m->mountpoint);
	dput(p->dentry);
	p->dentry = point;
	mntput(p->mnt);
	p->mnt = &parent->mnt;
	return 1;
}

int
follow_down_one(path *p)
{
	vfsmount *child = mount_find_child(p->mnt, p->dentry);
	if (!child)
		return 0;
	mntput(p->mnt);
	p->mnt = child;
	dput(p->dentry);
	p->dentry = dget(child->root);
	return 1;
}

int
follow_down(path *p)
{
	for (;;) {
		u32 managed = p->dentry->flags;
		if (managed & dentry_flag::manage_transit) {
			int ret = p->dentry->ops->manage(p->dentry, false);
			if (ret < 0)
				return ret == -EISDIR ? 0 : ret;
		}
		if (!(managed & dentry_flag::mounted) || !follow_down_one(p))
			return 0;
	}
}

void
path_follow_mounts(path *p)
{
	while ((p->dentry->flags & dentry_flag::mounted) && follow_down_one(p)) {
	}
}

void
path_walk_jump(path_walk_state *walk, const path *p)
{
	path_put(&walk->path);
	walk->path = *p;
	walk->inode = p->dentry->inode;
	walk->flags |= WALK_JUMPED;
}

namespace {

constexpr u32 MANAGED = dentry_flag::manage_transit | dentry_flag::mounted |
			dentry_flag::need_automount;
constexpr unsigned WANTS_AUTOMOUNT = WALK_PARENT | WALK_DIRECTORY | WALK_OPEN | WALK_CREATE |
				     WALK_AUTOMOUNT;

// An automount point: the file system's automount makes a mount, which is grafted here and
// stepped onto. -EISDIR means stay here; 0 means look at the place again (a mount was made
// here meanwhile, by the call or by somebody else). *holds_mount says whether the walk owns
// a reference on p->mnt, which the graft needs.
int
path_follow_automount(path *p, unsigned flags, bool *holds_mount)
{
	const dentry_operations *ops = p->dentry->ops;
	if (!ops || !ops->automount)
		return -EREMOTE;
	if (!(flags & WANTS_AUTOMOUNT) && p->dentry->inode)
		return -EISDIR;
	if (++get_current()->link_total >= 40)
		return -ELOOP;
	vfsmount *m = ops->automount(p);
	if (IS_ERR(m)) {
		const int err = int(PTR_ERR(m));
		return err == -EISDIR && (flags & WALK_PARENT) ? -EREMOTE : err;
	}
	if (!m)
		return 0;
	if (!*holds_mount) {
		(void)mntget(p->mnt);
		*holds_mount = true;
	}
	const int err = mount_finish_automount(m, p);
	if (err == -EBUSY)
		return 0;
	if (err)
		return err;
	// The automount's second reference is now the walk's.
	dput(p->dentry);
	mntput(p->mnt);
	p->mnt = m;
	p->dentry = dget(m->root);
	return 0;
}

} // namespace

int
path_follow_managed(path *p, unsigned flags)
{
	vfsmount *passed = p->mnt;
	bool holds_mount = false;
	int ret = 0;
	while (p->dentry->flags & MANAGED) {
		u32 managed = p->dentry->flags;
		if (managed & dentry_flag::manage_transit) {
			ret = p->dentry->ops->manage(p->dentry, false);
			if (ret < 0)
				break;
		}
		if (managed & dentry_flag::mounted) {
			vfsmount *child = mount_find_child(p->mnt, p->dentry);
			if (child) {
				dput(p->dentry);
				if (holds_mount)
					mntput(p->mnt);
				p->mnt = child;
				p->dentry = dget(child->root);
				holds_mount = true;
				continue;
			}
		}
		if (managed & dentry_flag::need_automount) {
			ret = path_follow_automount(p, flags, &holds_mount);
			if (ret < 0)
				break;
			continue;
		}
		break;
	}
	if (holds_mount && p->mnt == passed)
		mntput(p->mnt);
	if (ret == -EISDIR)
		ret = 0;
	if (ret < 0)
		return ret;
	return p->mnt != passed ? 1 : 0;
}

} // namespace kernel
