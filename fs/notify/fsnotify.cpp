// Delivery of file-change events: the two entry points (fsnotify for the object itself,
// __fsnotify_parent for its directory's view), the parent_watched flags that keep the
// parent rule to one flag test, the rename cookies, and the end of an inode's marks at
// deletion and unmount.
//
// Mount marks are part of the data model, but no group kind adds one here, so delivery
// walks only an inode's marks.
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/notify/fsnotify_backend.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/srcu.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/cond_resched.h>
#include <lib/atomic.h>
#include <lib/compiler.h>

namespace kernel {

srcu_struct fsnotify_mark_srcu;

namespace {

u32 rename_cookie;

bool
inode_watches_children(const inode *node)
{
	return (node->notify_mask & FS_EVENT_ON_CHILD) &&
	       (node->notify_mask & FS_EVENTS_POSS_ON_CHILD);
}

void
child_flag_set(dentry *child, bool watched)
{
	if (watched)
		child->flags |= dentry_flag::parent_watched;
	else
		child->flags &= ~dentry_flag::parent_watched;
}

// After a directory's combined mask changed: every child of every name of dir learns
// whether its parent now watches it.
void
children_flags_refresh(inode *dir)
{
	if (!S_ISDIR(dir->i_mode))
		return;
	const bool watched = inode_watches_children(dir);
	dentry *alias;
	hlist_for_each_entry(alias, &dir->aliases, alias) {
		dentry *child;
		list_for_each_entry(child, &alias->children, child) {
			if (child->inode)
				child_flag_set(child, watched);
		}
	}
}

int
marks_deliver(inode *to_tell, u32 mask, const void *data, int data_is, const char *name,
	      u32 cookie)
{
	const u32 test_mask = mask & ~FS_EVENT_ON_CHILD;
	const int idx = __srcu_read_lock(&fsnotify_mark_srcu);
	int ret = 0;
	for (hlist_node *pos = __atomic_load_n(&to_tell->notify_marks.first, __ATOMIC_ACQUIRE);
	     pos; pos = __atomic_load_n(&pos->next, __ATOMIC_ACQUIRE)) {
		notify_mark *mark = container_of(pos, notify_mark, obj_link);
		// A modify wakes every ignored mask that was not asked to survive it.
		if ((mask & FS_MODIFY) && !(mark->flags & NOTIFY_MARK_FLAG_IGNORED_SURV_MODIFY))
			mark->ignored_mask = 0;
		if (!(test_mask & mark->mask & ~mark->ignored_mask))
			continue;
		notify_group *group = mark->group;
		if (!group)
			continue;
		ret = group->ops->deliver_event(group, to_tell, mark, nullptr, mask, data, data_is,
						name, cookie);
		if (ret && (mask & FS_PERM_EVENTS))
			break;
		ret = 0;
	}
	__srcu_read_unlock(&fsnotify_mark_srcu, idx);
	return ret;
}

} // namespace

int
fsnotify(inode *to_tell, u32 mask, const void *data, int data_is, const char *name,
	 u32 cookie)
{
	// A modify must reach every mark to reset ignored masks, so only it skips the test.
	if (!(mask & FS_MODIFY) && !(to_tell->notify_mask & (mask & ~FS_EVENT_ON_CHILD)))
		return 0;
	if (hlist_empty(&to_tell->notify_marks))
		return 0;
	return marks_deliver(to_tell, mask, data, data_is, name, cookie);
}

int
__fsnotify_parent(const path *p, dentry *d, u32 mask)
{
	if (!d)
		d = p->dentry;
	if (!(d->flags & dentry_flag::parent_watched))
		return 0;
	dentry *parent = dget_parent(d);
	inode *dir = parent->inode;
	int ret = 0;
	if (!dir || !inode_watches_children(dir)) {
		if (dir)
			children_flags_refresh(dir);
		else
			d->flags &= ~dentry_flag::parent_watched;
	} else if (dir->notify_mask & mask) {
		mask |= FS_EVENT_ON_CHILD;
		if (p)
			ret = fsnotify(dir, mask, p, FSNOTIFY_EVENT_PATH, d->d_name.name, 0);
		else
			ret = fsnotify(dir, mask, d->inode, FSNOTIFY_EVENT_INODE, d->d_name.name, 0);
	}
	dput(parent);
	return ret;
}

void
notify_recalc_inode_mask(inode *node)
{
	notify_recalc_inode_mask_locked(node);
	children_flags_refresh(node);
}

void
fsnotify_update_child_flag(dentry *d)
{
	if (!d->inode || IS_ROOT(d))
		return;
	inode *dir = d->d_parent->inode;
	child_flag_set(d, dir && inode_watches_children(dir));
}

u32
fsnotify_get_cookie()
{
	return __atomic_add_fetch(&rename_cookie, 1, __ATOMIC_SEQ_CST);
}

void
__fsnotify_inode_delete(inode *node)
{
	if (!hlist_empty(&node->notify_marks))
		notify_clear_marks_by_inode(node);
}

void
fsnotify_unmount_inodes(superblock *sb)
{
	// Each round takes a watched inode that is still in use, tells its watchers and lets
	// the marks go; a destroyed mark drops its inode reference, which may evict the inode,
	// so the walk starts over instead of keeping a cursor.
	for (;;) {
		inode *found = nullptr;
		inode *node;
		list_for_each_entry(node, &sb->inodes, sb_link) {
			if (node->state & (inode_state::new_ | inode_state::freeing |
					   inode_state::will_free))
				continue;
			if (atomic_read(&node->count) && !hlist_empty(&node->notify_marks)) {
				found = node;
				break;
			}
		}
		if (!found)
			return;
		ihold(found);
		(void)fsnotify(found, FS_UNMOUNT, found, FSNOTIFY_EVENT_INODE, nullptr, 0);
		__fsnotify_inode_delete(found);
		iput(found);
		(void)_cond_resched();
	}
}

namespace {

__init int
fsnotify_srcu_setup()
{
	if (init_srcu_struct(&fsnotify_mark_srcu))
		panic("initializing fsnotify_mark_srcu");
	return 0;
}

} // namespace

core_initcall(fsnotify_srcu_setup);

} // namespace kernel
