// The "workqueue" bus: every queue made with WQ_SYSFS is a device of it
// (/sys/devices/virtual/workqueue/<name>) with its kind and maximum, and an unbound queue
// also with its pool and the attributes of that pool, which a write changes by applying a
// changed copy.
//
// Locks: reads of a queue's attributes take its mutex; a write goes through
// workqueue_set_max_active or workqueue_apply_attrs, which take what they need.
#include <kernel/device/device.h>
#include <kernel/device/system_subsystem.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <lib/bitmap.h>
#include <lib/compiler.h>
#include <lib/text/kstrtox.h>
#include <lib/text/vsprintf.h>

#include "workqueue_internal.h"

namespace kernel {

namespace {

constexpr size_t SYSFS_PAGE = 4096;
constexpr unsigned WQ_SYSFS_CPUS = 1;	// possible processors

struct wq_device {
	workqueue_struct *wq;
	device dev;
};

workqueue_struct *
dev_to_wq(device *dev)
{
	return container_of(dev, wq_device, dev)->wq;
}

// A written decimal number (a trailing newline allowed): 0 or -EINVAL.
int
wq_number_parse(const char *buf, size_t count, int *value)
{
	char text[16];
	if (count >= sizeof text)
		return -EINVAL;
	for (size_t i = 0; i < count; i++)
		text[i] = buf[i];
	text[count] = '\0';
	return kstrtoint(text, 10, value) ? -EINVAL : 0;
}

ssize_t
per_cpu_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, SYSFS_PAGE, "%d\n", !(dev_to_wq(dev)->flags & WQ_UNBOUND));
}

ssize_t
max_active_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, SYSFS_PAGE, "%d\n", dev_to_wq(dev)->saved_max_active);
}

ssize_t
max_active_store(device *dev, const device_file *, const char *buf, size_t count)
{
	int value;
	if (wq_number_parse(buf, count, &value) || value <= 0)
		return -EINVAL;
	workqueue_set_max_active(dev_to_wq(dev), value);
	return ssize_t(count);
}

ssize_t
pool_ids_show(device *dev, const device_file *, char *buf)
{
	workqueue_struct *wq = dev_to_wq(dev);
	mutex_guard guard(&wq->mutex);
	const pool_workqueue *pwq = wq->numa_pwq_tbl[0];
	return scnprintf(buf, SYSFS_PAGE, "%s%d:%d\n", "", 0, pwq ? pwq->pool->id : -1);
}

ssize_t
nice_show(device *dev, const device_file *, char *buf)
{
	workqueue_struct *wq = dev_to_wq(dev);
	mutex_guard guard(&wq->mutex);
	return scnprintf(buf, SYSFS_PAGE, "%d\n", wq->unbound_attrs->nice);
}

ssize_t
cpumask_show(device *dev, const device_file *, char *buf)
{
	workqueue_struct *wq = dev_to_wq(dev);
	mutex_guard guard(&wq->mutex);
	int len = bitmap_scnprintf(buf, SYSFS_PAGE - 1, &wq->unbound_attrs->cpumask,
				   WQ_SYSFS_CPUS);
	buf[len++] = '\n';
	return len;
}

ssize_t
numa_show(device *dev, const device_file *, char *buf)
{
	workqueue_struct *wq = dev_to_wq(dev);
	mutex_guard guard(&wq->mutex);
	return scnprintf(buf, SYSFS_PAGE, "%d\n", !wq->unbound_attrs->no_numa);
}

// A copy of the queue's current attributes, or null.
pool_attrs *
wq_attrs_copy(workqueue_struct *wq)
{
	pool_attrs *attrs = pool_attrs_alloc();
	if (!attrs)
		return nullptr;
	mutex_guard guard(&wq->mutex);
	*attrs = *wq->unbound_attrs;
	return attrs;
}

// Applies the copy and frees it: count or the error.
ssize_t
wq_attrs_apply(workqueue_struct *wq, pool_attrs *attrs, size_t count)
{
	int err = workqueue_apply_attrs(wq, attrs);
	pool_attrs_free(attrs);
	return err ? err : ssize_t(count);
}

