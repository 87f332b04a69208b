// The "queue" directory of every disk: the queue's own kobject, whose files show its limits
// and let user space change the request-pool size, read-ahead, the largest request, merging,
// statistics, entropy and the I/O scheduler. Its ktype also carries the queue's release.
//
// Locks: every show and store runs under the queue's sysfs_lock; flag and max_sectors
// changes also take the queue lock, since submission reads them under it.
#include <kernel/block/blkdev.h>
#include <kernel/block/elevator.h>
#include <kernel/block/genhd.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/bug.h>
#include <lib/text/kstrtox.h>
#include <lib/text/vsprintf.h>

#include "../blk.h"
#include <kernel/block/blk_mq.h>

namespace kernel {

namespace {

// Publishes a queue's settings as text files and takes changes back from user space. A read or
// write enters through queue_attr_show or queue_attr_store, which recover the queue_file and the
// queue from the embedded attribute and kobject, take sysfs_lock, refuse a dying queue and call
// the file's own handler. Handlers return the length of the text or the bytes consumed, or a
// negative error. queue_register_dir adds the directory under the disk and then the multiqueue or
// elevator parts; queue_unregister_dir takes them away and drops the parent reference held in
// between.
constexpr size_t PAGE_TEXT = 4096;

// One file of the directory. attr is embedded by value because file_of steps back from its address
// to the whole entry. A null show or store makes that operation fail with -EIO.
struct queue_file {
	sysfs_attribute attr;
	ssize_t (*show)(block_queue *q, char *page);
	ssize_t (*store)(block_queue *q, const char *page, size_t count);
};

block_queue *
queue_of(kobject *kobj)
{
	return container_of(kobj, block_queue, kobj);
}

// scnprintf returns the number of characters really written, which is what a show handler has to
// report.
ssize_t
show_ulong(char *page, unsigned long value)
{
	return scnprintf(page, PAGE_TEXT, "%lu\n", value);
}

ssize_t
show_u64(char *page, u64 value)
{
	return scnprintf(page, PAGE_TEXT, "%llu\n", (unsigned long long)value);
}

// Every store takes one unsigned decimal number.
ssize_t
parse_value(const char *page, unsigned long *value)
{
	return kstrtoul(page, 10, value) ? -EINVAL : 0;
}

// Changing one bit rewrites the whole flags word, so without q->lock a simultaneous change to
// another bit could be lost. The guard holds the lock until return, so callers must not already
// have it.
void
set_queue_flag(block_queue *q, u32 bit, bool on)
{
	spin_irq_guard guard(q->lock);
	if (on)
		q->flags |= bit;
	else
		q->flags &= ~bit;
}

ssize_t
nr_requests_show(block_queue *q, char *page)
{
	return show_ulong(page, q->nr_requests);
}

ssize_t
nr_requests_store(block_queue *q, const char *page, size_t count)
{
	// A queue with neither a request handler nor multiqueue operations has no request pool to
	// resize.
	if (!q->request_handler && !q->mq_operations)
		return -EINVAL;
	unsigned long value = 0;
	if (parse_value(page, &value))
		return -EINVAL;
	// Small values are raised, not refused: writing 3 succeeds and reads back as 4.
	if (value < 4)
		value = 4;
	if (q->mq_operations) {
		const int err = mq_update_nr_requests(q, unsigned(value));
		return err < 0 ? err : ssize_t(count);
	}
	const int err = request_pool_resize(q, unsigned(value));
	// Returning the full count marks the whole write as consumed; a smaller number would make the
	// writer send the rest again.
	return err < 0 ? err : ssize_t(count);
}

ssize_t
read_ahead_kb_show(block_queue *q, char *page)
{
	return show_ulong(page, q->backing_info.ra_pages * 4);
}

ssize_t
read_ahead_kb_store(block_queue *q, const char *page, size_t count)
{
	unsigned long value = 0;
	if (parse_value(page, &value))
		return -EINVAL;
	// Stored in 4 KiB pages and rounded down: 7 becomes one page and reads back as 4, and anything
	// under 4 turns read-ahead off.
	q->backing_info.ra_pages = value / 4;
	return ssize_t(count);
}

ssize_t
max_hw_sectors_kb_show(block_queue *q, char *page)
{
	// Two 512-byte sectors make a KiB, and an odd count rounds down: 255 sectors show as 127.
	return show_ulong(page, q->limits.max_hw_sectors / 2);
}

ssize_t
max_sectors_kb_show(block_queue *q, char *page)
{
	return show_ulong(page, q->limits.max_sectors / 2);
}

ssize_t
max_sectors_kb_store(block_queue *q, const char *page, size_t count)
{
	unsigned long value = 0;
	if (parse_value(page, &value))
		return -EINVAL;
	// The lower bound is one 4 KiB page, the same floor of 8 sectors that
	// blk_limits_max_hw_sectors applies. The upper bound is the value max_hw_sectors_kb shows:
	// with 255 hardware sectors, 127 is accepted and stored as 254, while 128 would need 256 and
	// is refused.
	if (value < 4 || value > q->limits.max_hw_sectors / 2)
		return -EINVAL;
	spin_irq_guard guard(q->lock);
	q->limits.max_sectors = u32(value * 2);
	return ssize_t(count);
}

ssize_t
max_segments_show(block_queue *q, char *page)
{
	return show_ulong(page, q->limits.max_segments);
}

ssize_t
max_integrity_segments_show(block_queue *q, char *page)
{
	return show_ulong(page, q->limits.max_integrity_segments);
}

ssize_t
max_segment_size_show(block_queue *q, char *page)
{
	// Without clustering a segment does not grow past a page, so the configured size would promise
	// too much.
	return show_ulong(page, q->limits.cluster == 1 ? q->limits.max_segment_size : 4096);
}

ssize_t
scheduler_show(block_queue *q, char *page)
{
	return scheduler_attr_show(q, page);
}

ssize_t
scheduler_store(block_queue *q, const char *page, size_t count)
{
	return scheduler_attr_store(q, page, count);
}

ssize_t
logical_block_size_show(block_queue *q, char *page)
{
	// A queue whose size was never set reports the 512-byte default. hw_sector_size uses this
	// handler too, so both files always agree.
	return show_ulong(page, q->limits.logical_block_size ? q->limits.logical_block_size : 512);
}

ssize_t
physical_block_size_show(block_queue *q, char *page)
{
	return show_ulong(page, q->limits.physical_block_size);
}

ssize_t
minimum_io_size_show(block_queue *q, char *page)
{
	return show_ulong(page, q->limits.minimum_io_size);
}

ssize_t
optimal_io_size_show(block_queue *q, char *page)
{
	return show_ulong(page, q->limits.optimal_io_size);
}

ssize_t
discard_granularity_show(block_queue *q, char *page)
{
	return show_ulong(page, q->limits.discard_granularity);
}

ssize_t
discard_max_bytes_show(block_queue *q, char *page)
{
	// Widened before multiplying: 0x800000 sectors are 4 GiB, which would wrap to 0 in 32 bits.
	return show_u64(page, u64(q->limits.max_discard_sectors) * 512);
}

ssize_t
discard_zeroes_data_show(block_queue *q, char *page)
{
	// blk_set_stacking_limits starts discard_zeroes_data at 1, so the flag alone proves nothing; a
	// queue that cannot discard must show 0.
	return show_ulong(page, q->limits.max_discard_sectors && q->limits.discard_zeroes_data == 1);
}

ssize_t
write_same_max_bytes_show(block_queue *q, char *page)
{
	return show_u64(page, u64(q->limits.max_write_same_sectors) * 512);
}

ssize_t
rotational_show(block_queue *q, char *page)
{
	return show_ulong(page, (q->flags & QUEUE_NONROT) ? 0 : 1);
}

ssize_t
rotational_store(block_queue *q, const char *page, size_t count)
{
	unsigned long value = 0;
	if (parse_value(page, &value))
		return -EINVAL;
	// The file's sense is the reverse of the flag's: writing 0 sets QUEUE_NONROT and any other
	// number clears it.
	set_queue_flag(q, QUEUE_NONROT, value == 0);
	return ssize_t(count);
}

// Shows 2 when all merging is off and 1 when only the costlier lookups are, the same numbers
// nomerges_store takes.
ssize_t
nomerges_show(block_queue *q, char *page)
{
	return show_ulong(page, ((q->flags & QUEUE_NOMERGES) ? 2 : 0) +
					((q->flags & QUEUE_NOXMERGES) ? 1 : 0));
}

ssize_t
nomerges_store(block_queue *q, const char *page, size_t count)
{
	unsigned long value = 0;
	if (parse_value(page, &value))
		return -EINVAL;
	// Both bits change under one hold of the lock, so code that reads them under it never sees the
	// cleared state in between. That is why set_queue_flag, which locks for a single bit, is not
	// used.
	spin_irq_guard guard(q->lock);
	q->flags &= ~(QUEUE_NOMERGES | QUEUE_NOXMERGES);
	// Any nonzero value other than 2 counts as 1, so writing 3 reads back as 1.
	if (value == 2)
		q->flags |= QUEUE_NOMERGES;
	else if (value)
		q->flags |= QUEUE_NOXMERGES;
	return ssize_t(count);
}

// Lives in the same flags word as the other QUEUE_ bits, so no other flag may use bit 18.
constexpr u32 QUEUE_SAME_FORCE = 1u << 18;

ssize_t
rq_affinity_show(block_queue *q, char *page)
{
	const unsigned long same = (q->flags & QUEUE_SAME_COMP) ? 1 : 0;
	const unsigned force = (q->flags & QUEUE_SAME_FORCE) ? 1 : 0;
	// Gives 0 with neither flag, 1 << 0 = 1 with QUEUE_SAME_COMP alone and 1 << 1 = 2 with both.
	// The force bit alone still gives 0.
	return show_ulong(page, same << force);
}

// One processor: there is nowhere else to steer completions to.
ssize_t
rq_affinity_store(block_queue *, const char *, size_t)
{
	return -EINVAL;
}

ssize_t
iostats_show(block_queue *q, char *page)
{
	return show_ulong(page, (q->flags & QUEUE_IO_STAT) ? 1 : 0);
}

ssize_t
iostats_store(block_queue *q, const char *page, size_t count)
{
	unsigned long value = 0;
	if (parse_value(page, &value))
		return -EINVAL;
	set_queue_flag(q, QUEUE_IO_STAT, value != 0);
	return ssize_t(count);
}

ssize_t
add_random_show(block_queue *q, char *page)
{
	return show_ulong(page, (q->flags & QUEUE_ADD_RANDOM) ? 1 : 0);
}

ssize_t
add_random_store(block_queue *q, const char *page, size_t count)
{
	unsigned long value = 0;
	if (parse_value(page, &value))
		return -EINVAL;
	set_queue_flag(q, QUEUE_ADD_RANDOM, value != 0);
	return ssize_t(count);
}

// Builds the entry name##_entry and uses the same word as the file name. Read-only files pass
// nullptr for store along with mode 0444.
#define QUEUE_FILE(name, mode, show, store) queue_file name##_entry = {{#name, mode}, show, store}

QUEUE_FILE(nr_requests, 0644, nr_requests_show, nr_requests_store);
QUEUE_FILE(read_ahead_kb, 0644, read_ahead_kb_show, read_ahead_kb_store);
QUEUE_FILE(max_hw_sectors_kb, 0444, max_hw_sectors_kb_show, nullptr);
QUEUE_FILE(max_sectors_kb, 0644, max_sectors_kb_show, max_sectors_kb_store);
QUEUE_FILE(max_segments, 0444, max_segments_show, nullptr);
QUEUE_FILE(max_integrity_segments, 0444, max_integrity_segments_show, nullptr);
QUEUE_FILE(max_segment_size, 0444, max_segment_size_show, nullptr);
QUEUE_FILE(scheduler, 0644, scheduler_show, scheduler_store);
QUEUE_FILE(hw_sector_size, 0444, logical_block_size_show, nullptr);
QUEUE_FILE(logical_block_size, 0444, logical_block_size_show, nullptr);
QUEUE_FILE(physical_block_size, 0444, physical_block_size_show, nullptr);
QUEUE_FILE(minimum_io_size, 0444, minimum_io_size_show, nullptr);
QUEUE_FILE(optimal_io_size, 0444, optimal_io_size_show, nullptr);
QUEUE_FILE(discard_granularity, 0444, discard_granularity_show, nullptr);
QUEUE_FILE(discard_max_bytes, 0444, discard_max_bytes_show, nullptr);
QUEUE_FILE(discard_zeroes_data, 0444, discard_zeroes_data_show, nullptr);
QUEUE_FILE(write_same_max_bytes, 0444, write_same_max_bytes_show, nullptr);
QUEUE_FILE(rotational, 0644, rotational_show, rotational_store);
QUEUE_FILE(nomerges, 0644, nomerges_show, nomerges_store);
QUEUE_FILE(rq_affinity, 0644, rq_affinity_show, rq_affinity_store);
QUEUE_FILE(iostats, 0644, iostats_show, iostats_store);
QUEUE_FILE(add_random, 0644, add_random_show, add_random_store);

// The list sysfs walks to create the files, ended by the null pointer. An entry defined above but
// not listed here gets no file.
sysfs_attribute *queue_attributes[] = {
	&nr_requests_entry.attr, &read_ahead_kb_entry.attr, &max_hw_sectors_kb_entry.attr,
	&max_sectors_kb_entry.attr, &max_segments_entry.attr,
	&max_integrity_segments_entry.attr, &max_segment_size_entry.attr,
	&scheduler_entry.attr, &hw_sector_size_entry.attr, &logical_block_size_entry.attr,
	&physical_block_size_entry.attr, &minimum_io_size_entry.attr,
	&optimal_io_size_entry.attr, &discard_granularity_entry.attr,
	&discard_max_bytes_entry.attr, &discard_zeroes_data_entry.attr,
	&write_same_max_bytes_entry.attr, &rotational_entry.attr, &nomerges_entry.attr,
	&rq_affinity_entry.attr, &iostats_entry.attr, &add_random_entry.attr, nullptr,
};

// Valid only for an attribute embedded in a queue_file, which holds for everything in
// queue_attributes.
const queue_file *
file_of(sysfs_attribute *attr)
{
	return container_of(attr, queue_file, attr);
}

ssize_t
queue_attr_show(kobject *kobj, sysfs_attribute *attr, char *page)
{
	const queue_file *entry = file_of(attr);
	if (!entry->show)
		return -EIO;
	block_queue *q = queue_of(kobj);
	// The dying test and the handler run under one hold of sysfs_lock, so handlers need no such
	// test and run one at a time for a queue. They must not take this mutex themselves.
	mutex_guard guard(&q->sysfs_lock);
	if (queue_dying(q))
		return -ENOENT;
	return entry->show(q, page);
}

ssize_t
queue_attr_store(kobject *kobj, sysfs_attribute *attr, const char *page, size_t length)
{
	const queue_file *entry = file_of(attr);
	if (!entry->store)
		return -EIO;
	block_queue *q = queue_of(kobj);
	mutex_guard guard(&q->sysfs_lock);
	if (queue_dying(q))
		return -ENOENT;
	return entry->store(q, page, length);
}

// Called when the last reference to the queue's kobject goes away; the queue must not be touched
// afterwards.
void
queue_release(kobject *kobj)
{
	blk_release_queue(queue_of(kobj));
}

const sysfs_ops queue_sysfs_ops = {
	.show = queue_attr_show,
	.store = queue_attr_store,
};

} // namespace

const ktype blk_queue_ktype = {
	.release = queue_release,
	.ops = &queue_sysfs_ops,
	.default_attributes = queue_attributes,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};

// Returns 0 or a negative error. The disk's own kobject must already be in sysfs, since the
// directory is created beneath it.
int
queue_register_dir(gendisk *disk)
{
	block_queue *q = disk->queue;
	if (!q) {
		warn_slowpath_null("block/blk-sysfs", __LINE__);
		return -ENXIO;
	}
	// Runs once in a queue's life, even if the directory is removed and added again:
	// blk_queue_bypass_end must not be called a second time for one start.
	if (!(q->flags & QUEUE_INIT_DONE)) {
		q->flags |= QUEUE_INIT_DONE;
		blk_queue_bypass_end(q);
		if (q->mq_operations)
			mq_finish_setup(q);
	}
	// This reference keeps the disk's kobject alive while the directory exists. The failure paths
	// below drop it, and after success queue_unregister_dir does.
	kobject *parent = kobject_get(&disk_to_dev(disk)->kobj);
	int err = kobject_add(&q->kobj, parent, "%s", "queue");
	if (err < 0) {
		kobject_put(parent);
		return err;
	}
	(void)kobject_uevent(&q->kobj, KOBJ_ADD);
	if (q->mq_operations) {
		err = mq_sysfs_register(disk);
		if (err) {
			(void)kobject_uevent(&q->kobj, KOBJ_REMOVE);
			// Undoes the steps in reverse: announce the removal, unlink the directory, release the
			// parent. kobject_del does not drop the queue's own reference, so the queue survives.
			kobject_del(&q->kobj);
			kobject_put(parent);
			return err;
		}
	}
	// Without a request handler there is no elevator to publish, and the directory is complete.
	if (!q->request_handler)
		return 0;
	err = elv_register_queue(q);
	if (err) {
		(void)kobject_uevent(&q->kobj, KOBJ_REMOVE);
		kobject_del(&q->kobj);
		kobject_put(parent);
		return err;
	}
	return 0;
}

// Counterpart of a successful queue_register_dir; calling it after a failed one would drop the
// parent reference twice.
void
queue_unregister_dir(gendisk *disk)
{
	block_queue *q = disk->queue;
	if (!q) {
		warn_slowpath_null("block/blk-sysfs", __LINE__);
		return;
	}
	// The parts living inside the directory go before the directory itself.
	if (q->mq_operations)
		mq_sysfs_unregister(disk);
	if (q->request_handler)
		elv_unregister_queue(q);
	(void)kobject_uevent(&q->kobj, KOBJ_REMOVE);
	// The removal event is sent first, while the kobject still has its path.
	kobject_del(&q->kobj);
	kobject_put(&disk_to_dev(disk)->kobj);
}

} // namespace kernel
