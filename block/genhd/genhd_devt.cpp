// Block device numbers: the map from numbers to disks (ranges registered by add_disk, with a
// base probe that asks for a module), the extended numbers of major 259 handed out to
// partitions beyond a disk's reserved minors, and the lookups by number and by name.
//
// Locks: block_majors_mutex guards the map; the extended-number idr is used with bottom
// halves disabled, its allocation preloaded outside that region.
#include <kernel/block/genhd.h>
#include <kernel/device/cdev.h>
#include <kernel/device/device_class.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/module/kmod.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/tree/idr.h>
#include <lib/string.h>

#include "genhd_internal.h"

namespace kernel {

devt_map *block_devt_map;

namespace {

idr ext_devt_idr;

// Numbers no disk covers: ask for the driver's module; the request alone never yields a
// disk, a newly loaded driver registers its range and the lookup tries again.
void *
block_major_probe(u32 devt, int *, void *)
{
	if (__request_module(true, "block-major-%d-%d", int(MAJOR(devt)), int(MINOR(devt))) > 0)
		(void)__request_module(true, "block-major-%d", int(MAJOR(devt)));
	return nullptr;
}

// The disk of a partition found by extended number, with a reference, or null.
gendisk *
ext_devt_disk(u32 devt, int *partno)
{
	local_bh_disable();
	auto *part = static_cast<disk_part *>(idr_lookup(&ext_devt_idr, int(MINOR(devt))));
	gendisk *disk = part ? part_to_disk(part) : nullptr;
	const int number = part ? part->partno : 0;
	local_bh_enable();
	if (!disk || !get_disk(disk))
		return nullptr;
	*partno = number;
	return disk;
}

} // namespace

void
blk_register_region(u32 devt, unsigned long range, module *owner, devt_probe probe,
		    devt_lock lock, void *data)
{
	if (devt_map_add(block_devt_map, devt, unsigned(range), owner, probe, lock, data) < 0)
		printk(KERN_WARNING "block: no memory to map %u:%u\n", MAJOR(devt), MINOR(devt));
}

void
blk_unregister_region(u32 devt, unsigned long range)
{
	devt_map_remove(block_devt_map, devt, unsigned(range));
}

int
part_devt_alloc(disk_part *part, u32 *devt)
{
	gendisk *disk = part_to_disk(part);
	if (part->partno < disk->minors) {
		*devt = MKDEV(u32(disk->major), u32(disk->first_minor + part->partno));
		return 0;
	}
	idr_preload(GFP_KERNEL);
	local_bh_disable();
	const int id = idr_alloc(&ext_devt_idr, part, 0, int(BLOCK_EXT_MINORS), GFP_NOWAIT);
	local_bh_enable();
	idr_preload_end();
	if (id == -ENOSPC)
		return -EBUSY;
	if (id < 0)
		return id;
	*devt = MKDEV(BLOCK_EXT_MAJOR, u32(id));
	return 0;
}

void
part_devt_free(u32 devt)
{
	if (devt == 0 || MAJOR(devt) != BLOCK_EXT_MAJOR)
		return;
	local_bh_disable();
	idr_remove(&ext_devt_idr, int(MINOR(devt)));
	local_bh_enable();
}

gendisk *
get_gendisk(u32 devt, int *partno)
{
	if (MAJOR(devt) == BLOCK_EXT_MAJOR)
		return ext_devt_disk(devt, partno);
	auto *kobj = static_cast<kobject *>(devt_map_lookup(block_devt_map, devt, partno));
	return kobj ? dev_to_disk(kobj_to_dev(kobj)) : nullptr;
}

__init u32
blk_lookup_devt(const char *name, int partno)
{
	u32 devt = 0;
	class_dev_iter iter;
	class_dev_iter_init(&iter, &block_class, nullptr, &disk_type);
	while (device *dev = class_dev_iter_next(&iter)) {
		if (strcmp(dev_name(dev), name) != 0)
			continue;
		gendisk *disk = dev_to_disk(dev);
		if (partno < disk->minors) {
			devt = MKDEV(u32(disk->major), u32(disk->first_minor + partno));
			break;
		}
		if (disk_part *part = disk_get_part(disk, partno)) {
			devt = part_devt(part);
			put_device(part_to_dev(part));
			break;
		}
	}
	class_dev_iter_exit(&iter);
	return devt;
}

__init int
genhd_devt_init()
{
	idr_init(&ext_devt_idr);
	block_devt_map = devt_map_create(block_major_probe, &block_majors_mutex);
	return block_devt_map ? 0 : -ENOMEM;
}

} // namespace kernel