ssize_t
nice_store(device *dev, const device_file *, const char *buf, size_t count)
{
	workqueue_struct *wq = dev_to_wq(dev);
	int nice;
	if (wq_number_parse(buf, count, &nice) || nice < -20 || nice > 19)
		return -EINVAL;
	pool_attrs *attrs = wq_attrs_copy(wq);
	if (!attrs)
		return -ENOMEM;
	attrs->nice = nice;
	return wq_attrs_apply(wq, attrs, count);
}

// A mask without a possible processor would leave the queue's items with no worker to run
// them, so it is refused.
ssize_t
cpumask_store(device *dev, const device_file *, const char *buf, size_t count)
{
	workqueue_struct *wq = dev_to_wq(dev);
	size_t len = 0;
	while (len < count && buf[len] != '\n')
		len++;
	u32 mask = 0;
	int err = __bitmap_parse(buf, unsigned(len), &mask, WQ_SYSFS_CPUS);
	if (err)
		return err;
	if (!mask)
		return -EINVAL;
	pool_attrs *attrs = wq_attrs_copy(wq);
	if (!attrs)
		return -ENOMEM;
	attrs->cpumask = mask;
	return wq_attrs_apply(wq, attrs, count);
}

ssize_t
numa_store(device *dev, const device_file *, const char *buf, size_t count)
{
	workqueue_struct *wq = dev_to_wq(dev);
	int value;
	if (wq_number_parse(buf, count, &value))
		return -EINVAL;
	pool_attrs *attrs = wq_attrs_copy(wq);
	if (!attrs)
		return -ENOMEM;
	attrs->no_numa = !value;
	return wq_attrs_apply(wq, attrs, count);
}

device_file per_cpu_file = {{"per_cpu", 0444}, per_cpu_show, nullptr};
device_file max_active_file = {{"max_active", 0644}, max_active_show, max_active_store};

sysfs_attribute *wq_attrs[] = {&per_cpu_file.attr, &max_active_file.attr, nullptr};
const sysfs_attribute_set wq_attr_group = {.attributes = wq_attrs};
const sysfs_attribute_set *wq_attr_groups[] = {&wq_attr_group, nullptr};

const device_file wq_unbound_files[] = {
	{{"pool_ids", 0444}, pool_ids_show, nullptr},
	{{"nice", 0644}, nice_show, nice_store},
	{{"cpumask", 0644}, cpumask_show, cpumask_store},
	{{"numa", 0644}, numa_show, numa_store},
};

bus_type wq_subsys = {
	.name = "workqueue",
	.dev_groups = wq_attr_groups,
};

void
wq_device_release(device *dev)
{
	kfree(container_of(dev, wq_device, dev));
}

__init int
workqueue_bus_init()
{
	return subsys_virtual_register(&wq_subsys, nullptr);
}

} // namespace

core_initcall(workqueue_bus_init);

int
workqueue_sysfs_add(workqueue_struct *wq)
{
	// The attributes of an ordered queue must not change: one item at a time is its point.
	if (wq->flags & __WQ_ORDERED) {
		warn_slowpath_null("kernel/workqueue", __LINE__);
		return -EINVAL;
	}
	auto *wq_dev = static_cast<wq_device *>(kzalloc(sizeof(wq_device), GFP_KERNEL));
	if (!wq_dev)
		return -ENOMEM;
	wq_dev->wq = wq;
	device *dev = &wq_dev->dev;
	dev->bus = &wq_subsys;
	dev->release = wq_device_release;
	dev->init_name = wq->name;
	// The add event waits until every file is there.
	device_initialize(dev);
	dev->kobj.state |= KOBJ_STATE_UEVENT_SUPPRESS;
	int err = device_add(dev);
	if (err) {
		put_device(dev);
		return err;
	}
	if (wq->flags & WQ_UNBOUND) {
		for (const device_file &file : wq_unbound_files) {
			err = device_create_file(dev, &file);
			if (err) {
				device_unregister(dev);
				return err;
			}
		}
	}
	dev->kobj.state &= ~KOBJ_STATE_UEVENT_SUPPRESS;
	(void)kobject_uevent(&dev->kobj, KOBJ_ADD);
	wq->wq_dev = wq_dev;
	return 0;
}

void
workqueue_sysfs_remove(workqueue_struct *wq)
{
	auto *wq_dev = static_cast<wq_device *>(wq->wq_dev);
	if (!wq_dev)
		return;
	wq->wq_dev = nullptr;
	device_unregister(&wq_dev->dev);
}

} // namespace kernel
