// inotify's user interface: the four system calls, the instance's file (read of whole
// records, poll, FIONREAD, fdinfo) and the limits of /proc/sys/fs/inotify.
//
// An instance is one notification group on an anonymous file; its watch descriptors come
// from a cyclic map, so a number is not handed out again right after its watch went.
// Lock order: the group's mark_mutex, then its idr_lock; the notification mutex alone.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/poll.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/notify/inotify.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fs/super.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/fs_ioctl.h>
#include <uapi/fs/inotify.h>
#include "inotify.h"

namespace kernel {

// Ties a file descriptor to a notification group and its watches. Creating an instance builds the
// group, its overflow record and its watch map, and the file's release tears them down. Adding a
// watch resolves a path to an inode, then updates the mark this group already has there or creates
// a new one; removing a watch finds the mark by its number and destroys it. Reads take records off
// the group's queue under the notification mutex and copy them out after releasing it. This first
// limit is copied into a group at creation, so a later change affects new instances.
int inotify_max_queued_events = 16384;
// Compared with a count that already includes the new instance: at 128 the 129th is refused with
// EMFILE.
int inotify_max_user_instances = 128;
// Compared before the new watch is counted: at 8192 existing watches the next one is refused with
// ENOSPC.
int inotify_max_user_watches = 8192;

namespace {

kmem_cache *inotify_inode_mark_cachep;

// The user's mask bits an add_watch may carry at all.
constexpr u32 ALL_INOTIFY_BITS = IN_ALL_EVENTS | IN_UNMOUNT | IN_Q_OVERFLOW | IN_IGNORED |
				 IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK | IN_MASK_ADD |
				 IN_ISDIR | IN_ONESHOT;
static_assert(ALL_INOTIFY_BITS == 0xe700efff);
// What a read shows of a queued mask.
constexpr u32 USER_MASK = 0x4000efff;

// Rounds the name and at least one terminating zero up to a multiple of 16: length 5 or 15 gives
// 16, length 16 gives 32. No name takes no space at all.
u32
padded_name_len(const inotify_queued_event *event)
{
	return event->name_len ? (event->name_len + 16) & ~15u : 0;
}

// Must agree with what event_copy_out writes, because both the fit test of a read and the FIONREAD
// sum rely on it.
u32
record_size(notify_event *event)
{
	return u32(sizeof(inotify_event)) +
	       padded_name_len(container_of(event, inotify_queued_event, fse));
}

// Declared ahead of its definition because group_of compares against its address.
extern const file_operations inotify_fops;

// The ops pointer proves what private_data points to; for another kind of file it would be some
// other type. Callers turn null into EINVAL.
notify_group *
group_of(file *f)
{
	return f->ops == &inotify_fops ? static_cast<notify_group *>(f->private_data) : nullptr;
}

// Under the notification mutex: the oldest event when it fits in count bytes, null when
// the queue is empty, ERR_PTR(-EINVAL) when it does not fit (it stays queued).
notify_event *
event_take(notify_group *group, size_t count)
{
	if (notify_queue_is_empty(group))
		return nullptr;
	notify_event *event = notify_queue_peek_first(group);
	if (record_size(event) > count)
		return ERR_PTR<notify_event>(-EINVAL);
	return notify_queue_remove_first(group);
}

// Returns the bytes written or -EFAULT. The event is already off the queue and belongs to the
// caller, who destroys it in either case.
ssize_t
event_copy_out(notify_event *fse, uintptr_t buf)
{
	auto *event = container_of(fse, inotify_queued_event, fse);
	const u32 pad = padded_name_len(event);
	// The length given to the user is the padded one, so a reader can step from record to record
	// with it.
	const inotify_event head = {event->wd, fse->mask & USER_MASK, event->cookie, pad};
	if (copy_to_user(user_ptr<void>(buf), &head, sizeof head))
		return -EFAULT;
	if (!pad)
		return sizeof head;
	const uintptr_t name = buf + sizeof head;
	if (copy_to_user(user_ptr<void>(name), event->name, event->name_len))
		return -EFAULT;
	// Supplies the terminator and keeps stale user bytes out of the padding: a 5-byte name is
	// followed by 11 zeros.
	if (clear_user(user_ptr<void>(name + event->name_len), pad - event->name_len))
		return -EFAULT;
	return ssize_t(sizeof head + pad);
}

// Copies out as many whole records as fit and sleeps only while it has none. Any stop except a
// fault yields the bytes copied so far: with 100 bytes of room and records of 32, 32 and 48, the
// third does not fit in the remaining 36, and the result is 64 rather than EINVAL.
ssize_t
inotify_read(file *f, user_ptr<char> ubuf, size_t count, s64 *)
{
	notify_group *group = static_cast<notify_group *>(f->private_data);
	const uintptr_t start = ubuf.unsafe_address();
	uintptr_t buf = start;
	wait_queue_entry wait;
	init_waitqueue_func_entry(&wait, get_current(), woken_wake_function);
	// Queued before the first look at the list, so that an event arriving between the look and the
	// sleep still marks this entry as woken.
	add_wait_queue(&group->notification_waitq, &wait);
	ssize_t ret;
	for (;;) {
		mutex_lock(&group->notification_mutex);
		notify_event *event = event_take(group, count);
		mutex_unlock(&group->notification_mutex);
		if (event) {
			if (IS_ERR(event)) {
				ret = PTR_ERR(event);
				break;
			}
			ret = event_copy_out(event, buf);
			notify_event_destroy(group, event);
			if (ret < 0)
				break;
			buf += size_t(ret);
			// Cannot wrap, since event_take let through only a record that fits in count.
			count -= size_t(ret);
			continue;
		}
		ret = -EAGAIN;
		if (f->flags & O_NONBLOCK)
			break;
		ret = -ERESTARTSYS;
		if (signal_pending(get_current()))
			break;
		// Something was delivered already, so return it instead of waiting for more.
		if (buf != start)
			break;
		(void)wait_woken(&wait, TASK_INTERRUPTIBLE, MAX_WAIT_TIMEOUT);
	}
	remove_wait_queue(&group->notification_waitq, &wait);
	if (buf != start && ret != -EFAULT)
		ret = ssize_t(buf - start);
	return ret;
}

unsigned
inotify_poll(file *f, poll_registration *reg)
{
	notify_group *group = static_cast<notify_group *>(f->private_data);
	// Registering comes before the test, so an event queued in between still wakes the poller.
	poll_register_wait(f, &group->notification_waitq, reg);
	mutex_guard guard(&group->notification_mutex);
	return notify_queue_is_empty(group) ? 0 : POLLIN | POLLRDNORM;
}

long
inotify_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	if (cmd != FIONREAD)
		return -ENOTTY;
	notify_group *group = static_cast<notify_group *>(f->private_data);
	// Adds up the padded sizes without removing anything. The inner scope releases the mutex
	// before put_user touches user memory.
	u32 bytes = 0;
	{
		mutex_guard guard(&group->notification_mutex);
		notify_event *event;
		list_for_each_entry(event, &group->notification_list, link)
			bytes += record_size(event);
	}
	return put_user(int(bytes), user_ptr<int>(arg)) ? -EFAULT : 0;
}

int
inotify_release(inode *, file *f)
{
	// Drops the reference the group was created with, after its marks and queued events are gone.
	notify_group_destroy(static_cast<notify_group *>(f->private_data));
	return 0;
}

void
inotify_show_fdinfo(seq_file *m, file *f)
{
	notify_group *group = static_cast<notify_group *>(f->private_data);
	mutex_guard guard(&group->mark_mutex);
	notify_mark *mark;
	list_for_each_entry(mark, &group->marks_list, group_link) {
		inode *node = mark->node;
		// A mark without an inode has nothing to show.
		if (!node || !(mark->flags & NOTIFY_MARK_FLAG_INODE))
			continue;
		auto *i_mark = container_of(mark, inotify_inode_mark, fsn_mark);
		seq_printf(m, "inotify wd:%x ino:%lx sdev:%x mask:%x ignored_mask:%x \n",
			   unsigned(i_mark->wd), static_cast<unsigned long>(node->ino),
			   unsigned(node->sb->dev), unsigned(mark->mask), unsigned(mark->ignored_mask));
		// The seq_file core retries with a larger buffer, so the rest of this pass would be
		// wasted.
		if (seq_has_overflowed(m))
			break;
	}
}

const file_operations inotify_fops = {
	.llseek = noop_llseek,
	.read = inotify_read,
	.poll = inotify_poll,
	.unlocked_ioctl = inotify_ioctl,
	.compat_ioctl = inotify_ioctl,
	.release = inotify_release,
	.fasync = notify_group_fasync,
	.show_fdinfo = inotify_show_fdinfo,
};

void
inotify_free_mark(notify_mark *mark)
{
	kmem_cache_free(inotify_inode_mark_cachep,
			container_of(mark, inotify_inode_mark, fsn_mark));
}

// The watch with descriptor wd, with a reference, or null.
inotify_inode_mark *
watch_find(notify_group *group, int wd)
{
	inotify_group_data *data = inotify_data(group);
	mutex_guard guard(&data->idr_lock);
	auto *mark = static_cast<inotify_inode_mark *>(idr_lookup(&data->wd_map, wd));
	// Taken under idr_lock: a removal needs that lock before it gives up the map's reference, so
	// the mark cannot be freed in between.
	if (mark)
		notify_mark_get(&mark->fsn_mark);
	return mark;
}

int
watch_number_take(notify_group *group, inotify_inode_mark *mark)
{
	inotify_group_data *data = inotify_data(group);
	mutex_guard guard(&data->idr_lock);
	// Numbers start at 1 and an end of 0 means no upper bound, so a valid descriptor is never 0 or
	// the -1 of an unmapped mark.
	const int wd = idr_alloc_cyclic(&data->wd_map, mark, 1, 0, GFP_KERNEL);
	if (wd < 0)
		return wd;
	mark->wd = wd;
	notify_mark_get(&mark->fsn_mark);	// the map's
	return 0;
}

// The watch mask of a user mask: its events and options plus what every watch receives
// (its own removal, its children's events, the unmount).
u32
watch_mask(u32 mask)
{
	// IN_ONLYDIR, IN_DONT_FOLLOW and IN_MASK_ADD are not kept: they steer the path walk and the
	// update, not the delivery.
	return (mask & (IN_ALL_EVENTS | IN_EXCL_UNLINK | IN_ONESHOT)) |
	       (FS_IN_IGNORED | FS_EVENT_ON_CHILD | FS_UNMOUNT);
}

// Runs under the group's mark_mutex. With add the new bits join the old ones, otherwise they
// replace them: changing IN_CREATE to IN_DELETE drops a bit and forces a recalculation. The
// descriptor stays the same.
int
watch_update(notify_group *group, notify_mark *fsn_mark, inode *node, u32 mask, bool add)
{
	const u32 old = fsn_mark->mask;
	const u32 fresh = add ? old | mask : mask;
	notify_mark_set_mask_locked(fsn_mark, fresh);
	// Dropped bits, or bits the inode's combined mask lacks, change what reaches it.
	if (old != fresh && ((old & ~fresh) || (fresh & ~node->notify_mask)))
		notify_recalc_inode_mask(node);
	(void)group;
	return container_of(fsn_mark, inotify_inode_mark, fsn_mark)->wd;
}

int
watch_create(notify_group *group, inode *node, u32 mask)
{
	auto *mark = static_cast<inotify_inode_mark *>(
		kmem_cache_alloc(inotify_inode_mark_cachep, GFP_KERNEL));
	if (!mark)
		return -ENOMEM;
	notify_mark_init(&mark->fsn_mark, inotify_free_mark);
	mark->fsn_mark.mask = mask;
	mark->wd = -1;
	inotify_group_data *data = inotify_data(group);
	int ret;
	if (atomic_read(&data->user->inotify_watches) >= inotify_max_user_watches) {
		ret = -ENOSPC;
	} else if ((ret = watch_number_take(group, mark)) == 0) {
		// The number is assigned first, because events can arrive as soon as the mark is attached
		// and they copy mark->wd.
		ret = notify_mark_add_locked(&mark->fsn_mark, group, node, false);
		if (ret) {
			inotify_remove_from_idr(group, mark);
		} else {
			// Counted only after a successful attach; inotify_mark_freeing takes it back.
			atomic_inc(&data->user->inotify_watches);
			ret = mark->wd;
		}
	}
	notify_mark_put(&mark->fsn_mark);	// the creation reference
	return ret;
}

int
watch_add(notify_group *group, inode *node, u32 user_mask)
{
	const u32 mask = watch_mask(user_mask);
	// Held over both the search and the creation, so two adds for one inode cannot each create a
	// mark.
	mutex_guard guard(&group->mark_mutex);
	if (notify_mark *old = notify_mark_find_on_inode(group, node)) {
		const int wd = watch_update(group, old, node, mask, user_mask & IN_MASK_ADD);
		notify_mark_put(old);
		return wd;
	}
	return watch_create(group, node, mask);
}

notify_group *
instance_create(unsigned max_events)
{
	notify_group *group = notify_group_alloc(&inotify_group_ops);
	if (IS_ERR(group))
		return group;
	auto *event = static_cast<inotify_queued_event *>(
		kmalloc(sizeof(inotify_queued_event), GFP_KERNEL));
	auto *data = static_cast<inotify_group_data *>(
		kzalloc(sizeof(inotify_group_data), GFP_KERNEL));
	if (!event || !data) {
		kfree(event);
		kfree(data);
		// Neither allocation is attached to the group yet, so both are freed above and the destroy
		// finds no overflow event or private data.
		notify_group_destroy(group);
		return ERR_PTR<notify_group>(-ENOMEM);
	}
	// Allocated up front, with no inode, no name and descriptor -1, so reporting an overflow needs
	// no memory at that moment.
	notify_event_init(&event->fse, nullptr, FS_Q_OVERFLOW);
	event->wd = -1;
	event->cookie = 0;
	event->name_len = 0;
	group->overflow_event = &event->fse;
	group->max_events = max_events;
	__mutex_init(&data->idr_lock, "&group->inotify_data.idr_lock", nullptr);
	idr_init(&data->wd_map);
	data->user = get_uid_account(current_cred()->account);
	group->private_data = data;
	const int count = atomic_add_return(1, &data->user->inotify_devs);
	if (count > inotify_max_user_instances) {
		// Also undoes the count just taken, through inotify_group_free_private.
		notify_group_destroy(group);
		return ERR_PTR<notify_group>(-EMFILE);
	}
	return group;
}

} // namespace

