// What the disk files share among themselves: the majors mutex (which also guards the
// device-number map), the map, the top-level "block" directory and the uevent switch.
#pragma once

#include <kernel/block/genhd.h>
#include <kernel/device/devt_map.h>
#include <kernel/device/kobject.h>

namespace kernel {

struct mutex;

extern mutex block_majors_mutex;
extern devt_map *block_devt_map;
extern kobject *block_depr;	// /sys/block

inline void
dev_set_uevent_suppress(device *dev, bool suppress)
{
	if (suppress)
		dev->kobj.state |= KOBJ_STATE_UEVENT_SUPPRESS;
	else
		dev->kobj.state &= ~KOBJ_STATE_UEVENT_SUPPRESS;
}

inline bool
dev_uevent_suppressed(const device *dev)
{
	return dev->kobj.state & KOBJ_STATE_UEVENT_SUPPRESS;
}

// Partition names get a "p" before their number when the disk's name ends in a digit.
inline bool
name_ends_in_digit(const char *name)
{
	size_t len = 0;
	while (name[len])
		len++;
	return len && name[len - 1] >= '0' && name[len - 1] <= '9';
}

// The attribute groups of disks (genhd_sysfs.cpp) and partitions (partition.cpp).
extern const sysfs_attribute_set *disk_attr_groups[];
extern const sysfs_attribute_set *part_attr_groups[];

// The partition files of a partition device (partition.cpp) and of the disk (genhd_sysfs).
ssize_t part_size_show(device *dev, const device_file *file, char *buf);
ssize_t part_stat_show(device *dev, const device_file *file, char *buf);
ssize_t part_inflight_show(device *dev, const device_file *file, char *buf);

// The events record of a disk with check_events: made blocked by add_disk, listed and
// released once the disk is up, blocked and unlisted by del_gendisk, freed with the disk.
void disk_events_alloc(gendisk *disk);
void disk_events_add(gendisk *disk);
void disk_events_del(gendisk *disk);
void disk_events_free(gendisk *disk);

// Creates /sys/block, the class and the device-number map at start-up: 0 or an error.
int genhd_devt_init();

} // namespace kernel
