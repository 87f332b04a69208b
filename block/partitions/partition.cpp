// Partitions of a disk: their names, creation with alignment figures and a device number,
// deletion (the table's reference goes; the last reference retires the partition after a
// grace period) and the files of a partition's sysfs directory, which the disk's own
// "size", "stat" and "inflight" share.
//
// Callers of part_add, part_delete and disk_part_drop hold the whole-disk bdev's open_mutex.
#include <kernel/block/blkdev.h>
#include <kernel/block/genhd.h>
#include <kernel/device/device_class.h>
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/time/time.h>
#include <lib/div64.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "../genhd/genhd_internal.h"

namespace kernel {

namespace {

// Creates and removes partition objects and formats their sysfs text. part_add grows the table,
// fills a disk_part, registers its embedded device, then publishes the pointer in the table and
// announces it. part_delete goes the other way: it unpublishes, unregisters, then drops a count,
// and part_release frees the memory once the last device reference is gone. The show functions
// find the partition from the device and print from its fields into a buffer taken to be PAGE_TEXT
// bytes long.
constexpr size_t PAGE_TEXT = 4096;

disk_part *
part_of(device *dev)
{
	return dev_to_part(dev);
}

ssize_t
partition_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%d\n", part_of(dev)->partno);
}

ssize_t
start_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%llu\n", (unsigned long long)part_of(dev)->start_sect);
}

ssize_t
ro_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%d\n", part_of(dev)->policy ? 1 : 0);
}

ssize_t
alignment_offset_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%llu\n",
			 (unsigned long long)part_of(dev)->alignment_offset);
}

ssize_t
discard_alignment_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%u\n", part_of(dev)->discard_alignment);
}

// The file reads as empty; its presence alone carries the information.
ssize_t
whole_disk_show(device *, const device_file *, char *)
{
	return 0;
}

device_file partition_file = {{"partition", 0444}, partition_show, nullptr};
device_file start_file = {{"start", 0444}, start_show, nullptr};
device_file size_file = {{"size", 0444}, part_size_show, nullptr};
device_file ro_file = {{"ro", 0444}, ro_show, nullptr};
device_file alignment_offset_file = {{"alignment_offset", 0444}, alignment_offset_show, nullptr};
device_file discard_alignment_file = {{"discard_alignment", 0444}, discard_alignment_show,
				      nullptr};
device_file stat_file = {{"stat", 0444}, part_stat_show, nullptr};
device_file inflight_file = {{"inflight", 0444}, part_inflight_show, nullptr};
// Kept out of part_attributes because part_add creates it only for ADDPART_FLAG_WHOLEDISK.
const device_file whole_disk_file = {{"whole_disk", 0444}, whole_disk_show, nullptr};

sysfs_attribute *part_attributes[] = {
	&partition_file.attr, &start_file.attr, &size_file.attr, &ro_file.attr,
	&alignment_offset_file.attr, &discard_alignment_file.attr, &stat_file.attr,
	&inflight_file.attr, nullptr,
};
const sysfs_attribute_set part_group = {nullptr, nullptr, part_attributes, nullptr};

// Runs when the last device reference is put, so both a failed part_add and a retired partition
// end here. The number is given back before the memory that holds it is freed.
void
part_release(device *dev)
{
	disk_part *part = dev_to_part(dev);
	part_devt_free(dev->devt);
	kfree(part->info);
	kfree(part);
}

// Where the device's natural alignment falls relative to a partition starting at start.
s64
queue_limit_alignment_offset(const block_limits *lim, u64 start)
{
	// The larger of the two sizes is the one to align to. With 4096 bytes and start 63, in_sectors
	// is 8, the remainder 7 sectors or 3584 bytes, and the result (4096 + 0 - 3584) % 4096 = 512:
	// the next boundary lies 512 bytes into the partition. Start 2048 gives 0.
	u32 granularity = lim->physical_block_size > lim->minimum_io_size
		? lim->physical_block_size : lim->minimum_io_size;
	// Below one sector in_sectors would be 0 and the division below would divide by zero.
	if (granularity < 512)
		return 0;
	const u32 in_sectors = granularity / 512;
	u32 rest = 0;
	(void)div_u64_rem(start, in_sectors, &rest);
	rest *= 512;
	return s64((granularity + lim->alignment_offset - rest) % granularity);
}

