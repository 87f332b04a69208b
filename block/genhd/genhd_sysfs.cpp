// The files of a disk's sysfs directory; "size", "stat" and "inflight" are the partition
// files shown on the whole-disk partition.
#include <kernel/block/blkdev.h>
#include <kernel/block/genhd.h>
#include <kernel/device/device.h>
#include <lib/text/vsprintf.h>

#include "genhd_internal.h"

namespace kernel {

namespace {

// Bound for each scnprintf below; sysfs gives a show function one page to fill.
constexpr size_t PAGE_TEXT = 4096;

ssize_t
range_show(device *dev, const device_file *, char *buf)
{
	// The count of reserved minors, whole disk included: with 16, partitions 1 to 15 use them and
	// part_devt_alloc gives 16 an extended number.
	return scnprintf(buf, PAGE_TEXT, "%d\n", dev_to_disk(dev)->minors);
}

ssize_t
ext_range_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%d\n", disk_max_parts(dev_to_disk(dev)));
}

ssize_t
removable_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%d\n",
			 (dev_to_disk(dev)->flags & GENHD_FL_REMOVABLE) ? 1 : 0);
}

ssize_t
ro_show(device *dev, const device_file *, char *buf)
{
	// set_disk_ro stores its flag as passed, so a nonzero value is folded to 1 here.
	return scnprintf(buf, PAGE_TEXT, "%d\n", get_disk_ro(dev_to_disk(dev)) ? 1 : 0);
}

ssize_t
alignment_offset_show(device *dev, const device_file *, char *buf)
{
	const block_queue *q = dev_to_disk(dev)->queue;
	// A disk without a queue reads 0. The misaligned flag wins over the stored offset, which is
	// then not shown; -1 stands for it.
	const int value = !q ? 0 : q->limits.misaligned ? -1 : int(q->limits.alignment_offset);
	return scnprintf(buf, PAGE_TEXT, "%d\n", value);
}

ssize_t
discard_alignment_show(device *dev, const device_file *, char *buf)
{
	const block_queue *q = dev_to_disk(dev)->queue;
	const int value = !q ? 0 : q->limits.discard_misaligned
		? -1 : int(q->limits.discard_alignment);
	return scnprintf(buf, PAGE_TEXT, "%d\n", value);
}

ssize_t
capability_show(device *dev, const device_file *, char *buf)
{
	// The raw flag word in hex without a 0x prefix, so it changes as add_disk and del_gendisk set
	// and clear GENHD_FL_UP.
	return scnprintf(buf, PAGE_TEXT, "%x\n", unsigned(dev_to_disk(dev)->flags));
}

// These files are read-only: mode 0444 and no store function. The read-only state is changed
// through set_disk_ro, not by writing "ro".
device_file range_file = {{"range", 0444}, range_show, nullptr};
device_file ext_range_file = {{"ext_range", 0444}, ext_range_show, nullptr};
device_file removable_file = {{"removable", 0444}, removable_show, nullptr};
device_file ro_file = {{"ro", 0444}, ro_show, nullptr};
device_file size_file = {{"size", 0444}, part_size_show, nullptr};
device_file alignment_offset_file = {{"alignment_offset", 0444}, alignment_offset_show, nullptr};
device_file discard_alignment_file = {{"discard_alignment", 0444}, discard_alignment_show,
				      nullptr};
device_file capability_file = {{"capability", 0444}, capability_show, nullptr};
device_file stat_file = {{"stat", 0444}, part_stat_show, nullptr};
device_file inflight_file = {{"inflight", 0444}, part_inflight_show, nullptr};

// The list ends at the null pointer, so a new file has to be entered before it.
sysfs_attribute *disk_attributes[] = {
	&range_file.attr, &ext_range_file.attr, &removable_file.attr, &ro_file.attr,
	&size_file.attr, &alignment_offset_file.attr, &discard_alignment_file.attr,
	&capability_file.attr, &stat_file.attr, &inflight_file.attr, nullptr,
};
const sysfs_attribute_set disk_group = {nullptr, nullptr, disk_attributes, nullptr};

} // namespace

// Reached through disk_type: the device core creates the files within device_add, so they exist
// before register_disk sends the KOBJ_ADD event.
const sysfs_attribute_set *disk_attr_groups[] = {&disk_group, nullptr};

} // namespace kernel
