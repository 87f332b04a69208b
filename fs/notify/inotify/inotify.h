// inotify's records on top of the notification core: a watch is a mark with its watch
// descriptor, an instance is a group whose private part maps watch descriptors to marks.
#pragma once

#include <kernel/fs/notify/fsnotify_backend.h>
#include <kernel/locking/mutex.h>
#include <lib/tree/idr.h>

namespace kernel {

struct uid_account;

struct inotify_inode_mark {
	notify_mark fsn_mark;
	int wd;			// -1 while not in the map
};

// One queued event with room for exactly its name and the terminating zero.
struct inotify_queued_event {
	notify_event fse;
	int wd;
	u32 cookie;
	u32 name_len;		// without the terminating zero
	char name[];
};

struct inotify_group_data {
	mutex idr_lock;		// the map; changes also hold the group's mark_mutex
	idr wd_map;		// watch descriptor to inotify_inode_mark, one mark reference each
	uid_account *user;	// referenced; counts the instance and its watches
};

inline inotify_group_data *
inotify_data(notify_group *group)
{
	return static_cast<inotify_group_data *>(group->private_data);
}

extern const notify_group_operations inotify_group_ops;

// The core's delivery to an instance; also queues IN_IGNORED for a departing watch.
int inotify_handle_event(notify_group *group, inode *node, notify_mark *inode_mark,
			 notify_mark *mount_mark, u32 mask, const void *data, int data_is,
			 const char *name, u32 cookie);
// Takes the watch out of the map (dropping the map's reference): the watch is gone.
void inotify_remove_from_idr(notify_group *group, inotify_inode_mark *mark);

} // namespace kernel
