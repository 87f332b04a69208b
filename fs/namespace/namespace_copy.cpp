// Copies of mounts: one mount cloned at a dentry of its tree (keeping or changing its
// propagation membership), and whole subtrees copied in tree order for bind mounts,
// propagation and new namespaces. Callers hold mount_tree_sem.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry_move.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/super.h>
#include <kernel/locking/rwsem.h>
#include <lib/err.h>

#include "mount_internal.h"

namespace kernel {

namespace {

// The access-time, read-only and device rules a less privileged namespace may not undo.
void
mount_lock_flags(mount *m, const mount *old, int copy_flags)
{
	u32 &f = m->mnt.flags;
	f |= mount_flag::lock_atime;
	if (f & mount_flag::readonly)
		f |= mount_flag::lock_readonly;
	if (f & mount_flag::nodev)
		f |= mount_flag::lock_nodev;
	if (f & mount_flag::nosuid)
		f |= mount_flag::lock_nosuid;
	if (f & mount_flag::noexec)
		f |= mount_flag::lock_noexec;
	// The copy escapes this lock only when mount_clone will also put it on old's expiry list, that
	// is with COPY_EXPIRE set and old itself on such a list.
	if (!(copy_flags & COPY_EXPIRE) || list_empty(&old->expire_link))
		f |= mount_flag::locked;
}

void
mount_clone_propagation(mount *m, mount *old, int copy_flags)
{
	if ((copy_flags & COPY_SLAVE) ||
	    ((copy_flags & COPY_SHARED_TO_SLAVE) && (old->mnt.flags & mount_flag::shared))) {
		list_add(&m->slave_link, &old->slaves);
		m->master = old;
		m->mnt.flags &= ~mount_flag::shared;
	} else if (!(copy_flags & COPY_PRIVATE)) {
		if ((copy_flags & COPY_MAKE_SHARED) || (old->mnt.flags & mount_flag::shared))
			list_add(&m->peers, &old->peers);
		// Going in right after old in both the peer ring and the master's list keeps peers
		// adjacent and in the same order; propagation_next_group depends on that to find the end
		// of a group.
		if (old->master)
			list_add(&m->slave_link, &old->slave_link);
		m->master = old->master;
	}
	if (copy_flags & COPY_MAKE_SHARED) {
		m->mnt.flags |= mount_flag::shared;
		m->mnt.flags &= ~mount_flag::unbindable;
	}
}

// Whether a subtree rooted at s is left out of a copy.
bool
mount_copy_skips(const mount *s, int copy_flags)
{
	if (!(copy_flags & COPY_UNBINDABLE) && (s->mnt.flags & mount_flag::unbindable))
		return true;
	return !(copy_flags & COPY_NS_FILE) && mount_ns_is_ns_file(s->mnt.root);
}

// The last mount of s's subtree in tree order.
mount *
mount_subtree_last(mount *s)
{
	while (!list_empty(&s->children))
		s = list_entry(s->children.prev, mount, child);
	return s;
}

// Attaches the copy q below parent at site, next to a copy already stacked there.
void
mount_copy_attach(mount *q, mount *parent, mount_site *site)
{
	mount_set_site(parent, site, q);
	mount *last = list_empty(&parent->children)
			      ? nullptr
			      : list_entry(parent->children.prev, mount, child);
	// Only the last child is compared, so this relies on mounts that share a site being copied one
	// after another.
	if (last && last != q && last->site == site)
		mount_hash_insert(q, last);
	else
		mount_hash_insert(q, nullptr);
}

} // namespace

mount *
mount_clone(mount *old, dentry *root, int copy_flags)
{
	superblock *sb = old->mnt.sb;
	mount *m = mount_alloc(old->devname);
	if (!m)
		return ERR_PTR<mount>(-ENOMEM);
	// A copy that may join old's peers carries their group id: a source in group 5 copied with
	// COPY_MAKE_SHARED alone stays in 5. With COPY_SLAVE added the id is not inherited, and the
	// next step allocates one for a new group.
	if (!(copy_flags & (COPY_SLAVE | COPY_PRIVATE | COPY_SHARED_TO_SLAVE)))
		m->group_id = old->group_id;
	if ((copy_flags & COPY_MAKE_SHARED) && !m->group_id) {
		int err = mount_group_id_alloc(m);
		if (err) {
			// No superblock or dentry reference has been taken yet, so freeing the bare mount
			// undoes everything.
			mount_free_unused(m);
			return ERR_PTR<mount>(err);
		}
	}
	// The marked bit belongs to a running propagate_mount, which clears it on masters only; a copy
	// that inherited it would keep it.
	m->mnt.flags = old->mnt.flags & ~(mount_flag::write_hold | mount_flag::marked);
	if (copy_flags & COPY_UNPRIVILEGED)
		mount_lock_flags(m, old, copy_flags);
	atomic_inc(&sb->active_count);
	m->mnt.sb = sb;
	m->mnt.root = dget(root);
	m->mountpoint = m->mnt.root;
	mount_sb_link(m);
	mount_clone_propagation(m, old, copy_flags);
	if ((copy_flags & COPY_EXPIRE) && !list_empty(&old->expire_link))
		list_add(&m->expire_link, &old->expire_link);
	return m;
}

// Returns the top of an unattached tree, or an error pointer. An unbindable or namespace-file top
// is refused with -EINVAL, while the same kind of mount further down is left out together with its
// subtree.
mount *
mount_copy_tree(mount *m, dentry *d, int copy_flags)
{
	if (!(copy_flags & COPY_UNBINDABLE) && (m->mnt.flags & mount_flag::unbindable))
		return ERR_PTR<mount>(-EINVAL);
	if (!(copy_flags & COPY_NS_FILE) && mount_ns_is_ns_file(d))
		return ERR_PTR<mount>(-EINVAL);
	mount *res = mount_clone(m, d, copy_flags);
	if (IS_ERR(res))
		return res;
	res->mnt.flags &= ~mount_flag::locked;
	res->mountpoint = m->mountpoint;

	mount *p = m, *q = res;
	mount *r;
	list_for_each_entry(r, &m->children, child) {
		if (!dentry_is_below(r->mountpoint, d))
			continue;
		mount *s = r;
		while (s) {
			if (mount_copy_skips(s, copy_flags)) {
				s = mount_next(mount_subtree_last(s), r);
				continue;
			}
			// p is the source mount copied last and q its copy, so both climb in step until q is
			// the copy of s's parent. With children a (holding a1) and b below m, reaching b after
			// a1 moves p from a1 over a to m, and q ends at res.
			while (p != s->parent) {
				p = p->parent;
				q = q->parent;
			}
			p = s;
			mount *parent = q;
			q = mount_clone(s, s->mnt.root, copy_flags);
			if (IS_ERR(q)) {
				// Every finished copy already hangs below res, so unmounting res releases the
				// whole partial tree.
				mount_seq_write_begin();
				mount_umount_tree(res, TREE_SYNC);
				mount_seq_write_end();
				return q;
			}
			mount_seq_write_begin();
			// res->ns_link serves as the list head that collects the copies in tree order until
			// the tree is committed.
			list_add_tail(&q->ns_link, &res->ns_link);
			mount_copy_attach(q, parent, s->site);
			mount_seq_write_end();
			s = mount_next(s, r);
		}
	}
	return res;
}

vfsmount *
clone_private_mount(const path *p)
{
	mount *old = real_mount(p->mnt);
	if (old->mnt.flags & mount_flag::unbindable)
		return ERR_PTR<vfsmount>(-EINVAL);
	down_read(&mount_tree_sem);
	// COPY_PRIVATE keeps the clone off old's peer ring and slave list, which change only with the
	// semaphore held for writing.
	mount *m = mount_clone(old, p->dentry, COPY_PRIVATE);
	up_read(&mount_tree_sem);
	if (IS_ERR(m))
		return ERR_PTR<vfsmount>(PTR_ERR(m));
	return &m->mnt;
}

} // namespace kernel