// The same calculation in sectors, converted to bytes at the end; 0 when the device has no discard
// or a granularity under one sector. A 1 MiB granularity is 2048 sectors, so start 63 with no
// device offset gives (2048 - 63) * 512 = 1016320.
u32
queue_limit_discard_alignment(const block_limits *lim, u64 start)
{
	if (!lim->max_discard_sectors)
		return 0;
	const u32 granularity = lim->discard_granularity / 512;
	if (!granularity)
		return 0;
	const u32 alignment = lim->discard_alignment / 512;
	u32 offset = 0;
	(void)div_u64_rem(start, granularity, &offset);
	return ((granularity + alignment - offset) % granularity) * 512;
}

// The partition's device: named after the disk's, child of it, registered without uevents.
int
part_device_add(gendisk *disk, disk_part *part, int partno)
{
	device *ddev = disk_to_dev(disk);
	device *pdev = part_to_dev(part);
	const char *dname = dev_name(ddev);
	// Comes before anything that can fail, so that the caller can undo every failure here with
	// put_device.
	device_initialize(pdev);
	pdev->class_ = &block_class;
	pdev->type = &part_type;
	pdev->parent = ddev;
	// The "p" keeps the numbers apart: partition 1 of "sda" is "sda1", but of "nvme0n1" it is
	// "nvme0n1p1", since "nvme0n11" would read as another disk.
	int err = name_ends_in_digit(dname) ? dev_set_name(pdev, "%sp%d", dname, partno)
				       : dev_set_name(pdev, "%s%d", dname, partno);
	if (err < 0)
		return err;
	u32 devt = 0;
	err = part_devt_alloc(part, &devt);
	if (err < 0)
		return err;
	pdev->devt = devt;
	// Holds back the add event until part_add has finished the directory and filled the table
	// slot.
	dev_set_uevent_suppress(pdev, true);
	return device_add(pdev);
}

} // namespace

const sysfs_attribute_set *part_attr_groups[] = {&part_group, nullptr};

const device_kind part_type = {
	.name = "partition",
	.groups = part_attr_groups,
	.uevent = nullptr,
	.devnode = nullptr,
	.release = part_release,
	.pm = nullptr,
};

// Counts 512-byte sectors whatever the logical block size, as the table readers scale their
// figures before recording them.
ssize_t
part_size_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%llu\n", (unsigned long long)part_of(dev)->nr_sects);
}

ssize_t
part_stat_show(device *dev, const device_file *, char *buf)
{
	disk_part *p = part_of(dev);
	// Called before the counters are formatted, so the line shows them as this call leaves them.
	part_round_stats(0, p);
	const disk_stats &s = p->dkstats;
	return scnprintf(buf, PAGE_TEXT,
			 "%8lu %8lu %8llu %8u %8lu %8lu %8llu %8u %8u %8u %8u\n", s.ios[0],
			 s.merges[0], (unsigned long long)s.sectors[0], jiffies_to_msecs(s.ticks[0]),
			 s.ios[1], s.merges[1], (unsigned long long)s.sectors[1],
			 jiffies_to_msecs(s.ticks[1]),
			 unsigned(atomic_read(&p->in_flight[0]) + atomic_read(&p->in_flight[1])),
			 jiffies_to_msecs(s.io_ticks), jiffies_to_msecs(s.time_in_queue));
}

ssize_t
part_inflight_show(device *dev, const device_file *, char *buf)
{
	disk_part *p = part_of(dev);
	return scnprintf(buf, PAGE_TEXT, "%8u %8u\n", unsigned(atomic_read(&p->in_flight[0])),
			 unsigned(atomic_read(&p->in_flight[1])));
}

// Follows the naming rule of part_device_add, with number 0 giving the bare disk name. The buffer
// must hold BDEVNAME_SIZE bytes.
char *
disk_partition_name(gendisk *disk, int partno, char *buf)
{
	if (!partno)
		snprintf(buf, BDEVNAME_SIZE, "%s", disk->disk_name);
	else if (name_ends_in_digit(disk->disk_name))
		snprintf(buf, BDEVNAME_SIZE, "%sp%d", disk->disk_name, partno);
	else
		snprintf(buf, BDEVNAME_SIZE, "%s%d", disk->disk_name, partno);
	return buf;
}

