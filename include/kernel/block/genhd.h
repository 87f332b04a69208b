// Disks: the gendisk a block driver allocates and adds, its partitions (partition 0 is the
// whole disk), the registry of block major numbers, the device-number map that finds a disk
// by number (extended numbers of major 259 included), the partition-table walk, and the
// block-device ioctl handler.
//
// Locks: the majors mutex guards the major registry and the device-number map. Adding and
// deleting partitions and rescans run under the whole-disk bdev's open mutex; readers of the
// partition table (disk_get_part, disk_map_sector_rcu, the iterator) run under RCU and hold
// a device reference on what they return. All calls may sleep unless said otherwise.
#pragma once

#include <kernel/device/device.h>
#include <kernel/device/devt_map.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/types.h>
#include <lib/atomic.h>

namespace kernel {

struct bdev;
struct block_queue;
struct disk_events;
struct hd_geometry;
struct kobject;
struct ktype;
struct module;
struct mutex;
struct page;
struct seq_file;
struct disk_timer_state;

constexpr u32 BLOCK_EXT_MAJOR = 259;		// extended device numbers
constexpr int DISK_MAX_PARTS = 256;		// partitions of a disk with extended numbers
constexpr int DISK_NAME_LEN = 32;
constexpr u32 BLOCK_EXT_MINORS = 1u << 20;	// extended minors handed out: [0, 1 << 20)
constexpr int BLKDEV_MAJOR_HASH_SIZE = 255;	// buckets of the major registry

// gendisk::flags.
constexpr int GENHD_FL_REMOVABLE = 0x1;
constexpr int GENHD_FL_UP = 0x10;
constexpr int GENHD_FL_SUPPRESS_PARTITION_INFO = 0x20;
constexpr int GENHD_FL_EXT_DEVT = 0x40;
constexpr int GENHD_FL_NATIVE_CAPACITY = 0x80;
constexpr int GENHD_FL_BLOCK_EVENTS_ON_EXCL_WRITE = 0x100;
constexpr int GENHD_FL_NO_PART_SCAN = 0x200;

// gendisk::events bits.
constexpr unsigned DISK_EVENT_MEDIA_CHANGE = 0x1;
constexpr unsigned DISK_EVENT_EJECT_REQUEST = 0x2;

// Partition-iterator flags.
constexpr unsigned DISK_PITER_REVERSE = 0x1;
constexpr unsigned DISK_PITER_INCL_EMPTY = 0x2;
constexpr unsigned DISK_PITER_INCL_PART0 = 0x4;
constexpr unsigned DISK_PITER_INCL_EMPTY_PART0 = 0x8;

// Flags of a scanned partition slot (and of part_add).
constexpr int ADDPART_FLAG_RAID = 0x1;
constexpr int ADDPART_FLAG_WHOLEDISK = 0x2;

// A partition's identity as its table gives it; copied as one block.
struct disk_part_info {
	char uuid[37];		// 36 characters and a NUL
	char volname[64];
};
static_assert(sizeof(disk_part_info) == 101);

// Per-partition statistics, index 0 read, 1 write; kept by the request accounting.
struct disk_stats {
	unsigned long sectors[2];
	unsigned long ios[2];
	unsigned long merges[2];
	unsigned long ticks[2];
	unsigned long io_ticks;		// busy
	unsigned long time_in_queue;	// weighted
};

// One partition, or the whole disk as partition 0 (embedded in its gendisk).
// The table holds one reference (ref, set to 1 when live); the request accounting takes
// more. The last drop retires the partition after a grace period; the device's release
// frees it.
struct disk_part {
	u64 start_sect;		// 512-byte units from the start of the disk
	u64 nr_sects;
	u32 nr_sects_seq;	// guards nr_sects for readers (odd while written)
	s64 alignment_offset;	// bytes
	u32 discard_alignment;	// bytes
	device __dev;		// class "block", type "partition" ("disk" for partition 0)
	kobject *holder_dir;
	int policy;		// non-zero: read-only
	int partno;
	disk_part_info *info;	// null without metadata
	unsigned long stamp;	// jiffies of the last statistics rounding
	atomic_t in_flight[2];	// reads, writes
	disk_stats dkstats;
	atomic_t ref;
	rcu_head rcu_head;
};

// The partition pointers of a disk. Slot 0 is the whole disk; others are null or live.
// Published under RCU; while the disk lives a table is only replaced by a longer one.
struct disk_part_table {
	rcu_head rcu_head;
	int len;
	disk_part *last_lookup;		// hint of disk_map_sector_rcu, may be null
	disk_part *part[];
};

struct gendisk;

// A block driver's operations. Every slot may be null; a missing open or release is a no-op,
// a missing ioctl answers -ENOTTY, a missing getgeo makes the geometry ioctl answer -ENOTTY.
struct block_driver_operations {
	int (*open)(bdev *bdev, unsigned mode);
	void (*release)(gendisk *disk, unsigned mode);
	int (*rw_page)(bdev *bdev, u64 sector, page *page, int rw);
	int (*ioctl)(bdev *bdev, unsigned mode, unsigned cmd, unsigned long arg);
	int (*compat_ioctl)(bdev *bdev, unsigned mode, unsigned cmd, unsigned long arg);
	long (*direct_access)(bdev *bdev, u64 sector, void **kaddr, unsigned long *pfn,
			      long size);
	unsigned (*check_events)(gendisk *disk, unsigned clearing);
	int (*media_changed)(gendisk *disk);
	void (*unlock_native_capacity)(gendisk *disk);
	int (*revalidate_disk)(gendisk *disk);
	int (*getgeo)(bdev *bdev, hd_geometry *geo);
	void (*swap_slot_free_notify)(bdev *bdev, unsigned long slot);
	module *owner;
};

// One disk, allocated by alloc_disk and freed by its device's release on the last
// put_disk. Its device is part0.__dev.
struct gendisk {
	int major;
	int first_minor;
	int minors;		// 1: cannot be partitioned; 0 only with GENHD_FL_EXT_DEVT
	char disk_name[DISK_NAME_LEN];
	char *(*devnode)(gendisk *disk, u16 *mode);	// may be null
	unsigned events;	// DISK_EVENT_* the driver supports
	unsigned async_events;	// of those, reported without polling
	disk_part_table *part_tbl;	// RCU
	disk_part part0;
	const block_driver_operations *fops;
	block_queue *queue;
	void *private_data;
	int flags;		// GENHD_FL_*
	device *driverfs_dev;	// parent, may be null
	kobject *slave_dir;
	disk_timer_state *random;
	atomic_t sync_io;
	disk_events *ev;	// null without check_events
	int node_id;		// -1: any
};

// A walk over a disk's partitions; holds a device reference on the current one.
struct disk_part_iter {
	gendisk *disk;
	disk_part *part;
	int idx;
	unsigned flags;		// DISK_PITER_*
};

inline device *
disk_to_dev(gendisk *disk)
{
	return &disk->part0.__dev;
}

inline device *
part_to_dev(disk_part *part)
{
	return &part->__dev;
}

inline disk_part *
dev_to_part(device *dev)
{
	return reinterpret_cast<disk_part *>(reinterpret_cast<char *>(dev) -
					     __builtin_offsetof(disk_part, __dev));
}

inline gendisk *
part_to_disk(disk_part *part)
{
	if (part->partno == 0)
		return reinterpret_cast<gendisk *>(reinterpret_cast<char *>(part) -
						   __builtin_offsetof(gendisk, part0));
	return reinterpret_cast<gendisk *>(reinterpret_cast<char *>(dev_to_part(
		part->__dev.parent)) - __builtin_offsetof(gendisk, part0));
}

inline gendisk *
dev_to_disk(device *dev)
{
	return part_to_disk(dev_to_part(dev));
}

inline u32
disk_devt(gendisk *disk)
{
	return disk_to_dev(disk)->devt;
}

inline u32
part_devt(disk_part *part)
{
	return part->__dev.devt;
}

inline u64
get_capacity(const gendisk *disk)
{
	return disk->part0.nr_sects;
}

inline void
set_capacity(gendisk *disk, u64 sectors)
{
	disk->part0.nr_sects = sectors;
}

inline int
get_disk_ro(const gendisk *disk)
{
	return disk->part0.policy;
}

// The number of partitions the disk may hold: 256 with extended numbers, else its minors.
inline int
disk_max_parts(const gendisk *disk)
{
	return (disk->flags & GENHD_FL_EXT_DEVT) ? DISK_MAX_PARTS : disk->minors;
}

// Whether opening the whole disk scans its partition table.
inline bool
disk_part_scan_enabled(const gendisk *disk)
{
	return disk_max_parts(disk) > 1 && !(disk->flags & GENHD_FL_NO_PART_SCAN);
}

// The class "block" and the device types of disks and partitions.
extern device_class block_class;
extern const device_kind disk_type;
extern const device_kind part_type;

// Major numbers. register_blkdev: the chosen major when major is 0, else 0; -EBUSY when no
// major is free or it is taken, -ENOMEM.
[[nodiscard]] int register_blkdev(unsigned major, const char *name);
// Warns and keeps the entry when no entry of major has that name.
void unregister_blkdev(unsigned major, const char *name);
// The "Block devices:" lines of one registry bucket, for /proc/devices.
void blkdev_major_show(seq_file *m, unsigned index);

// Disk life. alloc_disk_node: a zero-filled disk with one reference, or null.
[[nodiscard]] gendisk *alloc_disk_node(int minors, int node_id);
[[nodiscard]] gendisk *alloc_disk(int minors);
// Makes the disk live: number, backing device, sysfs, partition scan, queue directory.
void add_disk(gendisk *disk);
// Takes the disk down: partitions gone, capacity 0, no longer found by number.
void del_gendisk(gendisk *disk);
// Pins the driver's module and takes a device reference: the disk's kobject or null.
[[nodiscard]] kobject *get_disk(gendisk *disk);
// Drops a device reference; null is ignored.
void put_disk(gendisk *disk);
// Media events of disks whose driver has check_events; all do nothing for other disks.
// Stops polling until the matching unblock; nests.
void disk_events_block(gendisk *disk);
void disk_events_unblock(gendisk *disk);
// Records mask as events to clear and checks at once unless polling is blocked.
void disk_events_flush(gendisk *disk, unsigned mask);
// Checks now, then returns and clears the pending events of mask (DISK_EVENT_*). Without
// events, the driver's media_changed answers for a media change.
unsigned disk_events_clear(gendisk *disk, unsigned mask);
// The disk serving devt with a reference (drop with put_disk) and its partition number in
// *partno, or null.
[[nodiscard]] gendisk *get_gendisk(u32 devt, int *partno);

// The device-number map of block devices (under the majors mutex); probes answer a kobject.
void blk_register_region(u32 devt, unsigned long range, module *owner, devt_probe probe,
			 devt_lock lock, void *data);
void blk_unregister_region(u32 devt, unsigned long range);

// Numbers of partitions: the minor after the disk's for a reserved one, else major 259
// with the lowest free extended minor (-EBUSY when none is free).
[[nodiscard]] int part_devt_alloc(disk_part *part, u32 *devt);
void part_devt_free(u32 devt);
// The device number of partition partno of the disk named name, or 0.
[[nodiscard]] u32 blk_lookup_devt(const char *name, int partno);
// The bdev of a partition with a reference, or null when it does not exist.
[[nodiscard]] bdev *bdget_disk(gendisk *disk, int partno);

// The read-only policy. set_disk_ro also sends "DISK_RO=" when it changes.
void set_disk_ro(gendisk *disk, int flag);
void set_device_ro(bdev *bdev, int flag);
[[nodiscard]] int bdev_read_only(bdev *bdev);

// Partition lookups. disk_get_part: with a device reference (put_device(part_to_dev(p))),
// or null for a number out of the table or an empty slot.
[[nodiscard]] disk_part *disk_get_part(gendisk *disk, int partno);
// Under rcu_read_lock; no reference taken. Never null.
[[nodiscard]] disk_part *disk_map_sector_rcu(gendisk *disk, u64 sector);
void disk_part_iter_init(disk_part_iter *piter, gendisk *disk, unsigned flags);
[[nodiscard]] disk_part *disk_part_iter_next(disk_part_iter *piter);
void disk_part_iter_exit(disk_part_iter *piter);
// Grows the table to hold partno: 0, -EINVAL beyond the disk's maximum, -ENOMEM.
[[nodiscard]] int disk_part_table_expand(gendisk *disk, int partno);

// References of the request accounting on a partition. tryget fails once the partition
// left its table; the last put retires it.
[[nodiscard]] bool part_ref_tryget(disk_part *part);
void part_ref_put(disk_part *part);
// Brings the partition's (and its disk's) time statistics up to date; request accounting.
void part_round_stats(int cpu, disk_part *part);

// Syncs and invalidates the bdev of a partition: 0 when it does not exist.
[[nodiscard]] int invalidate_partition(gendisk *disk, int partno);

// Names. Both return buf (of at least BDEVNAME_SIZE bytes).
constexpr int BDEVNAME_SIZE = 32;
const char *bdevname(bdev *bdev, char *buf);
const char *__bdevname(u32 devt, char *buf);
// The disk's name for 0, else "%s%d", or "%sp%d" when the disk name ends in a digit.
char *disk_partition_name(gendisk *disk, int partno, char *buf);

// Partitions (callers hold the whole-disk bdev's open mutex).
// The new live partition or an error pointer.
[[nodiscard]] disk_part *part_add(gendisk *disk, int partno, u64 start, u64 len, int flags,
				  const disk_part_info *info);
void part_delete(gendisk *disk, int partno);
void disk_part_drop(gendisk *disk);
// Re-reads the table and creates its partitions: 0 or an error (-EBUSY with partitions
// open).
[[nodiscard]] int disk_partitions_rescan(gendisk *disk, bdev *bdev);
// Removes every partition of an invalidated disk whose medium is gone.
[[nodiscard]] int disk_partitions_drop(gendisk *disk, bdev *bdev);
// 1 when the driver was asked to unlock its native capacity, else 0.
[[nodiscard]] int disk_unlock_native_capacity(gendisk *disk);

// A sector read through the bdev's page cache; the handle keeps the page until released.
struct sector_handle {
	page *v;
};
// The 512 bytes of sector inside a page-cache page, or null (handle cleared).
[[nodiscard]] unsigned char *read_dev_sector(bdev *bdev, u64 sector, sector_handle *p);
void put_dev_sector(sector_handle p);

// The boot-time listing the root mount prints when it cannot open its root.
void block_print_all_partitions();

// The kobject type of every block_queue (the queue allocation initialises the queue's kobject
// with it): its attribute files and the queue's final release.
extern const ktype blk_queue_ktype;
// The queue's sysfs directory "queue" under the disk's device: 0 or an error.
[[nodiscard]] int queue_register_dir(gendisk *disk);
void queue_unregister_dir(gendisk *disk);

// Block-device ioctls: 0, a driver's non-negative result, or a negative error.
[[nodiscard]] int blkdev_ioctl(bdev *bdev, unsigned mode, unsigned cmd, unsigned long arg);
// The driver's ioctl, or -ENOTTY without one.
[[nodiscard]] int __blkdev_driver_ioctl(bdev *bdev, unsigned mode, unsigned cmd,
					unsigned long arg);

// Entropy from disk timing (the request completion feeds it).
[[nodiscard]] disk_timer_state *random_disk_state_init();
void add_disk_randomness(gendisk *disk);

// The device number of the partition whose UUID starts with uuid (with_offset: the one offset
// partitions further on its disk), or 0 when there is none.
[[nodiscard]] u32 block_partuuid_lookup(const char *uuid, bool with_offset, int offset);

} // namespace kernel
