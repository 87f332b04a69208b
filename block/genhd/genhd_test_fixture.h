// A small RAM disk for the in-kernel tests of disks, partitions, ioctls and queue files:
// a request-based queue served from a 64 KiB buffer (reads beyond it give zeros), a major
// of its own, added on construction and taken down on destruction.
#pragma once

#include <kernel/block/blkdev.h>
#include <lib/err.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/locking/spinlock.h>
#include <ktest/kernfs_test_fixture.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

constexpr size_t TEST_DISK_RAM = 64 * 1024;

inline void
test_disk_transfer(u8 *ram, request *rq)
{
	u64 pos = blk_rq_pos(rq) * 512;
	const bool write = rq_data_dir_write(rq);
	rq_for_each_segment(rq, [&](const bvec &seg) {
		u8 *mem = static_cast<u8 *>(page_address(seg.page)) + seg.offset;
		for (u32 i = 0; i < seg.len; i++, pos++) {
			if (write && pos < TEST_DISK_RAM)
				ram[pos] = mem[i];
			else if (!write)
				mem[i] = pos < TEST_DISK_RAM ? ram[pos] : 0;
		}
	});
}

inline void
test_disk_request(block_queue *q)
{
	while (request *rq = blk_fetch_request(q)) {
		test_disk_transfer(static_cast<u8 *>(q->driver_data), rq);
		__blk_end_request_all(rq, 0);
	}
}

inline const block_driver_operations test_disk_ops = {};

struct test_disk {
	spinlock lock{};
	u8 *ram = nullptr;
	block_queue *queue = nullptr;
	gendisk *disk = nullptr;
	int major = 0;

	// flags are GENHD_FL_*; physical is the queue's physical block size.
	test_disk(const char *name, u64 sectors, int minors, int flags = 0, unsigned physical = 512)
	{
		major = register_blkdev(0, "ktest-disk");
		ram = static_cast<u8 *>(kzalloc(TEST_DISK_RAM, GFP_KERNEL));
		queue = blk_init_queue(test_disk_request, &lock);
		disk = alloc_disk(minors);
		if (major <= 0 || !ram || !queue || !disk)
			return;
		queue->driver_data = ram;
		blk_queue_physical_block_size(queue, physical);
		disk->major = major;
		disk->first_minor = 0;
		disk->flags |= flags;
		disk->fops = &test_disk_ops;
		disk->queue = queue;
		strlcpy(disk->disk_name, name, sizeof disk->disk_name);
		set_capacity(disk, sectors);
		add_disk(disk);
	}
	~test_disk()
	{
		if (disk && disk->flags & GENHD_FL_UP)
			del_gendisk(disk);
		if (queue)
			blk_cleanup_queue(queue);
		put_disk(disk);
		kfree(ram);
		if (major > 0)
			unregister_blkdev(unsigned(major), "ktest-disk");
	}
	test_disk(const test_disk &) = delete;
	test_disk &operator=(const test_disk &) = delete;

	bool ready() const { return disk && (disk->flags & GENHD_FL_UP); }
	u32 devt() const { return disk_devt(disk); }
};

// The text of a sysfs file in buf, or "" when it cannot be read.
inline const char *
sysfs_file_text(sysfs_mount_fixture &fs, const char *name, char *buf, size_t size)
{
	buf[0] = '\0';
	file *f = fs.open(name, O_RDONLY);
	if (IS_ERR(f))
		return buf;
	const ssize_t got = sysfs_mount_fixture::read_at(f, buf, size - 1, 0);
	buf[got > 0 ? got : 0] = '\0';
	sysfs_mount_fixture::close(f);
	return buf;
}

} // namespace kernel
