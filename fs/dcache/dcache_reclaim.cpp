// Reclaim of unused dentries through private dispose lists, and the subtree walks that
// unmount, invalidation and the in-memory file systems need: finding mount points below a
// directory, dropping the pins of a whole tree, killing every unused entry below a
// directory, and tearing a superblock's trees down with a report of entries still in use.
//
// Layers: the walk (dentry_tree_walk) calls an enter step on every entry of a subtree; the
// steps collect unused entries onto a dispose list; running the list kills them and the
// ancestors they leave unused.
//
// An entry on a dispose list carries on_lru and on_shrink_list and still counts as unused;
// if it is killed by someone else while there, it is only marked may_free and the list's
// owner frees it. Nothing here sleeps but the killing (inode release) and the explicit
// rescheduling points between rounds.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/super.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>

#include "dcache_internal.h"

namespace kernel {

namespace {

// A rename moves entries between directories: a walk that saw one (or began inside one,
// with the count odd) may have climbed to the wrong parent.
bool
renamed_since(u32 sample)
{
	return __atomic_load_n(&rename_seq, __ATOMIC_ACQUIRE) != sample;
}

} // namespace

void
dentry_tree_walk(dentry *root, void *data, dentry_walk_enter enter, dentry_walk_finish finish)
{
	bool checked = true;	// the second pass has nothing to check: it runs as one piece
	bool retry = true;
	for (;;) {
		const u32 sample = __atomic_load_n(&rename_seq, __ATOMIC_ACQUIRE) & ~1u;
		switch (enter(data, root)) {
		case dentry_walk_answer::go_on:
			retry = true;
			break;
		case dentry_walk_answer::no_retry:
			retry = false;
			break;
		case dentry_walk_answer::quit:
		case dentry_walk_answer::skip:
			return;
		}
		dentry *level = root;
		list_link *next = root->children.next;
		bool renamed = false;
		for (;;) {
			while (next != &level->children) {
				dentry *d = list_entry(next, dentry, child);
				next = next->next;
				switch (enter(data, d)) {
				case dentry_walk_answer::go_on:
					break;
				case dentry_walk_answer::no_retry:
					retry = false;
					break;
				case dentry_walk_answer::quit:
					return;
				case dentry_walk_answer::skip:
					continue;
				}
				if (!list_empty(&d->children)) {
					level = d;
					next = d->children.next;
				}
			}
			if (level == root)
				break;
			dentry *child = level;
			level = child->d_parent;
			if (checked && renamed_since(sample)) {
				renamed = true;
				break;
			}
			// A child killed while the walk was below it has left the list, but its
			// link still leads on: resume at the first sibling after it that lives.
			next = child->child.next;
			while ((child->flags & dentry_flag::killed) && next != &level->children) {
				child = list_entry(next, dentry, child);
				next = next->next;
			}
			if (child->flags & dentry_flag::killed)
				next = &level->children;
		}
		if (!renamed && !(checked && renamed_since(sample))) {
			if (finish)
				finish(data);
			return;
		}
		if (!retry)
			return;
		checked = false;
	}
}

namespace {

// One more unused entry, at the head of a dispose list.
void
dispose_add(dentry *d, list_link *dispose)
{
	d->flags |= dentry_flag::on_lru | dentry_flag::on_shrink_list;
	list_add(&d->lru, dispose);
	dentry_unused_add(1);
}

// The reference a killed child held on its parent goes; a parent left with no other user
// dies too, and so on up the tree.
void
ancestors_prune(dentry *d)
{
	while (d) {
		if (d->count.count > 1) {
			d->count.count--;
			return;
		}
		dentry *parent = IS_ROOT(d) ? nullptr : d->d_parent;
		if (d->count.count != 1) {
			d->count.count--;
			return;
		}
		dentry_kill_one(d);
		d = parent;
	}
}

} // namespace

void
dentry_shrink_list_run(list_link *dispose)
{
	while (!list_empty(dispose)) {
		dentry *d = list_entry(dispose->prev, dentry, lru);
		dentry *parent = IS_ROOT(d) || d->count.count < 0 ? nullptr : d->d_parent;
		list_del_init(&d->lru);
		d->flags &= ~(dentry_flag::on_lru | dentry_flag::on_shrink_list);
		dentry_unused_add(-1);
		// Referenced meanwhile: it just leaves the list.
		if (d->count.count > 0)
			continue;
		// Killed by someone else while on the list: freeing it is left to us.
		if (d->flags & dentry_flag::killed) {
			if (d->flags & dentry_flag::may_free)
				dentry_free(d);
			continue;
		}
		dentry_kill_one(d);
		ancestors_prune(parent);
	}
}

namespace {

dentry_walk_answer
submount_check_step(void *data, dentry *d)
{
	if (!(d->flags & dentry_flag::mounted))
		return dentry_walk_answer::go_on;
	*static_cast<int *>(data) = 1;
	return dentry_walk_answer::quit;
}

dentry_walk_answer
d_genocide_step(void *data, dentry *d)
{
	if (d == static_cast<dentry *>(data))
		return dentry_walk_answer::go_on;
	if (d_unhashed(d) || !d->inode)
		return dentry_walk_answer::skip;
	if (!(d->flags & dentry_flag::genocide)) {
		d->flags |= dentry_flag::genocide;
		d->count.count--;
	}
	return dentry_walk_answer::go_on;
}

// What a collecting walk gathers below its start entry.
struct dentry_collection {
	dentry *start;
	list_link dispose;
	long found;		// unused entries here and on other dispose lists
	dentry *mountpoint;	// with a reference, for d_invalidate
};

dentry_walk_answer
dentry_collect_unused(void *data, dentry *d)
{
	auto *c = static_cast<dentry_collection *>(data);
	if (d == c->start)
		return dentry_walk_answer::go_on;
	if (d->flags & dentry_flag::on_shrink_list) {
		c->found++;
	} else {
		if (d->flags & dentry_flag::on_lru)
			dentry_lru_del(d);
		if (!d->count.count) {
			dispose_add(d, &c->dispose);
			c->found++;
		}
	}
	// Something is collected: the walk need not start over after a rename, and may stop
	// early to let others run, as its caller comes back for the rest.
	if (list_empty(&c->dispose))
		return dentry_walk_answer::go_on;
	return need_resched() ? dentry_walk_answer::quit : dentry_walk_answer::no_retry;
}

dentry_walk_answer
dentry_collect_or_mountpoint(void *data, dentry *d)
{
	auto *c = static_cast<dentry_collection *>(data);
	if (d->flags & dentry_flag::mounted) {
		c->mountpoint = dget(d);
		return dentry_walk_answer::quit;
	}
	return dentry_collect_unused(data, d);
}

// Nothing below is unused or mounted on any more: the entry itself goes.
void
start_drop_if_bare(void *data)
{
	auto *c = static_cast<dentry_collection *>(data);
	if (!c->mountpoint && !c->found)
		__d_drop(c->start);
}

void
collection_init(dentry_collection *c, dentry *start)
{
	c->start = start;
	list_init(&c->dispose);
	c->found = 0;
	c->mountpoint = nullptr;
}

} // namespace

int
have_submounts(dentry *parent)
{
	int found = 0;
	dentry_tree_walk(parent, &found, submount_check_step, nullptr);
	return found;
}

void
d_genocide(dentry *root)
{
	dentry_tree_walk(root, root, d_genocide_step, nullptr);
}

void
shrink_dcache_parent(dentry *parent)
{
	// The common case of an empty directory (rmdir) needs no walk.
	if (list_empty(&parent->children))
		return;
	for (;;) {
		dentry_collection c;
		collection_init(&c, parent);
		dentry_tree_walk(parent, &c, dentry_collect_unused, nullptr);
		if (!c.found)
			return;
		dentry_shrink_list_run(&c.dispose);
		(void)_cond_resched();
	}
}

void
d_invalidate(dentry *d)
{
	if (d_unhashed(d))
		return;
	if (!d->inode) {
		d_drop(d);
		return;
	}
	for (;;) {
		dentry_collection c;
		collection_init(&c, d);
		dentry_tree_walk(d, &c, dentry_collect_or_mountpoint, start_drop_if_bare);
		if (c.found)
			dentry_shrink_list_run(&c.dispose);
		if (c.mountpoint) {
			if (c.mountpoint->flags & dentry_flag::mounted)
				mount_detach_all_at(c.mountpoint);
			dput(c.mountpoint);
		}
		if (!c.mountpoint && !c.found)
			return;
		(void)_cond_resched();
	}
}

int
dentry_mark_mounted(dentry *d)
{
	int err = -ENOENT;
	rename_seq++;
	dentry *p = d->d_parent;
	while (!IS_ROOT(p) && !d_unhashed(p))
		p = p->d_parent;
	if (IS_ROOT(p) && (!d_unhashed(d) || IS_ROOT(d))) {
		d->flags |= dentry_flag::mounted;
		err = 0;
	}
	rename_seq++;
	return err;
}

namespace {

// Every entry goes to the dispose list.
lru_status
dentry_lru_isolate_all(list_link *item, spinlock *, void *arg)
{
	dentry *d = list_entry(item, dentry, lru);
	d->flags |= dentry_flag::on_shrink_list;
	list_move_tail(&d->lru, static_cast<list_link *>(arg));
	return LRU_REMOVED;
}

// Memory pressure: a busy entry just leaves the LRU, a recently used one gets another
// pass, the rest go to the dispose list.
lru_status
dentry_lru_isolate_step(list_link *item, spinlock *, void *arg)
{
	dentry *d = list_entry(item, dentry, lru);
	if (d->count.count) {
		d->flags &= ~dentry_flag::on_lru;
		list_del_init(&d->lru);
		dentry_unused_add(-1);
		return LRU_REMOVED;
	}
	if (d->flags & dentry_flag::referenced) {
		d->flags &= ~dentry_flag::referenced;
		return LRU_ROTATE;
	}
	d->flags |= dentry_flag::on_shrink_list;
	list_move_tail(&d->lru, static_cast<list_link *>(arg));
	return LRU_REMOVED;
}

} // namespace

// The entries moved keep counting as unused until the list's run takes each off, so the
// count of unused entries falls once per entry.
void
shrink_dcache_sb(superblock *sb)
{
	for (;;) {
		list_link dispose;
		list_init(&dispose);
		const long count = list_lru_count(&sb->dentry_lru);
		if (!count)
			return;
		(void)list_lru_walk(&sb->dentry_lru, dentry_lru_isolate_all, &dispose,
				    static_cast<unsigned long>(count));
		dentry_shrink_list_run(&dispose);
	}
}

long
dcache_sb_prune(superblock *sb, unsigned long count, int node)
{
	list_link dispose;
	list_init(&dispose);
	const long moved = long(list_lru_walk_node(&sb->dentry_lru, node, dentry_lru_isolate_step,
						   &dispose, &count));
	dentry_shrink_list_run(&dispose);
	return moved;
}

namespace {

// After the shrink only entries somebody still holds are left: each is reported.
dentry_walk_answer
unmount_busy_check_step(void *data, dentry *d)
{
	if (!list_empty(&d->children))
		return dentry_walk_answer::go_on;
	if (d == static_cast<dentry *>(data) && d->count.count == 1)
		return dentry_walk_answer::go_on;
	printk(KERN_ERR "BUG: Dentry %p{i=%lx,n=%pd}  still in use (%d) [unmount of %s %s]\n",
	       d, d->inode ? (unsigned long)d->inode->ino : 0ul, d, d->count.count,
	       d->sb->type->name, d->sb->id);
	warn_slowpath_null("fs/dcache", __LINE__);
	return dentry_walk_answer::go_on;
}

void
dentry_tree_unmount(dentry *root)
{
	shrink_dcache_parent(root);
	dentry_tree_walk(root, root, unmount_busy_check_step, nullptr);
	__d_drop(root);
	dput(root);
}

} // namespace

void
dcache_unmount_shrink(superblock *sb)
{
	if (!rwsem_is_locked(&sb->s_umount))
		warn_slowpath_fmt("fs/dcache", __LINE__, "s_umount should've been locked\n");
	dentry *root = sb->root;
	sb->root = nullptr;
	if (root)
		dentry_tree_unmount(root);
	while (!hlist_empty(&sb->anon_dentries)) {
		dentry *d = hlist_entry(sb->anon_dentries.first, dentry, hash_link);
		dentry_tree_unmount(dget(d));
	}
}

} // namespace kernel