void
inotify_remove_from_idr(notify_group *group, inotify_inode_mark *mark)
{
	inotify_group_data *data = inotify_data(group);
	bool drop = false;
	{
		mutex_guard guard(&data->idr_lock);
		const int wd = mark->wd;
		void *found = wd == -1 ? nullptr : idr_lookup(&data->wd_map, wd);
		// Also covers a mark already taken out, whose wd is -1. The map's reference is dropped
		// only when this call removed the entry, so a repeated call cannot drop it twice.
		if (found != mark) {
			static bool warned;
			if (!warned) {
				warned = true;
				warn_slowpath_fmt("fs/notify/inotify/inotify_user", __LINE__,
						  "%s: i_mark=%p i_mark->wd=%d i_mark->group=%p "
						  "i_mark->inode=%p\n",
						  "inotify_remove_from_idr", static_cast<void *>(mark),
						  wd, static_cast<void *>(mark->fsn_mark.group),
						  static_cast<void *>(mark->fsn_mark.node));
			}
		} else {
			idr_remove(&data->wd_map, wd);
			drop = true;
		}
		mark->wd = -1;
	}
	if (drop)
		notify_mark_put(&mark->fsn_mark);
}

long
sys_inotify_init1(u32 flags)
{
	if (flags & ~(IN_CLOEXEC | IN_NONBLOCK))
		return -EINVAL;
	notify_group *group = instance_create(unsigned(inotify_max_queued_events));
	if (IS_ERR(group))
		return PTR_ERR(group);
	// The IN_ flags are tested under their O_ names, which works because the values are the same.
	const int fd = anon_inode_getfd("inotify", &inotify_fops, group,
					O_RDONLY | (flags & (O_CLOEXEC | O_NONBLOCK)));
	// Without a file no release will ever run, so the group is ended here.
	if (fd < 0)
		notify_group_destroy(group);
	return fd;
}

