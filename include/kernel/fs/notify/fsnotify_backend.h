// File-change notification, the listeners' side: groups (one listener each, with its queue of
// pending events), marks (a group's interest in one inode) and queued events. A group kind
// (inotify) fills the group operations and embeds marks and events in its own records.
//
// Locks: a group's mark_mutex guards its marks list and the marks' masks; its
// notification_mutex guards the queue and is never held while taking mark_mutex. Delivery
// walks an inode's mark list under the fsnotify_mark_srcu read side only; a destroyed
// mark is freed by the "fsnotify_mark" thread after a grace period.
#pragma once

#include <kernel/fs/notify/fsnotify.h>
#include <kernel/locking/mutex.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>

namespace kernel {

struct fasync_entry;
struct notify_group;
struct notify_mark;
struct notify_event;

struct notify_group_operations {
	// Hands one event to the group: 0 or a negative error (a permission answer otherwise).
	int (*deliver_event)(notify_group *group, inode *node, notify_mark *inode_mark,
			     notify_mark *mount_mark, u32 mask, const void *data, int data_is,
			     const char *name, u32 cookie);
	void (*release_group_private)(notify_group *group);	// may be null
	// A mark of the group is being destroyed (group mark_mutex dropped). May be null.
	void (*mark_released)(notify_mark *mark, notify_group *group);
	void (*release_event)(notify_group *group, notify_event *event);
};

// One queued event; a group kind embeds it at the head of its own record.
struct notify_event {
	list_link link;		// on the group's notification list; self-linked when off it
	inode *node;		// null for the overflow event
	u32 mask;
};

struct notify_group {
	atomic_t ref_count;		// starts at 1; the last put frees the group
	const notify_group_operations *ops;
	u32 priority;
	// Under notification_mutex:
	mutex notification_mutex;
	list_link notification_list;	// oldest first
	wait_queue_head notification_waitq;
	u32 q_len;
	u32 max_events;
	bool shutdown;			// no more events are queued
	// Under mark_mutex:
	mutex mark_mutex;
	atomic_t num_marks;
	list_link marks_list;
	fasync_entry *fsn_fa;		// SIGIO receivers of the group's file
	notify_event *overflow_event;	// preallocated by the group kind, or null
	void *private_data;		// the group kind's
};

// Mark flags.
constexpr u32 NOTIFY_MARK_FLAG_INODE = 0x01;
constexpr u32 NOTIFY_MARK_FLAG_VFSMOUNT = 0x02;
constexpr u32 NOTIFY_MARK_FLAG_OBJECT_PINNED = 0x04;
constexpr u32 NOTIFY_MARK_FLAG_IGNORED_SURV_MODIFY = 0x08;
constexpr u32 NOTIFY_MARK_FLAG_ALIVE = 0x10;

// One group's interest in one inode. References: one from creation (the creator's), one
// for the object and group lists while alive (dropped by the destruction thread), and any
// a lookup takes; the last put drops the group reference and calls free_mark.
struct notify_mark {
	u32 mask;			// events wanted plus the option bits
	atomic_t ref_count;
	notify_group *group;		// referenced from the add on
	list_link group_link;		// on group->marks_list
	inode *node;			// the watched inode, null once detached
	hlist_node obj_link;		// on node->notify_marks (walked under SRCU)
	u32 ignored_mask;
	u32 flags;
	list_link destroy_link;
	void (*free_mark)(notify_mark *mark);
};

// Queue. The group's notification mutex is held by the caller except for add, which
// takes it. notify_event_add returns 0 (queued), 2 (overflow queued instead, or group shut
// down: event not used) or the merge function's non-zero result (event not used); the
// caller frees an unused event.
constexpr int NOTIFY_EVENT_OVERFLOWED = 2;
void notify_event_init(notify_event *event, inode *node, u32 mask);
[[nodiscard]] int notify_event_add(notify_group *group, notify_event *event,
				   int (*merge)(list_link *list, notify_event *event));
[[nodiscard]] bool notify_queue_is_empty(notify_group *group);
[[nodiscard]] notify_event *notify_queue_peek_first(notify_group *group);
[[nodiscard]] notify_event *notify_queue_remove_first(notify_group *group);
// Frees event through release_event (nothing for null or the overflow event).
void notify_event_destroy(notify_group *group, notify_event *event);
void notify_queue_flush(notify_group *group);

// Groups. notify_group_alloc: a zeroed group with one reference, or ERR_PTR(-ENOMEM).
[[nodiscard]] notify_group *notify_group_alloc(const notify_group_operations *ops);
void notify_group_get(notify_group *group);
void notify_group_put(notify_group *group);
// Shuts the group down, clears its marks, flushes its queue and drops the caller's
// reference. May sleep (an SRCU grace period).
void notify_group_destroy(notify_group *group);
// fasync of the group's file: 0 or -EIO.
[[nodiscard]] int notify_group_fasync(int fd, file *f, int on);

// Marks.
void notify_mark_init(notify_mark *mark, void (*free_mark)(notify_mark *mark));
// With group->mark_mutex held: 0, or -EEXIST (the group already marks node, the mark is
// given to the destruction thread).
[[nodiscard]] int notify_mark_add_locked(notify_mark *mark, notify_group *group, inode *node,
					 bool allow_dups);
// The group's mark on node with a reference, or null. Under group->mark_mutex.
[[nodiscard]] notify_mark *notify_mark_find_on_inode(notify_group *group, inode *node);
void notify_mark_set_mask_locked(notify_mark *mark, u32 mask);
// Recomputes node's combined mask and its children's parent_watched flags.
void notify_recalc_inode_mask(inode *node);
void notify_mark_get(notify_mark *mark);
void notify_mark_put(notify_mark *mark);
// Destroys mark (nothing when it is dead already); the locked form with group->mark_mutex
// held, which it drops and retakes around the mark_released call.
void notify_mark_destroy_locked(notify_mark *mark, notify_group *group) REQUIRES(group->mark_mutex);
void notify_mark_destroy(notify_mark *mark, notify_group *group);
void notify_group_clear_marks_by_flags(notify_group *group, u32 flags);
void notify_group_clear_marks(notify_group *group);

// Core-internal, shared by the core's files.
extern struct srcu_struct fsnotify_mark_srcu;
// The OR of node's marks' masks (no SRCU needed: under the marks' group mutexes).
void notify_recalc_inode_mask_locked(inode *node);
// Detaches every mark from node and destroys them.
void notify_clear_marks_by_inode(inode *node);

} // namespace kernel
