// Where the root image lies in the board's flash, and the boot loader's header that must
// agree with it. The kernel partition "vemlo" holds the boot loader's legacy image header,
// the kernel and then the squashfs image; the boot loader checks the header's data size and
// CRC, so the header has to cover exactly the bytes from its end to the image's start. When
// a new kernel changed that distance, the header is rewritten here at boot, in place, in
// the first erase block of "vemlo".
//
// Runs in the start-up thread before user space; it calls the device's slots directly.
#include <stddef.h>

#include <kernel/errno.h>
#include <kernel/fstypes/squashfs_fs.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_partitions.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/wait.h>
#include <lib/compiler.h>
#include <lib/digest/crc32.h>
#include <lib/string.h>

#include "nor_map.h"

namespace kernel {

namespace {

constexpr u32 IMAGE_MAGIC = 0x27051956;
// The search steps by at least this much, whatever the chip's erase block.
constexpr s32 MIN_SEARCH_STEP = 0x10000;

// The boot loader's legacy image header; every multi-byte field is big-endian.
struct image_header {
	u32 magic;
	u32 header_crc;	// over the 64 bytes with this field 0
	u32 time;
	u32 data_size;	// bytes after the header
	u32 load;
	u32 entry;
	u32 data_crc;
	u8 os;
	u8 arch;
	u8 type;
	u8 comp;
	u8 name[32];
};

static_assert(sizeof(image_header) == 64);
static_assert(offsetof(image_header, data_size) == 12 && offsetof(image_header, data_crc) == 24);
static_assert(offsetof(image_header, name) == 32);

u32
be32(u32 stored)
{
	return __builtin_bswap32(stored);
}

u32
le32_at(const u8 *p)
{
	return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

// The CRC-32 of IEEE 802.3: all-ones seed and final inversion.
__init u32
ieee_crc32(const void *data, size_t len)
{
	return ~crc32_le(~u32(0), data, len);
}

__init bool
read_exact(mtd_device *mtd, u64 ofs, size_t len, u8 *buf)
{
	size_t done = 0;
	const int err = mtd->ops.read(mtd, s64(ofs), len, &done, buf);
	return (err >= 0 || err == -EUCLEAN) && done == len;
}

// The first step from start holding the squashfs magic, with bytes_used's low word.
bool
find_squashfs(mtd_device *mtd, u32 start, u32 flash_size, u32 *at, u32 *bytes_used)
{
	const s32 step = s32(mtd->erasesize) < MIN_SEARCH_STEP ? MIN_SEARCH_STEP
							       : s32(mtd->erasesize);
	u8 head[SQUASHFS_HEAD_BYTES];
	memset(head, 0xe5, sizeof head);
	for (u64 ofs = start; ofs < flash_size; ofs += u32(step)) {
		if (!read_exact(mtd, ofs, sizeof head, head))
			continue;
		if (le32_at(head) == SQUASHFS_MAGIC) {
			*at = u32(ofs);
			*bytes_used = le32_at(head + offsetof(squashfs_super_block, bytes_used));
			return true;
		}
	}
	return false;
}

struct erase_wait {
	wait_queue_head wq;
	bool done;
};

void
erase_finished(erase_info *instr)
{
	auto *w = reinterpret_cast<erase_wait *>(instr->private_data);
	w->done = true;
	wake_up(&w->wq);
}

// Builds the new header in place: data size and CRC, then the header CRC.
void
header_refresh(image_header *h, u32 new_size, const u8 *data)
{
	printk(KERN_NOTICE "Updating U-boot image:\n");
	printk(KERN_NOTICE "  old: [size: %8d crc32: 0x%08x]\n", be32(h->data_size),
	       be32(h->data_crc));
	const u32 crc = ieee_crc32(data, new_size);
	h->data_size = be32(new_size);
	h->data_crc = be32(crc);
	printk(KERN_NOTICE "  new: [size: %8d crc32: 0x%08x]\n", new_size, crc);
	h->header_crc = 0;
	h->header_crc = be32(ieee_crc32(h, sizeof *h));
}

// Rewrites the first erase block of the kernel partition with the new header over its
// start. Nothing is written unless the whole block was read back and erased.
int
header_write(mtd_device *mtd, u32 kernel_ofs, const image_header *h)
{
	const u32 block = mtd->erasesize;
	u8 *buf = block >= sizeof *h ? static_cast<u8 *>(kmalloc(block, GFP_KERNEL)) : nullptr;
	if (!buf)
		return -ENOMEM;
	if (!read_exact(mtd, kernel_ofs, block, buf)) {
		printk("Error copying first eraseblock\n");
		kfree(buf);
		return -EIO;
	}
	memcpy(buf, h, sizeof *h);
	if (mtd->ops.unlock)
		(void)mtd->ops.unlock(mtd, kernel_ofs, block);
	const int err = nor_erase_write(mtd, kernel_ofs, s32(block), buf);
	if (mtd->ops.sync)
		mtd->ops.sync(mtd);
	kfree(buf);
	return err;
}

} // namespace

__init int
nor_erase_write(mtd_device *mtd, u32 offset, s32 length, const u8 *buf)
{
	erase_wait w = {};
	init_waitqueue_head(&w.wq);
	erase_info instr = {};
	instr.mtd = mtd;
	instr.addr = offset;
	instr.len = u64(s64(length));
	instr.callback = erase_finished;
	instr.private_data = reinterpret_cast<uintptr_t>(&w);
	int err = mtd->ops.erase(mtd, &instr);
	if (!err) {
		// Uninterruptible: the request lives on this stack until its callback has run.
		wait_event(&w.wq, [&w] { return w.done; });
		if (instr.state != MTD_ERASE_DONE)
			err = -EIO;
	}
	if (err) {
		printk(KERN_WARNING "erase of region [0x%lx, 0x%x] on \"%s\" failed\n",
		       static_cast<unsigned long>(offset), u32(length), mtd->name);
		return err;
	}
	size_t done = 0;
	err = mtd->ops.write(mtd, offset, size_t(length), &done, buf);
	if (err)
		return err;
	return done == size_t(length) ? 0 : -EIO;
}

__init int
nor_layout_apply(mtd_device *mtd, u32 flash_size, mtd_partition_entry *rows, const u8 *window)
{
	mtd_partition_entry &kernel = rows[NOR_ROW_KERNEL];
	mtd_partition_entry &rootfs = rows[NOR_ROW_ROOTFS];
	const u32 kernel_ofs = u32(kernel.offset);
	u32 at = 0;
	u32 bytes_used = 0;
	if (!find_squashfs(mtd, kernel_ofs, flash_size, &at, &bytes_used)) {
		printk(KERN_NOTICE "%s: Couldn't find root filesystem\n", mtd->name);
		return NOR_ROWS;
	}
	printk(KERN_INFO "%s: Filesystem type: squashfs, size=%dkB\n", mtd->name,
	       int(bytes_used / 1024));
	rootfs.offset = at;
	rootfs.size = u64(flash_size) - at;
	kernel.size = u64(flash_size) - kernel.offset;

	image_header h;
	if (!read_exact(mtd, kernel_ofs, sizeof h, reinterpret_cast<u8 *>(&h)) ||
	    be32(h.magic) != IMAGE_MAGIC)
		return NOR_ROWS;
	// The image lies at least one search step past the header's start.
	const u32 new_size = at - kernel_ofs - u32(sizeof h);
	if (be32(h.data_size) == new_size)
		return NOR_ROWS;
	header_refresh(&h, new_size, window + kernel_ofs + sizeof h);
	const int err = header_write(mtd, kernel_ofs, &h);
	if (err)
		printk(KERN_ERR "Updating U-boot image failed: %d\n", err);
	else
		printk(KERN_NOTICE "Done\n");
	// The partitions are registered whatever became of the header.
	return NOR_ROWS;
}

} // namespace kernel
