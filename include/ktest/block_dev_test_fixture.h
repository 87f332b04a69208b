// For the in-kernel tests of buffer heads, block-device files and multi-page I/O: a RAM
// disk whose queue takes bios directly (no scheduler in between) and counts them, a major
// of its own, added on construction and taken down on destruction; and its device node in
// a ramfs root of the case's own.
#pragma once

#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/device/cdev.h>
#include <lib/err.h>
#include <kernel/file/file.h>
#include <kernel/errno.h>
#include <kernel/block/genhd.h>
#include <kernel/fs/name_ops.h>
#include <kernel/mm/page.h>
#include <kernel/mm/vmalloc.h>
#include <ktest/namei_test_fixture.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

struct ram_disk_fixture {
	u8 *ram = nullptr;
	u32 bytes = 0;
	block_queue *queue = nullptr;
	gendisk *disk = nullptr;
	int major = 0;
	int reads = 0;		// bios served
	int writes = 0;
	u64 last_sector = 0;	// of the last bio
	u32 last_size = 0;

	static void
	make_request(block_queue *q, bio *b)
	{
		auto *self = static_cast<ram_disk_fixture *>(q->driver_data);
		const bool write = bio_data_dir_write(b);
		(write ? self->writes : self->reads)++;
		self->last_sector = b->sector;
		self->last_size = b->size;
		u64 pos = b->sector * 512;
		bio_for_each_segment(b, [&](const bvec &seg) {
			u8 *mem = static_cast<u8 *>(page_address(seg.page)) + seg.offset;
			for (u32 i = 0; i < seg.len; i++, pos++) {
				if (write && pos < self->bytes)
					self->ram[pos] = mem[i];
				else if (!write)
					mem[i] = pos < self->bytes ? self->ram[pos] : 0;
			}
		});
		bio_endio(b, 0);
	}

	// bytes is the capacity (a multiple of 512); logical the queue's logical block size.
	ram_disk_fixture(const char *name, u32 size, int minors = 1, unsigned short logical = 512)
	{
		bytes = size;
		major = register_blkdev(0, "ktest-ram");
		ram = static_cast<u8 *>(vmalloc(size));
		queue = blk_alloc_queue(GFP_KERNEL);
		disk = alloc_disk(minors);
		if (major <= 0 || !ram || !queue || !disk)
			return;
		for (u32 i = 0; i < size; i++)
			ram[i] = u8(i * 7 + (i >> 9));
		queue->driver_data = this;
		blk_queue_make_request(queue, make_request);
		blk_queue_logical_block_size(queue, logical);
		disk->major = major;
		disk->first_minor = 0;
		disk->fops = &ram_disk_ops;
		disk->queue = queue;
		strlcpy(disk->disk_name, name, sizeof disk->disk_name);
		set_capacity(disk, size / 512);
		add_disk(disk);
	}
	~ram_disk_fixture()
	{
		if (disk && (disk->flags & GENHD_FL_UP))
			del_gendisk(disk);
		if (queue)
			blk_cleanup_queue(queue);
		if (disk)
			put_disk(disk);
		vfree(ram);
		if (major > 0)
			unregister_blkdev(unsigned(major), "ktest-ram");
	}
	ram_disk_fixture(const ram_disk_fixture &) = delete;
	ram_disk_fixture &operator=(const ram_disk_fixture &) = delete;

	static inline const block_driver_operations ram_disk_ops = {};

	bool ready() const { return disk && (disk->flags & GENHD_FL_UP); }
	u32 devt(int partno = 0) const { return MKDEV(u32(major), u32(partno)); }
	u8 expected(u32 pos) const { return u8(pos * 7 + (pos >> 9)); }
	void reset_counts() { reads = writes = 0; }

	// The whole disk opened for reading and writing (not exclusively), or null.
	bdev *
	open(u32 mode = BDEV_MODE_READ | BDEV_MODE_WRITE)
	{
		bdev *bd = blkdev_get_by_dev(devt(), mode, nullptr);
		return IS_ERR(bd) ? nullptr : bd;
	}
};

// Closes a file at once (a kernel thread's last fput is otherwise deferred), so that the
// device is closed before the case's disk goes away.
inline void
bdev_test_close(file *f)
{
	fput(f);
	fput_deferred_flush();
}

// The mknod encoding of a device number.
inline u32
bdev_test_user_dev(u32 dev)
{
	const u32 minor = MINOR(dev);
	return (minor & 0xff) | ((dev >> MINORBITS) << 8) | ((minor & ~0xffu) << 12);
}

// A ramfs root for the case with a block-device node at name for dev.
struct bdev_node_fixture {
	namei_fixture names;
	const char *name;
	long error = -ENOMEM;

	bdev_node_fixture(const char *node_name, u32 dev) : name(node_name)
	{
		if (names.ready())
			error = sys_mknod(uname(name), S_IFBLK | 0600, bdev_test_user_dev(dev));
	}
	~bdev_node_fixture()
	{
		if (!error)
			(void)sys_unlink(uname(name));
	}
	bool ready() const { return !error; }
};

} // namespace kernel
