// Mount records at the minimum path lookup needs: references, write access, the search for
// the mount attached at a dentry, and root mounts made from a superblock's root. Children
// are found by a scan of the parent's list; the tree is small until the mount hash exists.
#include <kernel/atomic.h>
#include <kernel/dcache.h>
#include <kernel/err.h>
#include <kernel/errno.h>
#include <kernel/gfp.h>
#include <kernel/mount.h>
#include <kernel/slab.h>
#include <kernel/super.h>

namespace kernel {

unsigned mount_seq;

namespace {

void
mount_seq_write_begin()
{
	mount_seq++;
}

void
mount_seq_write_end()
{
	mount_seq++;
}

void
mount_release(mount *m)
{
	dput(m->mnt.root);
	deactivate_super(m->mnt.sb);
	kfree(m->devname);
	kfree(m);
}

} // namespace

vfsmount *
mntget(vfsmount *m)
{
	if (m)
		real_mount(m)->count++;
	return m;
}

void
mntput(vfsmount *m)
{
	if (!m)
		return;
	mount *mnt = real_mount(m);
	if (--mnt->count > 0)
		return;
	mnt->mnt.flags |= mount_flag::doomed;
	mount_release(mnt);
}

vfsmount *
mount_create_root(dentry *root, const char *devname)
{
	auto *m = static_cast<mount *>(kzalloc(sizeof(mount), GFP_KERNEL));
	if (!m)
		return nullptr;
	if (devname) {
		m->devname = kstrdup(devname, GFP_KERNEL);
		if (!m->devname) {
			kfree(m);
			return nullptr;
		}
	}
	m->parent = m;
	m->mountpoint = root;
	m->mnt.root = dget(root);
	m->mnt.sb = root->sb;
	atomic_inc(&root->sb->active_count);
	m->count = 1;
	list_init(&m->children);
	list_init(&m->child);
	list_init(&m->sb_link);
	list_init(&m->release_link);
	return &m->mnt;
}

vfsmount *
vfs_kern_mount(fs_type *type, int flags, const char *name, void *data)
{
	if (!type)
		return ERR_PTR<vfsmount>(-ENODEV);
	dentry *root = fs_type_mount_root(type, flags, name, data);
	if (IS_ERR(root))
		return ERR_PTR<vfsmount>(PTR_ERR(root));
	vfsmount *m = mount_create_root(root, name);
	// The mount holds its own references; the mount call's go either way.
	superblock *sb = root->sb;
	dput(root);
	deactivate_super(sb);
	if (!m)
		return ERR_PTR<vfsmount>(-ENOMEM);
	if (flags & SB_KERNMOUNT)
		m->flags |= mount_flag::internal;
	return m;
}

void
mount_attach(mount *child, mount *parent, dentry *mountpoint)
{
	mount_seq_write_begin();
	child->parent = parent;
	child->mountpoint = dget(mountpoint);
	(void)mntget(&parent->mnt);
	mountpoint->flags |= dentry_flag::mounted;
	list_add_tail(&child->child, &parent->children);
	mount_seq_write_end();
}

vfsmount *
mount_find_child(vfsmount *parent, const dentry *d)
{
	mount *p = real_mount(parent);
	mount *c;
	list_for_each_entry(c, &p->children, child) {
		if (c->mountpoint == d)
			return mntget(&c->mnt);
	}
	return nullptr;
}

bool
mount_confirm_rcu(vfsmount *m, unsigned seq)
{
	if (mount_seq != seq || (m->flags & mount_flag::doomed))
		return false;
	(void)mntget(m);
	return true;
}

bool
mount_is_local_mountpoint(const dentry *d)
{
	return d->flags & dentry_flag::mounted;
}

void
mount_detach(mount *child)
{
	mount *parent = child->parent;
	if (parent == child)
		return;
	dentry *point = child->mountpoint;
	mount_seq_write_begin();
	list_del_init(&child->child);
	child->parent = child;
	child->mountpoint = child->mnt.root;
	bool still_covered = false;
	mount *c;
	list_for_each_entry(c, &parent->children, child)
		still_covered |= c->mountpoint == point;
	if (!still_covered)
		point->flags &= ~dentry_flag::mounted;
	mount_seq_write_end();
	dput(point);
	mntput(&parent->mnt);
}

void
mount_detach_all_at(dentry *d)
{
	// Every mount lives in the one namespace, so the name operations refuse a covered
	// victim with -EBUSY before they get here: nothing can still be attached on d.
	(void)d;
}

int
mnt_want_write(vfsmount *m)
{
	if ((m->flags & mount_flag::readonly) || (m->sb->flags & SB_RDONLY))
		return -EROFS;
	real_mount(m)->writers++;
	return 0;
}

void
mnt_drop_write(vfsmount *m)
{
	real_mount(m)->writers--;
}

} // namespace kernel
