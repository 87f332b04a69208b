// Notification marks: a group's interest in one inode. A mark is put on its inode's list in
// group order and on its group's list; destroying it unlinks it from both at once, but its
// memory waits on the destroy list until the "fsnotify_mark" thread has seen an SRCU grace
// period, so that a delivery walking the inode's list never meets freed memory.
//
// Lock order: group mark_mutex, then the destroy-list lock. Inode mark lists change only
// under the mark_mutex of the group whose mark moves; walkers use SRCU alone, so an
// unlinked mark keeps its next pointer.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/notify/fsnotify_backend.h>
#include <kernel/fs/inode.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/spinlock.h>
#include <kernel/locking/srcu.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/sched.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

spinlock destroy_lock;
list_link destroy_list = {&destroy_list, &destroy_list};
wait_queue_head destroy_waitq = {{&destroy_waitq.task_list, &destroy_waitq.task_list}};

// Unlinks a mark from an inode's list; a walker standing on it still finds its successor.
void
obj_list_unlink(hlist_node *node)
{
	if (hlist_unhashed(node))
		return;
	__hlist_del(node);
	node->pprev = nullptr;
}

// Groups order by priority, higher first, then by identity, larger first. Negative: a
// comes before b.
int
group_compare(const notify_group *a, const notify_group *b)
{
	if (a == b)
		return 0;
	if (a->priority != b->priority)
		return a->priority > b->priority ? -1 : 1;
	return uintptr_t(a) > uintptr_t(b) ? -1 : 1;
}

int
inode_attach_mark(notify_mark *mark, notify_group *group, inode *node, bool allow_dups)
{
	mark->flags |= NOTIFY_MARK_FLAG_INODE;
	mark->node = node;
	hlist_node *pos = node->notify_marks.first;
	if (!pos) {
		hlist_add_head(&mark->obj_link, &node->notify_marks);
		notify_recalc_inode_mask_locked(node);
		return 0;
	}
	notify_mark *last = nullptr;
	for (; pos; pos = pos->next) {
		notify_mark *other = container_of(pos, notify_mark, obj_link);
		last = other;
		if (other->group == group && !allow_dups) {
			mark->node = nullptr;
			mark->flags &= ~NOTIFY_MARK_FLAG_INODE;
			return -EEXIST;
		}
		if (group_compare(other->group, group) >= 0) {
			hlist_add_before(&mark->obj_link, &other->obj_link);
			notify_recalc_inode_mask_locked(node);
			return 0;
		}
	}
	hlist_add_behind(&mark->obj_link, &last->obj_link);
	notify_recalc_inode_mask_locked(node);
	return 0;
}

void
destroy_list_add(notify_mark *mark)
{
	{
		spin_guard guard(&destroy_lock);
		list_add_tail(&mark->destroy_link, &destroy_list);
	}
	wake_up(&destroy_waitq);
}

int
mark_destruction_thread(void *)
{
	for (;;) {
		list_link private_list;
		{
			spin_guard guard(&destroy_lock);
			list_init(&private_list);
			list_splice_init(&destroy_list, &private_list);
		}
		synchronize_srcu(&fsnotify_mark_srcu);
		notify_mark *mark, *next;
		list_for_each_entry_safe(mark, next, &private_list, destroy_link) {
			list_del_init(&mark->destroy_link);
			notify_mark_put(mark);
		}
		long ignored = wait_event_common(
			&destroy_waitq, [] { return !list_empty(&destroy_list); },
			TASK_INTERRUPTIBLE, MAX_WAIT_TIMEOUT);
		(void)ignored;
	}
	return 0;
}

} // namespace

void
notify_recalc_inode_mask_locked(inode *node)
{
	u32 mask = 0;
	notify_mark *mark;
	hlist_for_each_entry(mark, &node->notify_marks, obj_link)
		mask |= mark->mask;
	node->notify_mask = mask;
}

void
notify_mark_init(notify_mark *mark, void (*free_mark)(notify_mark *mark))
{
	memset(mark, 0, sizeof(*mark));
	atomic_set(&mark->ref_count, 1);
	list_init(&mark->group_link);
	list_init(&mark->destroy_link);
	mark->free_mark = free_mark;
}

void
notify_mark_get(notify_mark *mark)
{
	(void)atomic_add_return(1, &mark->ref_count);
}

void
notify_mark_put(notify_mark *mark)
{
	const int left = atomic_sub_return(1, &mark->ref_count);
	if (left < 0)
		warn_slowpath_null("fs/notify/mark", __LINE__);
	if (left)
		return;
	if (notify_group *group = mark->group) {
		mark->group = nullptr;
		notify_group_put(group);
	}
	mark->free_mark(mark);
}

