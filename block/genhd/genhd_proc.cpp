// The listings of disks and partitions: /proc/partitions, /proc/diskstats and the table the
// root mount prints when it cannot open its root device. All walk the disks of the class
// "block" with a class iterator, which tolerates disks leaving meanwhile.
#include <kernel/block/genhd.h>
#include <kernel/device/cdev.h>
#include <kernel/device/device_class.h>
#include <kernel/device/device_driver.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/time/time.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/text/vsprintf.h>

#include "genhd_internal.h"

namespace kernel {

namespace {

// Null marks the end of the walk; the seq_file callbacks and the boot listing both rely on it to
// stop.
gendisk *
next_disk(class_dev_iter *iter)
{
	device *dev = class_dev_iter_next(iter);
	return dev ? dev_to_disk(dev) : nullptr;
}

// Each start builds a new iterator and walks again from the first disk, so *pos is the number of
// disks already passed: with *pos at 2, two disks are dropped and the third is returned. A
// position past the end gives null.
void *
disk_seq_start(seq_file *m, s64 *pos)
{
	// The iterator lives on the heap because disk_seq_next and disk_seq_stop go on using it after
	// this function returns.
	auto *iter = static_cast<class_dev_iter *>(kmalloc(sizeof(class_dev_iter), GFP_KERNEL));
	if (!iter)
		return ERR_PTR<void>(-ENOMEM);
	m->private_data = iter;
	class_dev_iter_init(iter, &block_class, nullptr, &disk_type);
	gendisk *disk = next_disk(iter);
	for (s64 skip = *pos; disk && skip > 0; skip--)
		disk = next_disk(iter);
	return disk;
}

void *
disk_seq_next(seq_file *m, void *, s64 *pos)
{
	// The position advances even when no disk is left, so a later start from it skips them all and
	// also ends.
	++*pos;
	return next_disk(static_cast<class_dev_iter *>(m->private_data));
}

void
disk_seq_stop(seq_file *m, void *)
{
	auto *iter = static_cast<class_dev_iter *>(m->private_data);
	// Null when disk_seq_start could not allocate, as it then returns before storing an iterator.
	// Otherwise the iterator must be exited before its memory is freed, and the pointer is cleared
	// so that it cannot be freed twice.
	if (iter) {
		class_dev_iter_exit(iter);
		kfree(iter);
		m->private_data = nullptr;
	}
}

void *
partitions_start(seq_file *m, s64 *pos)
{
	void *disk = disk_seq_start(m, pos);
	// Printed only at position 0, so a read resumed at a later disk does not repeat the heading.
	// With no disks at all the heading is missing too.
	if (!IS_ERR_OR_NULL(disk) && *pos == 0)
		seq_puts(m, "major minor  #blocks  name\n\n");
	return disk;
}

bool
disk_listed(const gendisk *disk)
{
	// A removable disk is left out only if it can have no partitions; one that can is listed as
	// soon as it has capacity.
	return get_capacity(disk) && !(!disk_max_parts(disk) && (disk->flags & GENHD_FL_REMOVABLE)) &&
		!(disk->flags & GENHD_FL_SUPPRESS_PARTITION_INFO);
}

int
partitions_show(seq_file *m, void *v)
{
	auto *disk = static_cast<gendisk *>(v);
	if (!disk_listed(disk))
		return 0;
	char name[BDEVNAME_SIZE];
	disk_part_iter piter;
	disk_part_iter_init(&piter, disk, DISK_PITER_INCL_PART0);
	// Sizes are kept in 512-byte sectors and shown in 1 KiB blocks: 1000 sectors print as 500, and
	// an odd sector is dropped.
	while (disk_part *part = disk_part_iter_next(&piter))
		seq_printf(m, "%4d  %7d %10llu %s\n", int(MAJOR(part_devt(part))),
			   int(MINOR(part_devt(part))), (unsigned long long)(part->nr_sects >> 1),
			   disk_partition_name(disk, part->partno, name));
	disk_part_iter_exit(&piter);
	return 0;
}

int
diskstats_show(seq_file *m, void *v)
{
	auto *disk = static_cast<gendisk *>(v);
	char name[BDEVNAME_SIZE];
	disk_part_iter piter;
	// Unlike /proc/partitions, a whole disk without capacity still gets its row here.
	disk_part_iter_init(&piter, disk, DISK_PITER_INCL_EMPTY_PART0);
	while (disk_part *part = disk_part_iter_next(&piter)) {
		part_round_stats(0, part);
		const disk_stats &s = part->dkstats;
		// Eleven numbers follow the name: requests, merges, sectors and milliseconds for index 0,
		// the same four for index 1, the requests in flight of both together, and two times in
		// milliseconds. Sectors are not halved here.
		seq_printf(m, "%4d %7d %s %lu %lu %lu %u %lu %lu %lu %u %u %u %u\n",
			   int(MAJOR(part_devt(part))), int(MINOR(part_devt(part))),
			   disk_partition_name(disk, part->partno, name), s.ios[0], s.merges[0],
			   s.sectors[0], jiffies_to_msecs(s.ticks[0]), s.ios[1], s.merges[1],
			   s.sectors[1], jiffies_to_msecs(s.ticks[1]),
			   unsigned(atomic_read(&part->in_flight[0]) +
				    atomic_read(&part->in_flight[1])),
			   jiffies_to_msecs(s.io_ticks), jiffies_to_msecs(s.time_in_queue));
	}
	disk_part_iter_exit(&piter);
	return 0;
}

const seq_operations partitions_ops = {
	.start = partitions_start,
	.stop = disk_seq_stop,
	.next = disk_seq_next,
	.show = partitions_show,
};

// Uses disk_seq_start directly, so there is no heading, and diskstats_show does not apply
// disk_listed.
const seq_operations diskstats_ops = {
	.start = disk_seq_start,
	.stop = disk_seq_stop,
	.next = disk_seq_next,
	.show = diskstats_show,
};

int
partitions_open(inode *, file *f)
{
	return seq_open(f, &partitions_ops);
}

int
diskstats_open(inode *, file *f)
{
	return seq_open(f, &diskstats_ops);
}

const file_operations proc_partitions_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = partitions_open,
	.release = seq_release,
};

const file_operations proc_diskstats_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = diskstats_open,
	.release = seq_release,
};

