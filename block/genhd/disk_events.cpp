// Media events of removable disks: a disk whose driver can check for a changed medium or
// an eject request is polled on delayed work; new events are kept pending and announced
// with a "change" uevent; the block-device layer blocks polling around exclusive opens,
// asks for a check on close and fetches-and-clears the events when it tests for a change.
//
// Locks: disk_events_list_mutex guards the list of disks with events; each record's
// block_mutex orders its blockers, so that the first one has cancelled the work before the
// others return. The counters are changed with interrupts off (one processor).
#include <kernel/block/genhd.h>
#include <kernel/device/device.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/moduleparam.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/time/time.h>
#include <kernel/time/timer.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/text/kstrtox.h>
#include <lib/list.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "genhd_internal.h"

namespace kernel {

struct disk_events {
	list_link node;		// in disk_events_list
	gendisk *disk;
	mutex block_mutex;
	// With interrupts off:
	int block;		// polling runs only at 0
	unsigned pending;	// seen and not yet cleared
	unsigned clearing;	// to pass to the driver as cleared
	long poll_msecs;	// -1: the default, 0: no polling
	delayed_work dwork;
};

namespace {

list_link disk_events_list = {&disk_events_list, &disk_events_list};
mutex disk_events_list_mutex = MUTEX_INITIALIZER(disk_events_list_mutex);

// "block.events_dfl_poll_msecs": the interval of disks that need polling and name none.
unsigned long disk_events_dfl_poll_msecs;

constexpr const char *disk_uevents[] = {"DISK_MEDIA_CHANGE=1", "DISK_EJECT_REQUEST=1"};

void
warn_once(bool *warned, int line)
{
	if (*warned)
		return;
	*warned = true;
	warn_slowpath_null("block/genhd", line);
}

unsigned long
disk_events_poll_jiffies(gendisk *disk)
{
	const disk_events *ev = disk->ev;
	long msecs = -1;
	if (ev->poll_msecs >= 0)
		msecs = ev->poll_msecs;
	else if (disk->events & ~disk->async_events)
		msecs = long(disk_events_dfl_poll_msecs);
	return msecs > 0 ? msecs_to_jiffies(unsigned(msecs)) : 0;
}

void
send_events_uevent(gendisk *disk, unsigned events)
{
	char *envp[3] = {};
	int n = 0;
	for (unsigned i = 0; i < 2; i++) {
		if (events & disk->events & (1u << i))
			envp[n++] = const_cast<char *>(disk_uevents[i]);
	}
	if (n)
		(void)kobject_uevent_env(&disk_to_dev(disk)->kobj, KOBJ_CHANGE, envp);
}

// Asks the driver, keeps what is new, re-arms the poll and tells user space.
void
disk_check_events(disk_events *ev, unsigned *clearing_ptr)
{
	gendisk *disk = ev->disk;
	const unsigned clearing = *clearing_ptr;
	const unsigned events = disk->fops->check_events(disk, clearing);
	unsigned fresh;
	{
		irq_guard irqs;
		fresh = events & ~ev->pending;
		ev->pending |= events;
		*clearing_ptr &= ~clearing;
		const unsigned long intv = disk_events_poll_jiffies(disk);
		if (!ev->block && intv)
			(void)queue_delayed_work(system_freezable_power_efficient_wq, &ev->dwork,
						 intv);
	}
	send_events_uevent(disk, fresh);
}

void
disk_events_workfn(work_struct *work)
{
	auto *dwork = container_of(work, delayed_work, work);
	disk_events *ev = container_of(dwork, disk_events, dwork);
	disk_check_events(ev, &ev->clearing);
}

// Undoes one block; at 0 polling resumes, at once when check_now.
void
disk_events_release_block(gendisk *disk, bool check_now)
{
	static bool warned;
	disk_events *ev = disk->ev;
	irq_guard irqs;
	if (ev->block <= 0) {
		warn_once(&warned, __LINE__);
		return;
	}
	if (--ev->block)
		return;
	const unsigned long intv = disk_events_poll_jiffies(disk);
	set_timer_slack(&ev->dwork.timer, int(intv / 4));
	if (check_now)
		(void)queue_delayed_work(system_freezable_power_efficient_wq, &ev->dwork, 0);
	else if (intv)
		(void)queue_delayed_work(system_freezable_power_efficient_wq, &ev->dwork, intv);
}

void
events_text(unsigned events, char *buf)
{
	buf[0] = '\0';
	if (events & DISK_EVENT_MEDIA_CHANGE)
		strcat(buf, "media_change");
	if (events & DISK_EVENT_EJECT_REQUEST)
		strcat(buf, buf[0] ? " eject_request" : "eject_request");
	if (buf[0])
		strcat(buf, "\n");
}

ssize_t
events_show(device *dev, const device_file *, char *buf)
{
	events_text(dev_to_disk(dev)->events, buf);
	return ssize_t(strlen(buf));
}

ssize_t
events_async_show(device *dev, const device_file *, char *buf)
{
	events_text(dev_to_disk(dev)->async_events, buf);
	return ssize_t(strlen(buf));
}

ssize_t
events_poll_msecs_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, 4096, "%ld\n", dev_to_disk(dev)->ev->poll_msecs);
}