disk_part *
part_add(gendisk *disk, int partno, u64 start, u64 len, int flags, const disk_part_info *info)
{
	int err = disk_part_table_expand(disk, partno);
	if (err < 0)
		return ERR_PTR<disk_part>(err);
	// Read only after the expansion, which may have replaced the table and queued the old one for
	// freeing.
	disk_part_table *table = disk->part_tbl;
	if (table->part[partno])
		return ERR_PTR<disk_part>(-EBUSY);

	auto *part = static_cast<disk_part *>(kzalloc(sizeof(disk_part), GFP_KERNEL));
	if (!part)
		return ERR_PTR<disk_part>(-EBUSY);
	part->start_sect = start;
	part->nr_sects_seq = 0;
	// Without a queue both figures keep the zero from kzalloc.
	if (disk->queue) {
		part->alignment_offset = queue_limit_alignment_offset(&disk->queue->limits, start);
		part->discard_alignment = queue_limit_discard_alignment(&disk->queue->limits, start);
	}
	part->nr_sects = len;
	part->partno = partno;
	// Copied from the whole disk once, at creation.
	part->policy = disk->part0.policy;
	if (info) {
		part->info = static_cast<disk_part_info *>(kmalloc(sizeof(disk_part_info),
								   GFP_KERNEL));
		if (!part->info) {
			kfree(part);
			return ERR_PTR<disk_part>(-ENOMEM);
		}
		// The partition owns its copy, which part_release frees.
		memcpy(part->info, info, sizeof(disk_part_info));
	}

	device *pdev = part_to_dev(part);
	// From here on the device reference owns the partition: failures must use put_device, where a
	// plain kfree was enough above.
	err = part_device_add(disk, part, partno);
	if (err < 0) {
		// The release frees the number, the metadata and the partition.
		put_device(pdev);
		return ERR_PTR<disk_part>(err);
	}
	part->holder_dir = kobject_create_and_add("holders", &pdev->kobj);
	err = part->holder_dir ? 0 : -ENOMEM;
	dev_set_uevent_suppress(pdev, false);
	if (!err && (flags & ADDPART_FLAG_WHOLEDISK))
		err = device_create_file(pdev, &whole_disk_file);
	if (err < 0) {
		kobject_put(part->holder_dir);
		device_del(pdev);
		put_device(pdev);
		return ERR_PTR<disk_part>(err);
	}

	rcu_assign_pointer(table->part[partno], part);
	// Sent after the slot is filled, so a listener reacting to the event can find the partition by
	// number. Nothing is sent while the disk's own events are suppressed.
	if (!dev_uevent_suppressed(disk_to_dev(disk)))
		(void)kobject_uevent(&pdev->kobj, KOBJ_ADD);
	atomic_set(&part->ref, 1);
	return part;
}

// Does nothing for a number outside the table or an empty slot.
void
part_delete(gendisk *disk, int partno)
{
	disk_part_table *table = disk->part_tbl;
	if (partno < 0 || partno >= table->len)
		return;
	disk_part *part = table->part[partno];
	if (!part)
		return;
	// The slot is cleared first, so new lookups by number miss the partition while it is being
	// taken down.
	rcu_assign_pointer(table->part[partno], static_cast<disk_part *>(nullptr));
	// disk_map_sector_rcu tries this hint before the slots, so it could still return the partition
	// after its slot was cleared.
	rcu_assign_pointer(table->last_lookup, static_cast<disk_part *>(nullptr));
	kobject_put(part->holder_dir);
	part->holder_dir = nullptr;
	device_del(part_to_dev(part));
	// Gives up the count set by part_add. If request accounting still holds others, the last of
	// them to be put starts the grace period instead.
	part_ref_put(part);
}

void
disk_part_drop(gendisk *disk)
{
	disk_part_iter piter;
	// Includes partitions of zero sectors, which would otherwise stay behind. Without a PART0 flag
	// the walk begins at slot 1 and leaves the whole disk alone.
	disk_part_iter_init(&piter, disk, DISK_PITER_INCL_EMPTY);
	// The iterator holds a device reference on the current partition and has already moved its
	// index on, so deleting that partition inside the loop does not disturb the walk.
	while (disk_part *part = disk_part_iter_next(&piter))
		part_delete(disk, part->partno);
	disk_part_iter_exit(&piter);
}

} // namespace kernel
