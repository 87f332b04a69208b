// Reclaim of unused dentries through private dispose lists, and the subtree walks that
// unmount and the in-memory file systems need: dropping the pins of a whole tree, killing
// every unused entry below a directory, and tearing a superblock's trees down.
//
// An entry on a dispose list carries on_shrink_list; if it is killed by someone else while
// there, it is only marked may_free and the list's owner frees it.
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/super.h>

#include "dcache_internal.h"

namespace kernel {

namespace {

enum class walk_answer { go_on, skip, quit };

// Depth first over every entry below parent (not parent itself).
template <typename Visit>
void
d_walk(dentry *parent, Visit visit)
{
	dentry *this_parent = parent;
	list_link *next = this_parent->children.next;
	for (;;) {
		while (next != &this_parent->children) {
			dentry *d = list_entry(next, dentry, child);
			next = next->next;
			walk_answer answer = visit(d);
			if (answer == walk_answer::quit)
				return;
			if (answer == walk_answer::skip || list_empty(&d->children))
				continue;
			this_parent = d;
			next = d->children.next;
		}
		if (this_parent == parent)
			return;
		dentry *done = this_parent;
		this_parent = done->d_parent;
		next = done->child.next;
	}
}

void
dispose_add(dentry *d, list_link *dispose)
{
	d->flags |= dentry_flag::on_lru | dentry_flag::on_shrink_list;
	list_add(&d->lru, dispose);
	dentry_unused_add(1);
}

// Kills what is still unused on the list; entries referenced meanwhile just leave it.
void
dispose_list_run(list_link *dispose)
{
	while (!list_empty(dispose)) {
		dentry *d = list_first_entry(dispose, dentry, lru);
		list_del_init(&d->lru);
		d->flags &= ~(dentry_flag::on_lru | dentry_flag::on_shrink_list);
		dentry_unused_add(-1);
		if (d->flags & dentry_flag::may_free) {
			dentry_free(d);
			continue;
		}
		if (d->count.count)
			continue;
		dentry *parent = IS_ROOT(d) ? nullptr : d->d_parent;
		dentry_kill_one(d);
		dput(parent);
	}
}

} // namespace

void
d_genocide(dentry *root)
{
	d_walk(root, [](dentry *d) {
		if (d_unhashed(d) || !d->inode)
			return walk_answer::skip;
		if (!(d->flags & dentry_flag::genocide)) {
			d->flags |= dentry_flag::genocide;
			d->count.count--;
		}
		return walk_answer::go_on;
	});
}

namespace {

// Puts an unused entry on the dispose list; whether it counts as found (it is there now).
bool
collect_unused(dentry *d, list_link *dispose)
{
	if (d->flags & dentry_flag::on_shrink_list)
		return true;
	if (d->flags & dentry_flag::on_lru)
		dentry_lru_del(d);
	if (d->count.count)
		return false;
	dispose_add(d, dispose);
	return true;
}

} // namespace

void
shrink_dcache_parent(dentry *parent)
{
	for (;;) {
		list_link dispose;
		list_init(&dispose);
		long found = 0;
		d_walk(parent, [&](dentry *d) {
			found += collect_unused(d, &dispose);
			return walk_answer::go_on;
		});
		if (!found)
			return;
		dispose_list_run(&dispose);
	}
}

int
have_submounts(dentry *parent)
{
	if (parent->flags & dentry_flag::mounted)
		return 1;
	int found = 0;
	d_walk(parent, [&](dentry *d) {
		if (!(d->flags & dentry_flag::mounted))
			return walk_answer::go_on;
		found = 1;
		return walk_answer::quit;
	});
	return found;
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
		list_link dispose;
		list_init(&dispose);
		long found = 0;
		dentry *mountpoint = (d->flags & dentry_flag::mounted) ? dget(d) : nullptr;
		if (!mountpoint)
			d_walk(d, [&](dentry *child) {
				if (child->flags & dentry_flag::mounted) {
					mountpoint = dget(child);
					return walk_answer::quit;
				}
				found += collect_unused(child, &dispose);
				return walk_answer::go_on;
			});
		if (!mountpoint && !found) {
			// Nothing below is unused or mounted on any more: the entry itself goes.
			d_drop(d);
			return;
		}
		if (found)
			dispose_list_run(&dispose);
		if (mountpoint) {
			if (mountpoint->flags & dentry_flag::mounted)
				mount_detach_all_at(mountpoint);
			dput(mountpoint);
		}
	}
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
		dispose_list_run(&dispose);
	}
}

long
dcache_sb_prune(superblock *sb, unsigned long count, int node)
{
	list_link dispose;
	list_init(&dispose);
	const long moved = long(list_lru_walk_node(&sb->dentry_lru, node, dentry_lru_isolate_step,
						   &dispose, &count));
	dispose_list_run(&dispose);
	return moved;
}

namespace {

void
dentry_tree_unmount(dentry *root)
{
	shrink_dcache_parent(root);
	__d_drop(root);
	dput(root);
}

} // namespace

void
dcache_unmount_shrink(superblock *sb)
{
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