// A decimal interval, -1 for the default; anything else, or a number that does not fit,
// is refused.
ssize_t
events_poll_msecs_store(device *dev, const device_file *, const char *buf, size_t count)
{
	gendisk *disk = dev_to_disk(dev);
	char text[24];
	if (!count || count >= sizeof text)
		return -EINVAL;
	memcpy(text, buf, count);
	text[count] = '\0';
	long intv;
	if (kstrtol(text, 10, &intv) || intv < -1)
		return -EINVAL;
	disk_events_block(disk);
	disk->ev->poll_msecs = intv;
	disk_events_release_block(disk, true);
	return ssize_t(count);
}

device_file events_file = {{"events", 0444}, events_show, nullptr};
device_file events_async_file = {{"events_async", 0444}, events_async_show, nullptr};
device_file events_poll_msecs_file = {{"events_poll_msecs", 0644}, events_poll_msecs_show,
				      events_poll_msecs_store};

void
events_files_remove(device *dev)
{
	device_remove_file(dev, &events_file);
	device_remove_file(dev, &events_async_file);
	device_remove_file(dev, &events_poll_msecs_file);
}

int
events_files_add(device *dev)
{
	if (device_create_file(dev, &events_file) || device_create_file(dev, &events_async_file) ||
	    device_create_file(dev, &events_poll_msecs_file)) {
		events_files_remove(dev);
		return -ENOMEM;
	}
	return 0;
}

// Setting the default makes every disk re-compute its interval.
int
dfl_poll_msecs_set(char *val, const kernel_param *kp)
{
	const int ret = param_set_ulong(val, kp);
	if (ret < 0)
		return ret;
	mutex_lock(&disk_events_list_mutex);
	disk_events *ev;
	list_for_each_entry(ev, &disk_events_list, node)
		disk_events_flush(ev->disk, 0);
	mutex_unlock(&disk_events_list_mutex);
	return 0;
}

const param_ops dfl_poll_msecs_ops = {
	.flags = 0,
	.set = dfl_poll_msecs_set,
	.get = param_get_ulong,
	.free = nullptr,
};

} // namespace

kernel_param_register(block_events_dfl_poll_msecs, "block.events_dfl_poll_msecs",
		      &dfl_poll_msecs_ops, 0644, &disk_events_dfl_poll_msecs);

void
disk_events_block(gendisk *disk)
{
	disk_events *ev = disk->ev;
	if (!ev)
		return;
	mutex_lock(&ev->block_mutex);
	bool cancel;
	{
		irq_guard irqs;
		cancel = !ev->block++;
	}
	if (cancel)
		(void)cancel_delayed_work_sync(&ev->dwork);
	mutex_unlock(&ev->block_mutex);
}

void
disk_events_unblock(gendisk *disk)
{
	if (disk->ev)
		disk_events_release_block(disk, false);
}

void
disk_events_flush(gendisk *disk, unsigned mask)
{
	disk_events *ev = disk->ev;
	if (!ev)
		return;
	irq_guard irqs;
	ev->clearing |= mask;
	if (!ev->block)
		(void)mod_delayed_work(system_freezable_power_efficient_wq, &ev->dwork, 0);
}

unsigned
disk_events_clear(gendisk *disk, unsigned mask)
{
	static bool warned;
	disk_events *ev = disk->ev;
	if (!ev) {
		if ((mask & DISK_EVENT_MEDIA_CHANGE) && disk->fops && disk->fops->media_changed &&
		    disk->fops->media_changed(disk))
			return DISK_EVENT_MEDIA_CHANGE;
		return 0;
	}
	disk_events_block(disk);
	unsigned clearing;
	{
		irq_guard irqs;
		clearing = mask | ev->clearing;
		ev->clearing = 0;
	}
	disk_check_events(ev, &clearing);
	bool again;
	{
		irq_guard irqs;
		again = ev->clearing != 0;
	}
	disk_events_release_block(disk, again);
	unsigned pending;
	{
		irq_guard irqs;
		pending = ev->pending & mask;
		ev->pending &= ~mask;
	}
	if (mask & clearing)
		warn_once(&warned, __LINE__);
	return pending;
}

void
disk_events_alloc(gendisk *disk)
{
	if (!disk->fops || !disk->fops->check_events)
		return;
	auto *ev = static_cast<disk_events *>(kzalloc(sizeof(disk_events), GFP_KERNEL));
	if (!ev) {
		printk(KERN_WARNING "%s: failed to initialize events\n", disk->disk_name);
		return;
	}
	list_init(&ev->node);
	ev->disk = disk;
	mutex_init(&ev->block_mutex);
	ev->block = 1;
	ev->poll_msecs = -1;
	INIT_DELAYED_WORK(&ev->dwork, disk_events_workfn);
	disk->ev = ev;
}

void
disk_events_add(gendisk *disk)
{
	if (!disk->ev)
		return;
	if (events_files_add(disk_to_dev(disk)))
		printk(KERN_WARNING "%s: failed to create sysfs files for events\n",
		       disk->disk_name);
	mutex_lock(&disk_events_list_mutex);
	list_add_tail(&disk->ev->node, &disk_events_list);
	mutex_unlock(&disk_events_list_mutex);
	disk_events_release_block(disk, true);
}

void
disk_events_del(gendisk *disk)
{
	if (!disk->ev)
		return;
	disk_events_block(disk);
	mutex_lock(&disk_events_list_mutex);
	list_del_init(&disk->ev->node);
	mutex_unlock(&disk_events_list_mutex);
	events_files_remove(disk_to_dev(disk));
}

void
disk_events_free(gendisk *disk)
{
	static bool warned;
	if (!disk->ev)
		return;
	if (disk->ev->block != 1)
		warn_once(&warned, __LINE__);
	kfree(disk->ev);
	disk->ev = nullptr;
}

} // namespace kernel