// "1f02" padded to nine columns for small numbers, "103:00005" for large ones.
void
print_devt(char *out, size_t size, u32 devt)
{
	// Both halves must fit in two hex digits: 8:256 already takes the wide form, "008:00100".
	if (MAJOR(devt) <= 0xff && MINOR(devt) <= 0xff) {
		char small[10];
		snprintf(small, sizeof small, "%02x%02x", MAJOR(devt), MINOR(devt));
		snprintf(out, size, "%-9s", small);
	} else {
		snprintf(out, size, "%03x:%05x", MAJOR(devt), MINOR(devt));
	}
}

void
print_disk_partitions(gendisk *disk)
{
	char name[BDEVNAME_SIZE];
	char number[16];
	disk_part_iter piter;
	disk_part_iter_init(&piter, disk, DISK_PITER_INCL_PART0);
	while (disk_part *part = disk_part_iter_next(&piter)) {
		const bool whole = part->partno == 0;
		print_devt(number, sizeof number, part_devt(part));
		// The line is left open here: a partition closes it with a bare newline, the whole disk
		// with its driver. Without partition info the last field is empty, but the space before it
		// stays.
		printk("%s%s %10llu %s %s", whole ? "" : "  ", number,
		       (unsigned long long)(part->nr_sects >> 1),
		       disk_partition_name(disk, part->partno, name),
		       part->info ? part->info->uuid : "");
		if (!whole) {
			printk("\n");
			continue;
		}
		device *parent = disk->driverfs_dev;
		if (parent && parent->driver)
			printk(" driver: %s\n", parent->driver->name);
		else
			printk(" (driver?)\n");
	}
	disk_part_iter_exit(&piter);
}

__init int
genhd_proc_init()
{
	(void)proc_create("diskstats", 0444, nullptr, &proc_diskstats_operations);
	(void)proc_create("partitions", 0444, nullptr, &proc_partitions_operations);
	// A file that could not be created does not fail the start-up step.
	return 0;
}

} // namespace

__init void
block_print_all_partitions()
{
	class_dev_iter iter;
	class_dev_iter_init(&iter, &block_class, nullptr, &disk_type);
	while (gendisk *disk = next_disk(&iter)) {
		// Looser than disk_listed: a removable disk that can have no partitions is printed here if
		// it has capacity.
		if (get_capacity(disk) && !(disk->flags & GENHD_FL_SUPPRESS_PARTITION_INFO))
			print_disk_partitions(disk);
	}
	class_dev_iter_exit(&iter);
}

device_initcall(genhd_proc_init);

} // namespace kernel
