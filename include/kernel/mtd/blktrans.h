// Block translation layers over flash (MTD) devices. A layer supplies sector read and write
// functions and a block major; for each MTD device it wants it embeds an mtd_blktrans_dev at
// the start of its own per-device record and calls add_mtd_blktrans_dev, which makes the disk,
// its request queue and a work queue of its own. Requests are fed block by block to the
// layer's functions from that work queue, one at a time per device, under the device's lock.
//
// Locks: the MTD device-table mutex, then a device's lock; the reference mutex (which guards
// the layers' device lists, the disk-to-device pointers and the reference counts) is taken
// with at most the device-table mutex held.
#pragma once

#include <kernel/kref.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/spinlock.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/list.h>

namespace kernel {

struct block_queue;
struct gendisk;
struct hd_geometry;
struct module;
struct mtd_blktrans_dev;
struct mtd_device;
struct sysfs_attribute_set;

// One translation layer. Every callback receives the layer's device; the optional ones may be
// null: without write_sector every device of the layer is read-only.
struct mtd_blktrans {
	const char *name;	// disk names, work-queue names, the major's name
	int major;		// 0 asks for a dynamic one, written back at registration
	int partition_bits;	// minor bits left for partitions of each disk
	int block_bytes;	// bytes per translation block
	int block_shift;	// log2(block_bytes), set at registration

	int (*read_sector)(mtd_blktrans_dev *dev, unsigned long block, u8 *buffer);
	int (*write_sector)(mtd_blktrans_dev *dev, unsigned long block, const u8 *buffer);
	int (*discard)(mtd_blktrans_dev *dev, unsigned long block, unsigned count);
	void (*background)(mtd_blktrans_dev *dev);	// run when the queue is idle
	int (*get_geometry)(mtd_blktrans_dev *dev, hd_geometry *geometry);
	int (*flush)(mtd_blktrans_dev *dev);
	int (*open)(mtd_blktrans_dev *dev);		// at the first open
	void (*release)(mtd_blktrans_dev *dev);		// at the last release

	// Run with the device-table mutex held.
	void (*add_device)(mtd_blktrans *layer, mtd_device *mtd);
	void (*remove_device)(mtd_blktrans_dev *dev);

	list_link devs;		// mtd_blktrans_dev.list, sorted by dev_number
	list_link list;		// on the registered layers, newest first
	module *owner;
};

// One block device over one MTD device. Lives until its last reference goes: the record
// made by add_mtd_blktrans_dev holds one, the disk's open state one more;
// del_mtd_blktrans_dev detaches it from its MTD device at once (mtd becomes null) and drops
// the first.
struct mtd_blktrans_dev {
	mtd_blktrans *trans;
	list_link list;
	mtd_device *mtd;	// null once the device is being deleted
	mutex lock;		// requests, open, release, ioctls, deletion
	int dev_number;		// -1 asks for the lowest free one
	bool stop_background;
	u32 size_blocks;
	int read_only;
	int open_count;
	kref refs;		// changed under the reference mutex
	gendisk *disk;
	const sysfs_attribute_set *disk_attributes;
	workqueue_struct *work_queue;
	work_struct work_item;
	block_queue *queue;
	spinlock queue_lock;
	void *private_data;
	unsigned open_mode;	// the first opener's; 0x2 = for writing
};

// 0 or a negative error (the major's registration).
[[nodiscard]] int register_mtd_blktrans(mtd_blktrans *layer);
[[nodiscard]] int deregister_mtd_blktrans(mtd_blktrans *layer);

// From add_device/remove_device, with the device-table mutex held. The caller fills trans,
// mtd, dev_number, size_blocks and read_only first. 0, -EBUSY (number taken or exhausted) or
// -ENOMEM; nothing stays registered on failure.
[[nodiscard]] int add_mtd_blktrans_dev(mtd_blktrans_dev *dev);
[[nodiscard]] int del_mtd_blktrans_dev(mtd_blktrans_dev *dev);

// For a layer's background work to poll: whether it should stop for now.
bool mtd_blktrans_cease_background(mtd_blktrans_dev *dev);

} // namespace kernel
