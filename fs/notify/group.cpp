// Notification groups: allocation, references, and the orderly end (no new events, marks
// destroyed, a grace period so that no delivery still holds one, then the queue flushed).
#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/file/file.h>
#include <kernel/fs/notify/fsnotify_backend.h>
#include <kernel/locking/srcu.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <lib/err.h>

namespace kernel {

notify_group *
notify_group_alloc(const notify_group_operations *ops)
{
	auto *group = static_cast<notify_group *>(kzalloc(sizeof(notify_group), GFP_KERNEL));
	if (!group)
		return ERR_PTR<notify_group>(-ENOMEM);
	atomic_set(&group->ref_count, 1);
	group->ops = ops;
	__mutex_init(&group->notification_mutex, "&group->notification_mutex", nullptr);
	list_init(&group->notification_list);
	__init_waitqueue_head(&group->notification_waitq, "&group->notification_waitq", nullptr);
	group->max_events = 0xffffffff;
	__mutex_init(&group->mark_mutex, "&group->mark_mutex", nullptr);
	list_init(&group->marks_list);
	return group;
}

void
notify_group_get(notify_group *group)
{
	(void)atomic_add_return(1, &group->ref_count);
}

void
notify_group_put(notify_group *group)
{
	const int left = atomic_sub_return(1, &group->ref_count);
	if (left < 0)
		warn_slowpath_null("fs/notify/group", __LINE__);
	if (left)
		return;
	if (group->ops->release_group_private)
		group->ops->release_group_private(group);
	kfree(group);
}

void
notify_group_destroy(notify_group *group)
{
	mutex_lock(&group->notification_mutex);
	group->shutdown = true;
	mutex_unlock(&group->notification_mutex);
	notify_group_clear_marks(group);
	// Deliveries that found a mark before it went may still be inside the group.
	synchronize_srcu(&fsnotify_mark_srcu);
	notify_queue_flush(group);
	if (group->overflow_event)
		group->ops->release_event(group, group->overflow_event);
	notify_group_put(group);
}

int
notify_group_fasync(int fd, file *f, int on)
{
	auto *group = static_cast<notify_group *>(f->private_data);
	return fasync_helper(fd, f, on, &group->fsn_fa) >= 0 ? 0 : -EIO;
}

} // namespace kernel
