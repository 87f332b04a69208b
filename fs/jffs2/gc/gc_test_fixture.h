// For the collector's tests and benchmark: a small RAM flash registered as an MTD device
// and mounted read-write at /g through the system calls, counting the bytes programmed and
// the erases of each block, and files written through the system calls with a pattern that
// differs at every offset.
#pragma once

#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/mount.h>
#include <kernel/mtd/mtd.h>
#include <kernel/time/timer.h>
#include <ktest/mtd_ram_fixture.h>
#include <ktest/namei_test_fixture.h>
#include <uapi/fs/fcntl.h>

#include "../host_image_fixture.h"
#include "../mount_test_fixture.h"
#include "../super.h"

namespace kernel {

constexpr u32 GC_FIXTURE_MAX_BLOCKS = 16;

template <typename T>
user_ptr<T>
gc_uptr(T *p)
{
	return user_ptr<T>(reinterpret_cast<uintptr_t>(p));
}

// The mount path copies a whole page of options.
inline char gc_options[4096];
inline u8 gc_chunk[4096];

// Mounted at /g of the task's own root: a mount point there is in the caller's namespace,
// as mount requires.
struct gc_flash {
	ram_flash flash;
	bool added = false;
	u64 bytes_programmed = 0;
	int block_erases[GC_FIXTURE_MAX_BLOCKS] = {};

	explicit gc_flash(u32 blocks)
	{
		u32 size = blocks * HOST_IMAGE_BLOCK;
		if (blocks > GC_FIXTURE_MAX_BLOCKS ||
		    !flash.init("ktest-jffs2-gc", size, HOST_IMAGE_BLOCK))
			return;
		memset(flash.data, 0xff, size);
		flash.mtd.ops.write = counting_write;
		flash.mtd.ops.erase = counting_erase;
		added = mtd_device_add(&flash.mtd) == 0 && !sys_mkdir(uname("/g"), 0755);
	}
	~gc_flash()
	{
		(void)unmount();
		(void)sys_rmdir(uname("/g"));
		if (added)
			(void)mtd_device_remove(&flash.mtd);
	}
	gc_flash(const gc_flash &) = delete;
	gc_flash &operator=(const gc_flash &) = delete;

	static gc_flash *
	of(mtd_device *mtd)
	{
		return container_of(ram_flash::of(mtd), gc_flash, flash);
	}

	static int
	counting_write(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
	{
		of(mtd)->bytes_programmed += len;
		return ram_flash::write(mtd, to, len, retlen, buf);
	}

	static int
	counting_erase(mtd_device *mtd, erase_info *instr)
	{
		of(mtd)->block_erases[u32(instr->addr) / HOST_IMAGE_BLOCK]++;
		return ram_flash::erase(mtd, instr);
	}

	int
	mount(u32 flags = 0, const char *options = "compr=none")
	{
		strlcpy(gc_options, options, sizeof gc_options);
		return mount_request("mtd:ktest-jffs2-gc", uname("/g"), "jffs2", flags, gc_options);
	}

	int remount(u32 flags) { return mount(MOUNT_REMOUNT | flags); }

	long unmount() { return jffs2_test_umount("/g", &flash.mtd); }

	static jffs2_mount_state *
	state()
	{
		dentry *d = namei_fixture::at("/g");
		return IS_ERR(d) ? nullptr : jffs2_mount_of(d->sb);
	}
};

inline void
gc_pattern_fill(u8 *buf, u32 len, u32 seed)
{
	for (u32 i = 0; i < len; i++)
		buf[i] = u8((i + seed) * 2654435761u >> 24);
}

// Writes len bytes at offset, byte i of the file being the pattern of seed at i, a page
// at a time: true when every page went in whole.
inline bool
gc_file_fill(const char *name, u32 offset, u32 len, u32 seed)
{
	long fd = sys_open(uname(name), O_WRONLY | O_CREAT, 0644);
	if (fd < 0)
		return false;
	bool whole = true;
	for (u32 done = 0; done < len && whole;) {
		u32 piece = len - done < sizeof gc_chunk ? len - done : u32(sizeof gc_chunk);
		gc_pattern_fill(gc_chunk, piece, seed + offset + done);
		whole = sys_pwrite64(unsigned(fd), gc_uptr(reinterpret_cast<const char *>(gc_chunk)),
				     piece, 0, offset + done, 0) == long(piece);
		done += piece;
	}
	(void)sys_close(unsigned(fd));
	return whole;
}

// Removes the file and releases what this task closed, so that its nodes go at once: 0 or
// the unlink's error.
inline long
gc_file_remove(const char *name)
{
	long ret = sys_unlink(uname(name));
	fput_deferred_flush();
	return ret;
}

} // namespace kernel
