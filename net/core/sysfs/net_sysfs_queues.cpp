// The queue objects under /sys/class/net/<name>/queues: "tx-N" per real transmit queue
// with its timeout count and the "byte_queue_limits" group of the queue's limit record.
// Receive queues get "rx-N" only when the driver brings a group for them, and no driver
// here does. Each object holds a device reference until its release. RTNL around updates.
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/time/time.h>
#include <lib/text/kstrtox.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

// Upper bound given to scnprintf by each show method; it relies on sysfs passing a buffer of at
// least this size.
constexpr size_t PAGE_TEXT = 4096;

// The embedded kobj is what sysfs hands back, and container_of turns it into this object and so
// into the queue. The memory belongs to the kobject's reference count, so only the release frees
// it.
struct tx_queue_object {
	kobject kobj;
	netdev_tx_queue *queue;
};

// An attribute with its typed handlers. queue_show and queue_store get only the attr pointer and
// step back from it to this struct, so each attribute used with queue_sysfs_ops must sit inside a
// queue_file.
struct queue_file {
	sysfs_attribute attr;
	ssize_t (*show)(netdev_tx_queue *queue, char *buf);
	ssize_t (*store)(netdev_tx_queue *queue, const char *buf, size_t len);
};

netdev_tx_queue *
kobj_queue(kobject *kobj)
{
	return container_of(kobj, tx_queue_object, kobj)->queue;
}

ssize_t
queue_show(kobject *kobj, sysfs_attribute *attr, char *buf)
{
	const queue_file *file = container_of(attr, queue_file, attr);
	return file->show ? file->show(kobj_queue(kobj), buf) : -EIO;
}

ssize_t
queue_store(kobject *kobj, sysfs_attribute *attr, const char *buf, size_t len)
{
	const queue_file *file = container_of(attr, queue_file, attr);
	// Files without a store handler, tx_timeout and inflight, give -EIO if a write gets this far.
	return file->store ? file->store(kobj_queue(kobj), buf, len) : -EIO;
}

const sysfs_ops queue_sysfs_ops = {.show = queue_show, .store = queue_store};

void
tx_queue_release(kobject *kobj)
{
	auto *object = container_of(kobj, tx_queue_object, kobj);
	netdev_tx_queue *queue = object->queue;
	// Clearing the pointer lets tx_queue_remove skip a queue without an object. It is done before
	// the device reference goes, since the queue is the device's.
	queue->kobj = nullptr;
	dev_ref_put(queue->dev);
	kfree(object);
}

ssize_t
show_tx_timeout(netdev_tx_queue *queue, char *buf)
{
	unsigned long count;
	{
		// Only the copy is made with interrupts off; the formatting runs after the guard's scope
		// has ended.
		irq_guard irqs;
		count = queue->trans_timeout;
	}
	return scnprintf(buf, PAGE_TEXT, "%lu", count);
}

queue_file tx_timeout_file = {{"tx_timeout", 0444}, show_tx_timeout, nullptr};
sysfs_attribute *tx_queue_attrs[] = {&tx_timeout_file.attr, nullptr};

const ktype queue_tx_kobj_type = {
	.release = tx_queue_release,
	.ops = &queue_sysfs_ops,
	.default_attributes = tx_queue_attrs,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};

// ---- "byte_queue_limits" ----

// "max" (with or without a newline) is the largest limit the record takes.
int
bql_parse_limit(const char *buf, unsigned *value)
{
	if (!strcmp(buf, "max") || !strcmp(buf, "max\n")) {
		*value = DQL_MAX_LIMIT;
		return 0;
	}
	const int err = kstrtouint(buf, 10, value);
	if (err)
		return err;
	// The number is already in *value when -EINVAL is returned, so callers must not use it after
	// an error.
	return *value > DQL_MAX_LIMIT ? -EINVAL : 0;
}

ssize_t
bql_store(unsigned *field, const char *buf, size_t len)
{
	// Parsing into a local leaves the live limit untouched when the text is refused.
	unsigned value;
	const int err = bql_parse_limit(buf, &value);
	if (err)
		return err;
	*field = value;
	return ssize_t(len);
}

ssize_t
show_limit(netdev_tx_queue *q, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%u\n", q->dql.limit);
}

ssize_t
store_limit(netdev_tx_queue *q, const char *buf, size_t len)
{
	return bql_store(&q->dql.limit, buf, len);
}

ssize_t
show_limit_max(netdev_tx_queue *q, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%u\n", q->dql.max_limit);
}

ssize_t
store_limit_max(netdev_tx_queue *q, const char *buf, size_t len)
{
	return bql_store(&q->dql.max_limit, buf, len);
}

