// Re-reading a disk's partition table: the old partitions go, the walk runs, and what it
// found becomes live partitions, cut to the capacity (or retried once the driver unlocks
// its native capacity). Callers hold the whole-disk bdev's open_mutex.
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>

#include "partition_scan.h"

namespace kernel {

namespace {

enum class slot_fit { fits, cut, skip, retry };

// What to do with a slot that may reach past the capacity.
slot_fit
fit_slot(gendisk *disk, int number, partition_slot *slot)
{
	const u64 capacity = get_capacity(disk);
	if (slot->from >= capacity) {
		printk(KERN_WARNING "%s: p%d start %llu is beyond EOD, ", disk->disk_name, number,
		       (unsigned long long)slot->from);
		return disk_unlock_native_capacity(disk) ? slot_fit::retry : slot_fit::skip;
	}
	if (slot->from + slot->size > capacity) {
		printk(KERN_WARNING "%s: p%d size %llu extends beyond EOD, ", disk->disk_name,
		       number, (unsigned long long)slot->size);
		if (disk_unlock_native_capacity(disk))
			return slot_fit::retry;
		slot->size = capacity - slot->from;
		return slot_fit::cut;
	}
	return slot_fit::fits;
}

// Makes live partitions of what the walk found; false when the walk must start again.
bool
add_scanned_partitions(gendisk *disk, partition_scan_state *state)
{
	(void)kobject_uevent(&disk_to_dev(disk)->kobj, KOBJ_CHANGE);
	int highest = 0;
	for (int p = 1; p < state->limit; p++)
		if (state->parts[p].size)
			highest = p;
	if (highest)
		(void)disk_part_table_expand(disk, highest);
	for (int p = 1; p < state->limit; p++) {
		partition_slot *slot = &state->parts[p];
		if (!slot->size)
			continue;
		const slot_fit fit = fit_slot(disk, p, slot);
		if (fit == slot_fit::retry)
			return false;
		if (fit == slot_fit::skip)
			continue;
		disk_part *part = part_add(disk, p, slot->from, slot->size, slot->flags, &slot->info);
		if (IS_ERR(part))
			printk(KERN_ERR " %s: p%d could not be added: %ld\n", disk->disk_name, p,
			       -PTR_ERR(part));
	}
	return true;
}

// The partitions go unless one is open; the whole disk's cache is dropped first.
int
drop_all_partitions(gendisk *disk, bdev *bdev)
{
	if (bdev->part_count)
		return -EBUSY;
	const int err = invalidate_partition(disk, 0);
	if (err)
		return err;
	disk_part_drop(disk);
	return 0;
}

} // namespace

int
disk_unlock_native_capacity(gendisk *disk)
{
	if (!disk->fops || !disk->fops->unlock_native_capacity ||
	    (disk->flags & GENHD_FL_NATIVE_CAPACITY)) {
		printk("truncated\n");
		return 0;
	}
	printk("enabling native capacity\n");
	disk->fops->unlock_native_capacity(disk);
	disk->flags |= GENHD_FL_NATIVE_CAPACITY;
	return 1;
}

int
disk_partitions_rescan(gendisk *disk, bdev *bdev)
{
	for (;;) {
		const int err = drop_all_partitions(disk, bdev);
		if (err)
			return err;
		if (disk->fops && disk->fops->revalidate_disk)
			disk->fops->revalidate_disk(disk);
		check_disk_size_change(disk, bdev);
		bdev->invalidated = 0;

		if (!get_capacity(disk))
			return 0;
		partition_scan_state *state = partition_table_check(disk, bdev);
		if (!state)
			return 0;
		if (IS_ERR(state)) {
			if (PTR_ERR(state) == -ENOSPC) {
				printk(KERN_WARNING "%s: partition table beyond EOD, ",
				       disk->disk_name);
				if (disk_unlock_native_capacity(disk))
					continue;
			}
			return -EIO;
		}
		if (state->access_beyond_eod) {
			printk(KERN_WARNING "%s: partition table partially beyond EOD, ",
			       disk->disk_name);
			if (disk_unlock_native_capacity(disk)) {
				partition_scan_free(state);
				continue;
			}
		}
		const bool done = add_scanned_partitions(disk, state);
		partition_scan_free(state);
		if (done)
			return 0;
	}
}

int
disk_partitions_drop(gendisk *disk, bdev *bdev)
{
	if (!bdev->invalidated)
		return 0;
	const int err = drop_all_partitions(disk, bdev);
	if (err)
		return err;
	set_capacity(disk, 0);
	check_disk_size_change(disk, bdev);
	bdev->invalidated = 0;
	(void)kobject_uevent(&disk_to_dev(disk)->kobj, KOBJ_CHANGE);
	return 0;
}

} // namespace kernel
