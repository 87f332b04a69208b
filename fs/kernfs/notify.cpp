// Change notification of kernfs files: kernfs_notify may run in any context, so it only
// queues the node (with a base reference) and a work item; the work raises the node's
// event count, wakes its pollers, and sends the change events on the node's inodes of every
// mounted superblock. A node already queued is not queued twice, so notifications that
// come before the work runs are folded into one.
//
// Locks: the notify lock (interrupts disabled) over the list; the open-state lock over
// the open state; the kernfs mutex over the superblock list.
#include <kernel/fs/notify/fsnotify.h>
#include <kernel/fs/inode.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/irq/irqflags.h>
#include <kernel/printk/bug.h>
#include <kernel/workqueue/work_queue.h>

#include "kernfs_internal.h"

namespace kernel {

namespace {

void kernfs_notify_workfn(work_struct *work);

// The list ends at its own head, so that the link of a queued node is never null.
kernfs_node *kernfs_notify_list = reinterpret_cast<kernfs_node *>(&kernfs_notify_list);
kernfs_node *const KERNFS_NOTIFY_EOL = reinterpret_cast<kernfs_node *>(&kernfs_notify_list);
work_struct kernfs_notify_work = {
	WORK_STRUCT_NO_POOL,
	{&kernfs_notify_work.entry, &kernfs_notify_work.entry},
	kernfs_notify_workfn,
};

kernfs_node *
kernfs_notify_pop()
{
	irq_guard notify_lock;
	kernfs_node *kn = kernfs_notify_list;
	if (kn == KERNFS_NOTIFY_EOL)
		return nullptr;
	kernfs_notify_list = kn->file.notify_next;
	kn->file.notify_next = nullptr;
	return kn;
}

void
kernfs_notify_wake(kernfs_node *kn)
{
	irq_guard open_state_lock;
	if (kernfs_node_open_state *on = kn->file.open) {
		atomic_inc(&on->event);
		wake_up_interruptible(&on->poll);
	}
}

void
kernfs_notify_inodes(kernfs_node *kn)
{
	mutex_lock(&kernfs_mutex);
	kernfs_hierarchy *root = kernfs_root_of(kn);
	for (list_link *l = root->supers.next; l != &root->supers; l = l->next) {
		auto *info = list_entry(l, kernfs_mount_info, link);
		inode *node = ilookup(info->sb, kn->ino);
		if (!node)
			continue;
		if (kernfs_node *parent = kernfs_parent_get(kn)) {
			if (inode *dir = ilookup(info->sb, parent->ino)) {
				fsnotify(dir, FS_MODIFY | FS_EVENT_ON_CHILD, node, FSNOTIFY_EVENT_INODE,
					 kn->name, 0);
				iput(dir);
			}
			kernfs_put(parent);
		}
		fsnotify(node, FS_MODIFY, node, FSNOTIFY_EVENT_INODE, kn->name, 0);
		iput(node);
	}
	mutex_unlock(&kernfs_mutex);
}

void
kernfs_notify_workfn(work_struct *)
{
	while (kernfs_node *kn = kernfs_notify_pop()) {
		kernfs_notify_wake(kn);
		kernfs_notify_inodes(kn);
		kernfs_put(kn);
	}
}

} // namespace

void
kernfs_notify(kernfs_node *kn)
{
	if (kernfs_type(kn) != kernfs_flag::file) {
		warn_slowpath_null("fs/kernfs/file", __LINE__);
		return;
	}
	irq_guard notify_lock;
	if (kn->file.notify_next)
		return;
	kernfs_get(kn);
	kn->file.notify_next = kernfs_notify_list;
	kernfs_notify_list = kn;
	schedule_work(&kernfs_notify_work);
}

} // namespace kernel