void
notify_mark_set_mask_locked(notify_mark *mark, u32 mask)
{
	mark->mask = mask;
	// While it wants anything, an inode mark keeps its inode in memory, or the watch
	// would end whenever the inode cache dropped the inode.
	if ((mark->flags & NOTIFY_MARK_FLAG_INODE) && mask &&
	    !(mark->flags & NOTIFY_MARK_FLAG_OBJECT_PINNED)) {
		if (!igrab(mark->node))
			panic("fsnotify: a marked inode on its way out");
		mark->flags |= NOTIFY_MARK_FLAG_OBJECT_PINNED;
	}
}

int
notify_mark_add_locked(notify_mark *mark, notify_group *group, inode *node, bool allow_dups)
{
	lock_assert_held(&group->mark_mutex);
	mark->flags |= NOTIFY_MARK_FLAG_ALIVE;
	notify_group_get(group);
	mark->group = group;
	list_add(&mark->group_link, &group->marks_list);
	atomic_inc(&group->num_marks);
	notify_mark_get(mark);	// the lists' reference, dropped by the destruction thread

	const int err = inode_attach_mark(mark, group, node, allow_dups);
	if (err) {
		mark->flags &= ~NOTIFY_MARK_FLAG_ALIVE;
		list_del_init(&mark->group_link);
		mark->group = nullptr;
		notify_group_put(group);
		(void)atomic_sub_return(1, &group->num_marks);
		destroy_list_add(mark);
		return err;
	}
	notify_mark_set_mask_locked(mark, mark->mask);
	notify_recalc_inode_mask(node);
	return 0;
}

notify_mark *
notify_mark_find_on_inode(notify_group *group, inode *node)
{
	notify_mark *mark;
	hlist_for_each_entry(mark, &node->notify_marks, obj_link) {
		if (mark->group == group) {
			notify_mark_get(mark);
			return mark;
		}
	}
	return nullptr;
}

void
notify_mark_destroy_locked(notify_mark *mark, notify_group *group)
{
	lock_assert_held(&group->mark_mutex);
	if (!(mark->flags & NOTIFY_MARK_FLAG_ALIVE))
		return;
	mark->flags &= ~NOTIFY_MARK_FLAG_ALIVE;
	inode *node = mark->node;
	if (node) {
		obj_list_unlink(&mark->obj_link);
		mark->node = nullptr;
		mark->flags &= ~NOTIFY_MARK_FLAG_INODE;
		notify_recalc_inode_mask(node);
	}
	list_del_init(&mark->group_link);
	mutex_unlock(&group->mark_mutex);
	// The inode reference may be the last: drop it without the group's mutex, since
	// evicting the inode may come back here through its own marks.
	if (node && (mark->flags & NOTIFY_MARK_FLAG_OBJECT_PINNED)) {
		mark->flags &= ~NOTIFY_MARK_FLAG_OBJECT_PINNED;
		iput(node);
	}
	destroy_list_add(mark);
	if (group->ops->mark_released)
		group->ops->mark_released(mark, group);
	(void)atomic_sub_return(1, &group->num_marks);
	mutex_lock(&group->mark_mutex);
}

void
notify_mark_destroy(notify_mark *mark, notify_group *group)
{
	mutex_lock(&group->mark_mutex);
	notify_mark_destroy_locked(mark, group);
	mutex_unlock(&group->mark_mutex);
}

void
notify_group_clear_marks_by_flags(notify_group *group, u32 flags)
{
	list_link doomed;
	list_init(&doomed);
	mutex_lock(&group->mark_mutex);
	notify_mark *mark, *next;
	list_for_each_entry_safe(mark, next, &group->marks_list, group_link) {
		if (mark->flags & flags) {
			notify_mark_get(mark);
			list_move_tail(&mark->group_link, &doomed);
		}
	}
	while (!list_empty(&doomed)) {
		mark = list_first_entry(&doomed, notify_mark, group_link);
		notify_mark_destroy_locked(mark, group);
		list_del_init(&mark->group_link);
		mutex_unlock(&group->mark_mutex);
		notify_mark_put(mark);
		mutex_lock(&group->mark_mutex);
	}
	mutex_unlock(&group->mark_mutex);
}

void
notify_group_clear_marks(notify_group *group)
{
	notify_group_clear_marks_by_flags(group, 0xffffffff);
}

void
notify_clear_marks_by_inode(inode *node)
{
	// Take each mark with a reference and a group reference, then destroy it under its
	// group's mutex; the list is re-read each time because destroying may sleep.
	for (;;) {
		notify_mark *mark = nullptr;
		hlist_for_each_entry(mark, &node->notify_marks, obj_link)
			break;
		if (!mark)
			return;
		notify_group *group = mark->group;
		notify_mark_get(mark);
		notify_group_get(group);
		notify_mark_destroy(mark, group);
		notify_mark_put(mark);
		notify_group_put(group);
	}
}

namespace {

__init int
fsnotify_mark_thread_start()
{
	task_struct *t = kthread_run(mark_destruction_thread, nullptr, "fsnotify_mark");
	if (IS_ERR(t))
		panic("unable to start fsnotify mark destruction thread.");
	return 0;
}

} // namespace

device_initcall(fsnotify_mark_thread_start);

} // namespace kernel