ssize_t
show_limit_min(netdev_tx_queue *q, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%u\n", q->dql.min_limit);
}

ssize_t
store_limit_min(netdev_tx_queue *q, const char *buf, size_t len)
{
	return bql_store(&q->dql.min_limit, buf, len);
}

ssize_t
show_hold_time(netdev_tx_queue *q, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%u\n", jiffies_to_msecs(q->dql.slack_hold_time));
}

ssize_t
store_hold_time(netdev_tx_queue *q, const char *buf, size_t len)
{
	unsigned value;
	const int err = kstrtouint(buf, 10, &value);
	if (err)
		return err;
	// Kept in ticks, so reading back can differ from what was written: with 10 ms ticks, 15 cannot
	// come back as 15.
	q->dql.slack_hold_time = unsigned(msecs_to_jiffies(value));
	return ssize_t(len);
}

ssize_t
show_inflight(netdev_tx_queue *q, char *buf)
{
	// Unsigned subtraction stays right when the queued counter has wrapped: with 32-bit counters,
	// 5 queued and 4294967290 completed give 11.
	return scnprintf(buf, PAGE_TEXT, "%u\n", q->dql.num_queued - q->dql.num_completed);
}

queue_file bql_files[] = {
	{{"limit", 0644}, show_limit, store_limit},
	{{"limit_max", 0644}, show_limit_max, store_limit_max},
	{{"limit_min", 0644}, show_limit_min, store_limit_min},
	{{"hold_time", 0644}, show_hold_time, store_hold_time},
	{{"inflight", 0444}, show_inflight, nullptr},
};
// Points into bql_files by index, so a file added there shows up only once it is listed here,
// before the terminating null.
sysfs_attribute *bql_attrs[] = {&bql_files[0].attr, &bql_files[1].attr, &bql_files[2].attr,
				&bql_files[3].attr, &bql_files[4].attr, nullptr};

const sysfs_attribute_set bql_group = {
	.name = "byte_queue_limits",
	.is_visible = nullptr,
	.attributes = bql_attrs,
	.binary_attributes = nullptr,
};

int
tx_queue_add(net_device *dev, unsigned index)
{
	netdev_tx_queue *queue = netdev_get_tx_queue(dev, index);
	auto *object = static_cast<tx_queue_object *>(kzalloc(sizeof(tx_queue_object), GFP_KERNEL));
	if (!object)
		return -ENOMEM;
	object->queue = queue;
	// With a null parent passed below, the kset places the object under "queues"; it must be set
	// before the add.
	object->kobj.kset = dev->queues_kset;
	queue->kobj = &object->kobj;
	// Taken before the kobject is set up, because from then on a failure ends in tx_queue_release,
	// which drops this reference.
	dev_ref_get(dev);
	int err = kobject_init_and_add(&object->kobj, &queue_tx_kobj_type, nullptr, "tx-%u", index);
	if (!err)
		err = sysfs_create_group(&object->kobj, &bql_group);
	if (err) {
		// The put, not kfree, undoes everything: the release clears queue->kobj, returns the
		// device reference and frees the object.
		kobject_put(&object->kobj);
		return err;
	}
	(void)kobject_uevent(&object->kobj, KOBJ_ADD);
	return 0;
}

void
tx_queue_remove(net_device *dev, unsigned index)
{
	netdev_tx_queue *queue = netdev_get_tx_queue(dev, index);
	if (!queue->kobj)
		return;
	sysfs_remove_group(queue->kobj, &bql_group);
	kobject_put(queue->kobj);
}

} // namespace

// Handles growth and shrinking with one index. Growing from 1 to 4 adds 1, 2 and 3; shrinking from
// 3 to 1 skips the first loop and removes 2, then 1.
int
netdev_tx_queues_update(net_device *dev, unsigned old_count, unsigned new_count)
{
	int err = 0;
	unsigned i;
	for (i = old_count; i < new_count; i++) {
		err = tx_queue_add(dev, i);
		if (err) {
			// Turns the second loop into the rollback: if adding 3 fails when growing from 1 to 4,
			// i stays 3 and queues 2 and 1 are removed. The failed one has already cleaned up
			// after itself.
			new_count = old_count;
			break;
		}
	}
	for (; i > new_count; i--)	// highest first
		tx_queue_remove(dev, i - 1);
	return err;
}

// No driver here brings a receive-queue group, so no "rx-N" objects are made.
int
netdev_rx_queues_update(net_device *, unsigned, unsigned)
{
	// Zero lets netdev_register_kobject go on to the transmit queues.
	return 0;
}

} // namespace kernel
