// The mount tree: the two hashes through which path lookup crosses mount points (mounts by
// (parent, dentry), sites by dentry), the mount sites, the tree edits, unmounting a subtree
// with the release deferred to mount_tree_unlock, and the tests of the tree.
//
// Locks: the inode mutex of a place, then mount_tree_sem (held for writing by every change),
// then the sequence writer (mount_seq odd) around what lock-free walks read. This is one
// processor without kernel preemption, so a lock-free reader never meets an odd count of
// another task; the writer still brackets its changes so that a walk that slept sees them.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry_move.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/init/init_options.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/text/sscanf.h>

#include "mount_internal.h"

namespace kernel {

// Searches and edits the tree of mounts. An attached mount is found through a bucket keyed by its
// parent and covered dentry, and is also listed at the mount_site of that dentry, whose count
// covers its mounts and its temporary users. Attaching takes references on the parent and the
// dentry, which detaching passes back to the caller. mount_umount_tree just collects its victims
// on a shared list; the puts happen in mount_tree_unlock, so an unmount has to run under the tree
// lock. Changes move mount_seq, which tells mount_confirm_rcu that a lock-free result is out of
// date.
unsigned mount_seq;
// Advances with changes to the tree. A namespace stamped with the current value has already had
// its pollers woken for it.
u64 mount_tree_event;
rw_semaphore mount_tree_sem = RWSEM_INITIALIZER(mount_tree_sem);

namespace {

hlist_head *mount_hashtable;
unsigned mount_hash_shift, mount_hash_mask;
hlist_head *site_hashtable;
unsigned site_hash_shift, site_hash_mask;
// Table sizes asked for on the command line; zero if the option is absent.
unsigned long mhash_entries, mphash_entries;

// Mounts taken out of the tree, released at mount_tree_unlock.
hlist_head unmounted;

// Writers may nest (a tree edit inside a copy); only the outermost one moves the count.
unsigned seq_write_depth;

__init int
mhash_entries_option(char *text)
{
	if (text)
		mhash_entries = simple_strtoul(text, nullptr, 0);
	return 1;
}

__init int
mphash_entries_option(char *text)
{
	if (text)
		mphash_entries = simple_strtoul(text, nullptr, 0);
	return 1;
}

hlist_head *
mount_bucket(const vfsmount *parent, const dentry *d)
{
	u32 t = u32(reinterpret_cast<uintptr_t>(parent)) / 32 +
		u32(reinterpret_cast<uintptr_t>(d)) / 32;
	// Folds the upper bits into those the mask keeps. With a shift of 10, a mask of 1023 and t =
	// 5000, t becomes 5004 and the bucket is 908.
	t += t >> mount_hash_shift;
	return &mount_hashtable[t & mount_hash_mask];
}

hlist_head *
site_bucket(const dentry *d)
{
	u32 t = u32(reinterpret_cast<uintptr_t>(d)) / 32;
	t += t >> site_hash_shift;
	return &site_hashtable[t & site_hash_mask];
}

mount_site *
site_find(const dentry *d)
{
	mount_site *s;
	hlist_for_each_entry(s, site_bucket(d), hash_link) {
		if (s->covered == d)
			return s;
	}
	return nullptr;
}

// The site of d with one more user, a new one, or -ENOENT/-ENOMEM.
mount_site *
site_get(dentry *d)
{
	mount_site *s = site_find(d);
	if (s) {
		// A site can outlast its dentry's name. Mounts already there stay, but an unhashed entry
		// that is not a root takes no more.
		if (d_unhashed(d) && !IS_ROOT(d))
			return ERR_PTR<mount_site>(-ENOENT);
		s->count++;
		return s;
	}
	if (d->flags & dentry_flag::cant_mount)
		return ERR_PTR<mount_site>(-ENOENT);
	s = static_cast<mount_site *>(kzalloc(sizeof(mount_site), GFP_KERNEL));
	if (!s)
		return ERR_PTR<mount_site>(-ENOMEM);
	s->covered = d;
	s->count = 1;
	mount_seq_write_begin();
	// Marked before the site is hashed, so a failure has just the allocation to undo.
	if (int err = dentry_mark_mounted(d)) {
		mount_seq_write_end();
		kfree(s);
		return ERR_PTR<mount_site>(err);
	}
	hlist_add_head(&s->hash_link, site_bucket(d));
	mount_seq_write_end();
	return s;
}

} // namespace

boot_option_register(mhash_entries, "mhash_entries=", mhash_entries_option);
boot_option_register(mphash_entries, "mphash_entries=", mphash_entries_option);

__init void
mount_hashes_setup()
{
	mount_hashtable = static_cast<hlist_head *>(
		boot_hash_table_alloc("Mount-cache", sizeof(hlist_head), mhash_entries, 19, 0,
				      &mount_hash_shift, &mount_hash_mask, 0, 0));
	site_hashtable = static_cast<hlist_head *>(
		boot_hash_table_alloc("Mountpoint-cache", sizeof(hlist_head), mphash_entries, 19,
				      0, &site_hash_shift, &site_hash_mask, 0, 0));
	if (!mount_hashtable || !site_hashtable)
		panic("Failed to allocate mount hash table\n");
	// The mask is also the last index, hence the inclusive bound.
	for (unsigned i = 0; i <= mount_hash_mask; i++)
		hlist_head_init(&mount_hashtable[i]);
	for (unsigned i = 0; i <= site_hash_mask; i++)
		hlist_head_init(&site_hashtable[i]);
}

// In a nested edit the depth goes 0, 1, 2, 1, 0 while mount_seq changes at the outer two steps
// alone. If the inner pair moved it too, the count would be even in the middle of the change and a
// half-edited tree would look settled.
void
mount_seq_write_begin()
{
	if (seq_write_depth++ == 0)
		mount_seq++;
}

void
mount_seq_write_end()
{
	if (--seq_write_depth == 0)
		mount_seq++;
}

void
mount_tree_lock() ACQUIRE(mount_tree_sem)
{
	down_write(&mount_tree_sem);
}

void
mount_tree_unlock() RELEASE(mount_tree_sem)
{
	if (hlist_empty(&unmounted)) {
		up_write(&mount_tree_sem);
		return;
	}
	hlist_head batch;
	// Moves the list to a local head while the semaphore is still held. The first node's pprev
	// must follow, or deleting that node would write to the old head.
	batch.first = unmounted.first;
	if (batch.first)
		batch.first->pprev = &batch.first;
	hlist_head_init(&unmounted);
	mount *m;
	// The unmount took the tree's reference on each parent; hold it again until the
	// dentry reference in old_mountpoint goes with it.
	hlist_for_each_entry(m, &batch, hash_link) {
		if (m->old_mountpoint.mnt)
			(void)mntget(m->old_mountpoint.mnt);
	}
	up_write(&mount_tree_sem);
	// Lets lock-free walks that already found a victim finish before its references go. It sleeps,
	// as the puts below may, so the semaphore has been released by now.
	synchronize_rcu();
	while (!hlist_empty(&batch)) {
		m = hlist_entry(batch.first, mount, hash_link);
		hlist_del_init(&m->hash_link);
		if (m->old_mountpoint.mnt) {
			path old = m->old_mountpoint;
			m->old_mountpoint = {};
			path_put(&old);
		}
		// Drops the reference the tree held. mount_umount_tree cleared ns, so this put can be the
		// last and start the cleanup.
		mount_put_no_expire(m);
	}
}

// ---- Lookup ----

mount *
mount_hash_find(vfsmount *parent, const dentry *d)
{
	mount *m;
	hlist_for_each_entry(m, mount_bucket(parent, d), hash_link) {
		if (&m->parent->mnt == parent && m->mountpoint == d)
			return m;
	}
	return nullptr;
}

mount *
mount_hash_find_last(vfsmount *parent, const dentry *d)
{
	mount *last = nullptr;
	mount *m;
	hlist_for_each_entry(m, mount_bucket(parent, d), hash_link) {
		if (&m->parent->mnt == parent && m->mountpoint == d)
			last = m;
		else if (last)
			break;
	}
	return last;
}

vfsmount *
mount_find_child(vfsmount *parent, const dentry *d)
{
	mount *m = mount_hash_find(parent, d);
	return m ? mntget(&m->mnt) : nullptr;
}

bool
mount_confirm_rcu(vfsmount *m, unsigned seq)
{
	// seq has to be the count read before the walk. On a mismatch no reference is taken and the
	// caller must not use m; a null m merely asks whether the tree has changed.
	if (mount_seq != seq)
		return false;
	if (!m)
		return true;
	(void)mntget(m);
	return true;
}

// ---- Tree edits ----

void
mount_set_site(mount *parent, mount_site *site, mount *child)
{
	// The child now holds the site, the parent and the covered dentry. mount_detach gives the site
	// back itself and leaves the other two to its caller in a path.
	site->count++;
	parent->count++;
	child->mountpoint = dget(site->covered);
	child->parent = parent;
	child->site = site;
	hlist_add_head(&child->site_link, &site->mounts);
}

void
mount_hash_insert(mount *m, mount *shadows)
{
	if (shadows) {
		hlist_add_behind(&m->hash_link, &shadows->hash_link);
		list_add(&m->child, &shadows->child);
	} else {
		hlist_add_head(&m->hash_link, mount_bucket(&m->parent->mnt, m->mountpoint));
		list_add_tail(&m->child, &m->parent->children);
	}
}

void
mount_unhash(mount *m)
{
	hlist_del_init(&m->hash_link);
	list_del_init(&m->child);
}

void
mount_attach(mount *m, mount *parent, mount_site *site)
{
	mount_set_site(parent, site, m);
	mount_hash_insert(m, nullptr);
}

void
mount_commit_tree(mount *m, mount *shadows)
{
	mnt_namespace *ns = m->parent->ns;
	// Mounts under the internal marker belong to no real namespace, so the new members are left
	// unlisted.
	if (ns == mount_ns_internal())
		ns = nullptr;
	list_link ring;
	list_init(&ring);
	// The members already form a ring through ns_link; putting a local head into it lets the loop
	// reach them all, m included.
	list_add_tail(&ring, &m->ns_link);
	mount *p;
	list_for_each_entry(p, &ring, ns_link)
		p->ns = ns;
	// The splice takes the members over; the local head is then simply dropped.
	if (ns)
		list_splice(&ring, ns->mounts.prev);
	else
		list_del(&ring);
	mount_hash_insert(m, shadows);
	mount_ns_touch(ns);
}

// The references on the parent and the covered dentry move into *old without being counted again,
// so the caller must path_put it. The mount's own count does not change.
void
mount_detach(mount *m, path *old)
{
	old->mnt = &m->parent->mnt;
	old->dentry = m->mountpoint;
	m->parent = m;
	m->mountpoint = m->mnt.root;
	list_del_init(&m->child);
	hlist_del_init(&m->hash_link);
	hlist_del_init(&m->site_link);
	mount_site_put(m->site);
	m->site = nullptr;
}

void
mount_attach(mount *child, mount *parent, dentry *point)
{
	mount_seq_write_begin();
	mount_site *site = site_get(point);
	if (!IS_ERR(site)) {
		mount_attach(child, parent, site);
		// This returns the count site_get took for the call; the attached child has its own from
		// mount_set_site.
		mount_site_put(site);
	}
	mount_seq_write_end();
}

void
mount_detach(mount *child)
{
	if (child->parent == child)
		return;
	path old;
	mount_seq_write_begin();
	mount_detach(child, &old);
	mount_seq_write_end();
	// Comes after the write section, because dropping the parent may start a cleanup.
	path_put(&old);
}

// Visits parents before children without recursion: if A carries B and C, and B carries D, the
// order from A is A, B, D, C, then null. It steers by the child links, so these must stay intact
// during a walk.
mount *
mount_next(mount *p, mount *root)
{
	list_link *next = p->children.next;
	if (next == &p->children) {
		for (;;) {
			if (p == root)
				return nullptr;
			next = p->child.next;
			if (next != &p->parent->children)
				break;
			p = p->parent;
		}
	}
	return list_entry(next, mount, child);
}

void
mount_umount_tree(mount *m, int how)
{
	hlist_head victims;
	hlist_head_init(&victims);
	hlist_node *tail = nullptr;
	for (mount *p = m; p; p = mount_next(p, m)) {
		// hash_link is reused to string the victims together, so joining them also takes a mount
		// out of the lookup hash. The walk does not use this link and goes on undisturbed.
		hlist_del_init(&p->hash_link);
		if (tail)
			hlist_add_behind(&p->hash_link, tail);
		else
			hlist_add_head(&p->hash_link, &victims);
		tail = &p->hash_link;
	}
	mount *p;
	// Done in a second pass because mount_next needed these links in the first.
	hlist_for_each_entry(p, &victims, hash_link)
		list_del_init(&p->child);
	if (how & TREE_PROPAGATE)
		(void)propagate_unmount(&victims);
	hlist_for_each_entry(p, &victims, hash_link) {
		list_del_init(&p->expire_link);
		list_del_init(&p->ns_link);
		mnt_namespace *ns = p->ns;
		// Many victims may share one namespace; once it is stamped with the current event, the
		// rest cause no further wakeups.
		if (ns && ns != mount_ns_internal() && ns->event != mount_tree_event) {
			ns->event = mount_tree_event;
			wake_up_all(&ns->poll_queue);
		}
		p->ns = nullptr;
		if (how & TREE_SYNC)
			p->mnt.flags |= mount_flag::sync_umount;
		if (p->parent != p) {
			hlist_del_init(&p->site_link);
			mount_site_put(p->site);
			p->site = nullptr;
			// Lowered now although old_mountpoint still names the parent. With a parent count of
			// 2, it falls to 1 here, mount_tree_unlock raises it to 2, and the path_put there
			// brings it back to 1.
			p->parent->count--;
			p->old_mountpoint = {&p->parent->mnt, p->mountpoint};
			p->parent = p;
			p->mountpoint = p->mnt.root;
		}
		mount_change_propagation(p, MOUNT_PRIVATE);
	}
	// Splice the victims in front of what is already waiting.
	if (tail) {
		tail->next = unmounted.first;
		if (unmounted.first)
			unmounted.first->pprev = &tail->next;
		unmounted.first = victims.first;
		victims.first->pprev = &unmounted.first;
	}
}

void
mount_drop_tree(vfsmount *m)
{
	mount_tree_lock();
	mount_seq_write_begin();
	mount_umount_tree(real_mount(m), TREE_SYNC);
	mount_seq_write_end();
	// The release itself happens here, after the write section has ended.
	mount_tree_unlock();
}

// ---- Sites ----

void
mount_site_put(mount_site *site)
{
	// The last user clears the dentry's mounted flag and unhashes the site. The site has no
	// reference of its own on covered, so the caller must keep that dentry alive until this
	// returns.
	if (!site || --site->count > 0)
		return;
	mount_seq_write_begin();
	site->covered->flags &= ~dentry_flag::mounted;
	hlist_del(&site->hash_link);
	mount_seq_write_end();
	kfree(site);
}

// Unchecked, as is mount_site_unlock: the locks are held on success only, and the inode
// whose mutex is held is the one *p ends on.
mount_site *
mount_site_lock(path *p) NO_THREAD_SAFETY_ANALYSIS
{
	for (;;) {
		inode *dir = p->dentry->inode;
		mutex_lock(&dir->i_mutex);
		if (p->dentry->flags & dentry_flag::cant_mount) {
			mutex_unlock(&dir->i_mutex);
			return ERR_PTR<mount_site>(-ENOENT);
		}
		down_write(&mount_tree_sem);
		// Looked up under the tree lock, since something may have been mounted here while this
		// task waited for it.
		vfsmount *above = mount_find_child(p->mnt, p->dentry);
		if (!above) {
			mount_site *site = site_get(p->dentry);
			if (IS_ERR(site)) {
				up_write(&mount_tree_sem);
				mutex_unlock(&dir->i_mutex);
			}
			return site;
		}
		// Both locks go before the next round: the inode mutex of the new place has to be taken
		// ahead of the semaphore.
		up_write(&mount_tree_sem);
		mutex_unlock(&dir->i_mutex);
		path_put(p);
		// The reference from mount_find_child passes to *p. The loop then tries the root of that
		// mount, so a new mount ends up on top of those already there.
		p->mnt = above;
		p->dentry = dget(above->root);
	}
}

void
mount_site_unlock(mount_site *site) NO_THREAD_SAFETY_ANALYSIS
{
	// Read before the put, which may free the site.
	inode *dir = site->covered->inode;
	mount_site_put(site);
	mount_tree_unlock();
	mutex_unlock(&dir->i_mutex);
}

bool
mount_is_local_mountpoint(const dentry *d)
{
	// The flag belongs to the dentry and is set whichever namespace has the mount, so it can rule
	// a mount out but not show that it is local. That takes the walk below.
	if (!(d->flags & dentry_flag::mounted))
		return false;
	mnt_namespace *ns = current_mount_ns();
	bool local = false;
	down_read(&mount_tree_sem);
	mount_site *site = site_find(d);
	if (site) {
		mount *m;
		hlist_for_each_entry(m, &site->mounts, site_link) {
			// Trees made by kernel code outside any namespace count for everyone.
			if (m->ns == ns || !m->ns)
				local = true;
		}
	}
	up_read(&mount_tree_sem);
	return local;
}

void
mount_detach_all_at(dentry *d)
{
	mount_tree_lock();
	mount_site *site = site_find(d);
	if (site) {
		// Holds the site through the loop. Otherwise unmounting the last mount would free it while
		// its list is still being tested.
		site->count++;
		mount_tree_event++;
		mount_seq_write_begin();
		while (!hlist_empty(&site->mounts)) {
			mount *m = hlist_entry(site->mounts.first, mount, site_link);
			// Takes m off the site's list, which is what brings the loop to its end.
			mount_umount_tree(m, 0);
		}
		mount_seq_write_end();
		mount_site_put(site);
	}
	mount_tree_unlock();
}

void
mount_ns_touch(mnt_namespace *ns)
{
	if (!ns || ns == mount_ns_internal())
		return;
	ns->event = ++mount_tree_event;
	wake_up_all(&ns->poll_queue);
}

// ---- Tests of the tree ----

int
may_umount_tree(vfsmount *m)
{
	mount *root = real_mount(m);
	int actual = 0, minimum = 0;
	down_read(&mount_tree_sem);
	for (mount *p = root; p; p = mount_next(p, root)) {
		actual += p->count;
		// A tree of n mounts has n references of its own and n - 1 that children hold on their
		// parents; one more is allowed for the caller. A root with two children has 3 + 2 = 5, and
		// 6 still passes, while a seventh means the tree is in use.
		minimum += 2;
	}
	up_read(&mount_tree_sem);
	return actual <= minimum ? 1 : 0;
}

int
may_umount(vfsmount *m)
{
	down_read(&mount_tree_sem);
	int busy = propagation_mount_busy(real_mount(m), 2);
	up_read(&mount_tree_sem);
	return busy ? 0 : 1;
}

bool
path_is_reachable(mount *m, dentry *d, const path *root)
{
	// Climbs to root's mount, replacing d by the place each mount covers. If root is /a and m sits
	// on /a/b, d becomes b, which is below a. Reaching the top without meeting root's mount gives
	// false.
	while (&m->mnt != root->mnt && m->parent != m) {
		d = m->mountpoint;
		m = m->parent;
	}
	return &m->mnt == root->mnt && dentry_is_below(d, root->dentry);
}

bool
path_is_under(const path *p1, const path *p2)
{
	return path_is_reachable(real_mount(p1->mnt), p1->dentry, p2);
}

// ---- Options kept for the listings ----

int
save_mount_options(superblock *sb, const char *text)
{
	if (!text || !*text)
		return 0;
	if (sb->options)
		warn_slowpath_null("fs/namespace", __LINE__);
	sb->options = kstrdup(text, GFP_KERNEL);
	return sb->options ? 0 : -ENOMEM;
}

void
replace_mount_options(superblock *sb, char *text)
{
	char *old = sb->options;
	// Takes ownership of text. The new pointer is in place before the grace period, so that once
	// it ends no lock-free reader can still be using the old string.
	sb->options = text;
	if (old) {
		synchronize_rcu();
		kfree(old);
	}
}

} // namespace kernel
