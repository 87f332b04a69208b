// Block devices as the file systems, the block-device nodes and user programs see them: one
// bdev record per disk or partition, living with an inode of the internal "bdev" file system
// whose page cache is the device's page cache (the buffer cache's device blocks and the data
// read and written through device nodes).
//
// References: bdget, bdgrab and lookup_bdev hand out one on the bdev's inode, bdput drops it.
// blkdev_get consumes the caller's reference when it fails and keeps it as the open's
// otherwise; blkdev_put gives it back. Locks: a device's open_mutex serialises its opens and
// closes (a partition's open nests its whole disk's inside); one global spin lock guards the
// list of all devices, the node-inode lists and the claims.
#pragma once

#include <kernel/fs/super.h>
#include <kernel/locking/mutex.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <uapi/fs/magic.h>

namespace kernel {

struct block_queue;
struct dentry;
struct disk_part;
struct file_operations;
struct fs_type;
struct gendisk;
struct inode;
struct page;
struct superblock;
struct writeback_control;

// Open modes of blkdev_get (read 0x1 and write 0x2 are the file's mode_read, mode_write).
constexpr u32 BDEV_MODE_READ = 0x1;
constexpr u32 BDEV_MODE_WRITE = 0x2;
constexpr u32 BDEV_MODE_NDELAY = 0x40;
constexpr u32 BDEV_MODE_EXCL = 0x80;
constexpr u32 BDEV_MODE_WRITE_IOCTL = 0x100;

struct bdev {
	u32 dev;			// major in the top 12 bits, minor in the low 20
	int openers;
	kernel::inode *inode;		// its page cache is the device's
	superblock *super;		// the file system mounted on it, if any
	mutex open_mutex;
	list_link node_inodes;		// device-node inodes pointing here (inode.devices)
	// Under the global lock.
	void *claiming;			// holder whose exclusive claim is in progress
	void *holder;
	int holder_count;
	bool write_holder;		// an exclusive writer blocked media-event polling
	list_link holder_disks;
	bdev *contains;			// whole disk of a partition; itself for a disk; null closed
	u32 block_size;			// soft block size in bytes
	disk_part *part;
	u32 part_count;			// opens of partitions through this whole disk
	int invalidated;		// re-read the partition table at the next open
	gendisk *disk;			// while open
	block_queue *queue;		// while open
	list_link all_link;
	void *private_data;		// the exclusive holder's word
	int freeze_count;
	mutex freeze_mutex;
};

// ---- Finding devices ----

// The record of a device number with one reference, or null without memory. Sleeps.
[[nodiscard]] bdev *bdget(u32 dev);
bdev *bdgrab(bdev *bd);
void bdput(bdev *bd);
// The record that a "bdev" inode belongs to.
bdev *I_BDEV(inode *node);
// The device a device-node path names, with a reference, or an error pointer (-EINVAL for
// an empty path, -ENOTBLK, -EACCES on a nodev mount, -ENOMEM, the walk's error).
[[nodiscard]] bdev *lookup_bdev(const char *path);
[[nodiscard]] bool superblock_is_bdev_pseudo(const superblock *sb);
// Detaches an evicted device-node inode from its device.
void bdev_node_forget(inode *node);
// f(bd, arg) for every device whose cache holds pages, each held while f runs.
void bdev_for_each_cached(void (*f)(bdev *bd, void *arg), void *arg);
[[nodiscard]] unsigned long blockdev_page_count();

// ---- Opening and closing (sleep) ----

// 0 or a negative error (the caller's reference is consumed on failure): -ENXIO without
// a disk or partition, -EBUSY for a refused exclusive claim, the driver's open error.
[[nodiscard]] int blkdev_get(bdev *bd, u32 mode, void *holder);
[[nodiscard]] bdev *blkdev_get_by_path(const char *path, u32 mode, void *holder);
[[nodiscard]] bdev *blkdev_get_by_dev(u32 dev, u32 mode, void *holder);
void blkdev_put(bdev *bd, u32 mode);
[[nodiscard]] int bd_link_disk_holder(bdev *bd, gendisk *disk);
void bd_unlink_disk_holder(bdev *bd, gendisk *disk);

// ---- Size, block size and the cache ----

// Powers of two from 512 to 4096 not below the logical block size: 0, else -EINVAL.
[[nodiscard]] int set_blocksize(bdev *bd, int size);
// The size set on the superblock and its device, or 0 when refused.
[[nodiscard]] int sb_set_blocksize(superblock *sb, int size);
// The same with size raised to the device's logical block size.
[[nodiscard]] int sb_min_blocksize(superblock *sb, int size);
void bd_set_size(bdev *bd, s64 size);
// The device's logical block size (512 without a queue or when it reports none).
[[nodiscard]] unsigned bdev_logical_block_size(bdev *bd);
[[nodiscard]] s64 bdev_size(const bdev *bd);
void kill_bdev(bdev *bd);
void invalidate_bdev(bdev *bd);
[[nodiscard]] int sync_blockdev(bdev *bd);
[[nodiscard]] int sync_blockdev_nowait(bdev *bd);
[[nodiscard]] int fsync_bdev(bdev *bd);
[[nodiscard]] superblock *freeze_bdev(bdev *bd);
[[nodiscard]] int thaw_bdev(bdev *bd, superblock *sb);
[[nodiscard]] int bdev_read_page(bdev *bd, u64 sector, page *pg);
[[nodiscard]] int bdev_write_page(bdev *bd, u64 sector, page *pg, writeback_control *wbc);

// ---- Media and size changes ----

void check_disk_size_change(gendisk *disk, bdev *bd);
[[nodiscard]] int revalidate_disk(gendisk *disk);
[[nodiscard]] int check_disk_change(bdev *bd);
[[nodiscard]] int __invalidate_device(bdev *bd, bool kill_dirty);
[[nodiscard]] int ioctl_by_bdev(bdev *bd, unsigned cmd, unsigned long arg);

// ---- Block-device node files ----

extern const file_operations def_blk_fops;

// ---- File systems on block devices ----

// Opens the device at dev_name (read-only with SB_RDONLY, exclusively for the type), finds
// or makes its superblock and fills a new one: the root dentry with a reference, or an error
// pointer. s_umount is left held for writing.
[[nodiscard]] dentry *mount_bdev(fs_type *type, int flags, const char *dev_name, void *data,
				 fill_super_fn fill);
// The kill_sb of block-device file systems: shuts the superblock down, writes the device's
// cache out and closes it.
void kill_block_super(superblock *sb);

// The "bdev_cache" cache and the "bdev" file system; before the root is mounted.
void bdev_cache_setup();

} // namespace kernel