long
sys_inotify_init()
{
	return sys_inotify_init1(0);
}

long
sys_inotify_add_watch(int fd, user_ptr<const char> pathname, u32 mask)
{
	// One known bit is enough; unknown bits beside it are ignored.
	if (!(mask & ALL_INOTIFY_BITS))
		return -EINVAL;
	// This reference keeps the file from being released, and with it the group, until the fput.
	file *f = fget(unsigned(fd));
	if (!f)
		return -EBADF;
	long ret = -EINVAL;
	if (notify_group *group = group_of(f)) {
		unsigned walk = 0;
		if (!(mask & IN_DONT_FOLLOW))
			walk |= WALK_FOLLOW;
		if (mask & IN_ONLYDIR)
			walk |= WALK_DIRECTORY;
		path p;
		ret = user_path_at(AT_FDCWD, pathname, walk, &p);
		if (!ret) {
			ret = inode_permission(p.dentry->inode, MAY_READ);
			if (!ret)
				ret = watch_add(group, p.dentry->inode, mask);
			// The path can go, because a mark holds its own reference to the inode.
			path_put(&p);
		}
	}
	fput(f);
	return ret;
}

long
sys_inotify_rm_watch(int fd, int wd)
{
	file *f = fget(unsigned(fd));
	if (!f)
		return -EBADF;
	long ret = -EINVAL;
	if (notify_group *group = group_of(f)) {
		if (inotify_inode_mark *mark = watch_find(group, wd)) {
			// The reference from watch_find keeps the mark's memory valid through the destroy,
			// even if another thread removes the same watch.
			notify_mark_destroy(&mark->fsn_mark, group);
			notify_mark_put(&mark->fsn_mark);
			ret = 0;
		}
	}
	fput(f);
	return ret;
}

namespace {

__init int
inotify_user_setup()
{
	inotify_inode_mark_cachep = kmem_cache_create("inotify_inode_mark",
						      sizeof(inotify_inode_mark), 4,
						      CACHE_FLAG_PANIC, nullptr);
	return 0;
}

} // namespace

// Device initcalls run after core ones, so fsnotify_mark_srcu is ready by then.
device_initcall(inotify_user_setup);

} // namespace kernel
