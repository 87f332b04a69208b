// A group's queue of pending events: appending with the group kind's merge rule and the
// single preallocated overflow event that stands for everything lost while the queue is
// full, and the reader's side (peek, remove, flush).
#include <kernel/file/fcntl.h>
#include <kernel/fs/notify/fsnotify_backend.h>
#include <kernel/printk/bug.h>
#include <uapi/signal.h>

namespace kernel {

namespace {

bool
event_queued(const notify_event *event)
{
	return !list_empty(&event->link);
}

} // namespace

void
notify_event_init(notify_event *event, inode *node, u32 mask)
{
	list_init(&event->link);
	event->node = node;
	event->mask = mask;
}

int
notify_event_add(notify_group *group, notify_event *event,
		 int (*merge)(list_link *list, notify_event *event))
{
	mutex_lock(&group->notification_mutex);
	if (group->shutdown) {
		mutex_unlock(&group->notification_mutex);
		return NOTIFY_EVENT_OVERFLOWED;
	}
	int ret = 0;
	if (group->q_len >= group->max_events) {
		ret = NOTIFY_EVENT_OVERFLOWED;
		// One overflow record stands for every event lost until the reader drains it.
		if (!group->overflow_event || event_queued(group->overflow_event)) {
			mutex_unlock(&group->notification_mutex);
			return ret;
		}
		event = group->overflow_event;
	} else if (!list_empty(&group->notification_list) && merge) {
		if (const int merged = merge(&group->notification_list, event)) {
			mutex_unlock(&group->notification_mutex);
			return merged;
		}
	}
	group->q_len++;
	list_add_tail(&event->link, &group->notification_list);
	mutex_unlock(&group->notification_mutex);
	wake_up(&group->notification_waitq);
	kill_fasync(&group->fsn_fa, SIGIO, POLL_IN);
	return ret;
}

bool
notify_queue_is_empty(notify_group *group)
{
	return list_empty(&group->notification_list);
}

notify_event *
notify_queue_peek_first(notify_group *group)
{
	return list_first_entry(&group->notification_list, notify_event, link);
}

notify_event *
notify_queue_remove_first(notify_group *group)
{
	notify_event *event = notify_queue_peek_first(group);
	list_del_init(&event->link);
	group->q_len--;
	return event;
}

void
notify_event_destroy(notify_group *group, notify_event *event)
{
	if (!event || event == group->overflow_event)
		return;
	if (event_queued(event))
		warn_slowpath_null("fs/notify/notification", __LINE__);
	group->ops->release_event(group, event);
}

void
notify_queue_flush(notify_group *group)
{
	mutex_lock(&group->notification_mutex);
	while (!notify_queue_is_empty(group)) {
		notify_event *event = notify_queue_remove_first(group);
		notify_event_destroy(group, event);
	}
	mutex_unlock(&group->notification_mutex);
}

} // namespace kernel
