// inotify's group operations: turning a delivered event into a queued record (with the
// merge of a repeat of the newest record), the IN_IGNORED record of a departing watch and
// the release of an instance's watch map and user counts.
#include <kernel/container_of.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include "inotify.h"

namespace kernel {

namespace {

// Connects the notification core to an inotify instance through the callbacks in
// inotify_group_ops. A delivery copies the event's name and the mark's watch descriptor into a
// newly allocated record, which belongs to the group's queue once accepted. A departing watch uses
// the same delivery path for its last record while it still has its descriptor, then leaves the
// map and the user's count.
inotify_queued_event *
queued_event(notify_event *event)
{
	return container_of(event, inotify_queued_event, fse);
}

// A repeat of the newest record (same mask, inode and name) adds nothing; an IN_IGNORED
// record ends a watch and is never merged into.
int
inotify_merge(list_link *list, notify_event *event)
{
	// The list must not be empty, since its last entry is read unchecked. The lengths are compared
	// before memcmp, so that it stays inside both names.
	notify_event *last = list_last_entry(list, notify_event, link);
	if (last->mask & FS_IN_IGNORED)
		return 0;
	inotify_queued_event *old = queued_event(last);
	inotify_queued_event *fresh = queued_event(event);
	if (last->mask != event->mask || last->node != event->node ||
	    old->name_len != fresh->name_len)
		return 0;
	if (old->name_len && memcmp(old->name, fresh->name, old->name_len) != 0)
		return 0;
	return 1;
}

// True when the name behind a path event has left its directory. Events carrying an inode or
// nothing give false, so IN_EXCL_UNLINK does not hold them back; a root dentry is exempt because
// being unhashed does not mean it was unlinked.
bool
path_unlinked(const void *data, int data_is)
{
	if (data_is != FSNOTIFY_EVENT_PATH)
		return false;
	const dentry *d = static_cast<const path *>(data)->dentry;
	return d_unhashed(d) && !IS_ROOT(d);
}

void
inotify_mark_freeing(notify_mark *fsn_mark, notify_group *group)
{
	auto *mark = container_of(fsn_mark, inotify_inode_mark, fsn_mark);
	(void)inotify_handle_event(group, nullptr, fsn_mark, nullptr, FS_IN_IGNORED, nullptr,
				   FSNOTIFY_EVENT_NONE, nullptr, 0);
	// Must follow the IN_IGNORED record, which copies mark->wd: the removal resets it to -1.
	inotify_remove_from_idr(group, mark);
	(void)atomic_sub_return(1, &inotify_data(group)->user->inotify_watches);
}

int
idr_leak_report(int id, void *p, void *data)
{
	static bool warned;
	auto *mark = static_cast<inotify_inode_mark *>(p);
	auto *group = static_cast<notify_group *>(data);
	if (!warned) {
		warned = true;
		warn_slowpath_fmt("fs/notify/inotify/inotify_fsnotify", __LINE__,
				  "inotify closing but id=%d for fsn_mark=%p in group=%p still in "
				  "idr.  Probably leaking memory\n",
				  id, static_cast<void *>(mark), static_cast<void *>(group));
	}
	printk(KERN_WARNING "fsn_mark->group=%p inode=%p wd=%d\n",
	       static_cast<void *>(mark->fsn_mark.group), static_cast<void *>(mark->fsn_mark.node),
	       mark->wd);
	// Zero lets idr_for_each go on, so each leftover mark gets its line although the full warning
	// appears once.
	return 0;
}

void
inotify_group_free_private(notify_group *group)
{
	inotify_group_data *data = inotify_data(group);
	// instance_create may give up before private_data is set; then there is no map or count to
	// undo.
	if (!data)
		return;
	(void)idr_for_each(&data->wd_map, idr_leak_report, group);
	idr_destroy(&data->wd_map);
	if (data->user) {
		(void)atomic_sub_return(1, &data->user->inotify_devs);
		put_uid_account(data->user);
	}
	kfree(data);
	group->private_data = nullptr;
}

void
inotify_release_event(notify_group *, notify_event *event)
{
	kfree(queued_event(event));
}

} // namespace

int
inotify_handle_event(notify_group *group, inode *node, notify_mark *inode_mark,
		     notify_mark *, u32 mask, const void *data, int data_is, const char *name,
		     u32 cookie)
{
	if ((inode_mark->mask & FS_EXCL_UNLINK) && path_unlinked(data, data_is))
		return 0;
	auto *mark = container_of(inode_mark, inotify_inode_mark, fsn_mark);
	const u32 len = name ? u32(strlen(name)) : 0;
	// The name "a.txt" adds 6 bytes, 5 plus the zero; a null or empty name adds none and leaves
	// name unwritten.
	const size_t size = sizeof(inotify_queued_event) + (len ? len + 1 : 0);
	auto *event = static_cast<inotify_queued_event *>(kmalloc(size, GFP_KERNEL));
	if (!event)
		return -ENOMEM;
	notify_event_init(&event->fse, node, mask);
	event->wd = mark->wd;
	event->cookie = cookie;
	event->name_len = len;
	if (len)
		memcpy(event->name, name, len + 1);
	// Nonzero means the queue did not take the record, so it is still owned here.
	if (notify_event_add(group, &event->fse, inotify_merge))
		kfree(event);
	// Destroyed after queueing, so that the one event comes before the watch's IN_IGNORED.
	if (inode_mark->mask & FS_IN_ONESHOT)
		notify_mark_destroy(inode_mark, group);
	return 0;
}

const notify_group_operations inotify_group_ops = {
	.deliver_event = inotify_handle_event,
	.release_group_private = inotify_group_free_private,
	.mark_released = inotify_mark_freeing,
	.release_event = inotify_release_event,
};

} // namespace kernel
