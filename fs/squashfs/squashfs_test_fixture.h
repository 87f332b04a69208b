// For the in-kernel squashfs tests and benchmarks: the images the build made with the
// host's mksquashfs (and their manifests), and a mount of one of them on the real road: a
// read-only RAM flash device, its mtdblock disk, a device node in a ramfs root of the case's
// own, and the "squashfs" type.
#pragma once

#include <kernel/block/block_device.h>
#include <kernel/container_of.h>
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>
#include <ktest/namei_test_fixture.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

#include "squashfs.h"

extern "C" {
extern const kernel::u8 squashfs_fixture_full_image[], squashfs_fixture_full_image_end[];
extern const kernel::u8 squashfs_fixture_full_list[], squashfs_fixture_full_list_end[];
extern const kernel::u8 squashfs_fixture_small_image[], squashfs_fixture_small_image_end[];
extern const kernel::u8 squashfs_fixture_small_list[], squashfs_fixture_small_list_end[];
extern const kernel::u8 squashfs_fixture_long_image[], squashfs_fixture_long_image_end[];
}

namespace kernel {

constexpr u32 SQUASHFS_FIXTURE_MAJOR = 31;	// mtdblock
inline constexpr const char *SQUASHFS_FIXTURE_NODE = "/ktest-squashfs";

struct fixture_image {
	const u8 *start;
	const u8 *end;
	size_t size() const { return size_t(end - start); }
};

inline const fixture_image full_image = {squashfs_fixture_full_image, squashfs_fixture_full_image_end};
inline const fixture_image full_list = {squashfs_fixture_full_list, squashfs_fixture_full_list_end};
inline const fixture_image small_image = {squashfs_fixture_small_image, squashfs_fixture_small_image_end};
inline const fixture_image small_list = {squashfs_fixture_small_list, squashfs_fixture_small_list_end};
inline const fixture_image long_image = {squashfs_fixture_long_image, squashfs_fixture_long_image_end};

// The mknod encoding of a device number.
inline u32
user_dev(u32 dev)
{
	u32 minor = dev & MINORMASK;
	return (minor & 0xff) | (MAJOR(dev) << 8) | ((minor & ~0xffu) << 12);
}

// The one read-only flash device the cases share, registered at first use and kept (a
// device removed while its disk is still referenced would leave the disk's number taken).
// It reads the current image in place and zeros past its end, so a case costs no more
// memory than the pages it reads.
struct squashfs_test_flash {
	static constexpr u32 SIZE = 1u << 20;
	mtd_device mtd;
	const u8 *image;
	size_t image_size;
	bool added;

	static int
	read(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
	{
		auto *f = container_of(mtd, squashfs_test_flash, mtd);
		size_t have = size_t(from) < f->image_size ? f->image_size - size_t(from) : 0;
		size_t n = len < have ? len : have;
		memcpy(buf, f->image + from, n);
		memset(buf + n, 0, len - n);
		*retlen = len;
		return 0;
	}
};

// Small images are copied here so that a case can damage them.
inline u8 squashfs_test_scratch[65536];

inline squashfs_test_flash *
squashfs_test_flash_get()
{
	static squashfs_test_flash *shared;
	if (!shared) {
		auto *f = static_cast<squashfs_test_flash *>(kzalloc(sizeof(squashfs_test_flash), GFP_KERNEL));
		if (!f)
			return nullptr;
		f->mtd.type = MTD_ROM;
		f->mtd.size = squashfs_test_flash::SIZE;
		f->mtd.erasesize = 4096;
		f->mtd.writesize = 1;
		f->mtd.name = "ktest-squashfs";
		f->mtd.index = -1;
		f->mtd.ops.read = squashfs_test_flash::read;
		shared = f;
	}
	if (!shared->added && mtd_device_add(&shared->mtd) == 0)
		shared->added = true;
	return shared->added ? shared : nullptr;
}

// An image on the shared flash device (whose mtdblock disk the node names, with the disk's
// cache dropped), mounted once the case has patched the copy as it likes. ram is the
// patchable copy, null for images too large to copy.
struct image_mount {
	namei_fixture names;
	squashfs_test_flash *flash = squashfs_test_flash_get();
	u8 *ram = nullptr;
	u32 device_size = squashfs_test_flash::SIZE;
	vfsmount *m = nullptr;

	explicit image_mount(const fixture_image &image)
	{
		if (!flash || !names.ready())
			return;
		flash->image = image.start;
		flash->image_size = image.size();
		if (image.size() <= sizeof squashfs_test_scratch) {
			ram = squashfs_test_scratch;
			memcpy(ram, image.start, image.size());
			flash->image = ram;
		}
	}

	~image_mount()
	{
		unmount();
		(void)sys_unlink(uname(SQUASHFS_FIXTURE_NODE));
	}

	u32 device() const { return MKDEV(SQUASHFS_FIXTURE_MAJOR, u32(flash->mtd.index)); }

	// Drops the clean pages of the disk's cache, so that the next reads go to the flash.
	void
	device_cache_drop()
	{
		if (bdev *bd = bdget(device())) {
			invalidate_bdev(bd);
			bdput(bd);
		}
	}

	squashfs_super_block *super() { return reinterpret_cast<squashfs_super_block *>(ram); }

	// 0 or the mount's error.
	int
	mount(u32 flags = 0)
	{
		if (!flash || !names.ready())
			return -ENOMEM;
		device_cache_drop();
		(void)sys_unlink(uname(SQUASHFS_FIXTURE_NODE));
		long err = sys_mknod(uname(SQUASHFS_FIXTURE_NODE), S_IFBLK | 0600, user_dev(device()));
		if (err)
			return int(err);
		fs_type *type = get_fs_type("squashfs");
		if (!type)
			return -ENODEV;
		// An internal mount is torn down at its last reference, not later from a work queue.
		vfsmount *mnt = vfs_kern_mount(type, int(SB_RDONLY | MOUNT_KERNMOUNT | flags),
					       SQUASHFS_FIXTURE_NODE, nullptr);
		put_filesystem(type);
		if (IS_ERR(mnt))
			return int(PTR_ERR(mnt));
		m = mnt;
		return 0;
	}

	void
	unmount()
	{
		if (m)
			kern_unmount(m);
		m = nullptr;
	}

	superblock *sb() { return m ? m->root->sb : nullptr; }

	// The entry at the absolute name, not followed when a link: 0 or the lookup's error.
	int
	lookup(const char *name, path *p)
	{
		return vfs_path_lookup(m->root, m, name[0] == '/' ? name + 1 : name, 0, p);
	}

	// Reads count bytes at pos of the regular file: the bytes read or an error.
	ssize_t
	read(const char *name, s64 pos, void *buf, size_t count)
	{
		file *f = file_open_root(m->root, m, name[0] == '/' ? name + 1 : name, O_RDONLY, 0);
		if (IS_ERR(f))
			return PTR_ERR(f);
		ssize_t n = vfs_read(f, user_ptr<char>(reinterpret_cast<uintptr_t>(buf)), count, &pos);
		// The final release would otherwise wait for a work queue, keeping the mount.
		fput(f);
		fput_deferred_flush();
		return n;
	}
};

} // namespace kernel
