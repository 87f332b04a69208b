// The "squashfs-split" parser: measures the squashfs image at the start of the root
// partition by its super block and describes "rootfs_data", the writable partition from
// the first master erase block behind the image to the end of the root partition. Also
// the helpers that recognise root image signatures.
#include <kernel/errno.h>
#include <kernel/fstypes/squashfs_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_partitions.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/string.h>

#include "mtd_part.h"

namespace kernel {

namespace {

constexpr u32 JFFS2_SIGNATURE = 0x19852003;
constexpr u32 UBI_SIGNATURE = 0x23494255;	// "UBI#"

u32
le32_at(const u8 *p)
{
	return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

int
squashfs_split_parse(mtd_device *mtd, mtd_partition_entry **rows, void *)
{
	u32 len = 0;
	const int err = mtd_get_squashfs_len(mtd, 0, &len);
	if (err)
		return err;
	const mtd_device *master = mtdpart_get_master(mtd);
	const u64 o = mtdpart_get_offset(mtd);
	const u64 start = mtd_round_up(o + len, master->erasesize) - o;
	// An image that leaves no whole erase block behind it leaves no room for the data
	// partition; a row of size 0 would mean "to the end of the master".
	const u64 size = start < mtd->size ? mtd_round_down(mtd->size - start, mtd->erasesize) : 0;
	if (!size) {
		printk(KERN_ALERT "mtdsplit: no room for \"%s\" partition in \"%s\"\n",
		       "rootfs_data", mtd->name);
		return -ENOSPC;
	}
	auto *row = static_cast<mtd_partition_entry *>(
		kzalloc(sizeof(mtd_partition_entry), GFP_KERNEL));
	if (!row) {
		printk(KERN_ALERT "mtdsplit_squashfs: unable to allocate memory for \"%s\" partition\n",
		       "rootfs_data");
		return -ENOMEM;
	}
	row->name = "rootfs_data";
	row->offset = start;
	row->size = size;
	*rows = row;
	return 1;
}

mtd_parser squashfs_split_parser = {
	.list = {},
	.owner = nullptr,
	.name = "squashfs-split",
	.parse = squashfs_split_parse,
	.type = MTD_PARSER_ROOTFS,
};

__init int
mtdsplit_squashfs_init()
{
	register_mtd_parser(&squashfs_split_parser);
	return 0;
}
subsys_initcall(mtdsplit_squashfs_init);

} // namespace

int
mtd_get_squashfs_len(mtd_device *mtd, u32 offset, u32 *len)
{
	u8 head[SQUASHFS_HEAD_BYTES];
	size_t done = 0;
	const int err = mtd_read(mtd, offset, sizeof head, &done, head);
	if ((err && err != -EUCLEAN) || done != sizeof head) {
		printk(KERN_ALERT "mtdsplit: error occured while reading from \"%s\"\n", mtd->name);
		return -EIO;
	}
	if (le32_at(head) != SQUASHFS_MAGIC) {
		printk(KERN_ALERT "mtdsplit: no squashfs found in \"%s\"\n", mtd->name);
		return -EINVAL;
	}
	const u32 used = le32_at(head + offsetof(squashfs_super_block, bytes_used));
	if (!used) {
		printk(KERN_ALERT "mtdsplit: squashfs is empty in \"%s\"\n", mtd->name);
		return -ENODEV;
	}
	// Summed in 64 bits: a 32-bit sum could wrap past the check.
	if (u64(offset) + used > mtd->size) {
		printk(KERN_ALERT "mtdsplit: squashfs has invalid size in \"%s\"\n", mtd->name);
		return -EINVAL;
	}
	*len = used;
	return 0;
}

int
mtd_check_rootfs_magic(mtd_device *mtd, u64 offset, u32 *type)
{
	u8 word[4];
	size_t done = 0;
	const int err = mtd_read(mtd, s64(offset), sizeof word, &done, word);
	if (err)
		return err;
	if (done != sizeof word)
		return -EIO;
	u32 found;
	switch (le32_at(word)) {
	case SQUASHFS_MAGIC:
		found = MTDSPLIT_PART_TYPE_SQUASHFS;
		break;
	case JFFS2_SIGNATURE:
		found = MTDSPLIT_PART_TYPE_JFFS2;
		break;
	case UBI_SIGNATURE:
		found = MTDSPLIT_PART_TYPE_UBI;
		break;
	default:
		return -EINVAL;
	}
	if (type)
		*type = found;
	return 0;
}

int
mtd_find_rootfs_from(mtd_device *mtd, u64 start, u64 limit, u64 *offset, u32 *type)
{
	for (u64 at = start; at < limit; at = mtd_round_down(at, mtd->erasesize) + mtd->erasesize) {
		if (!mtd_check_rootfs_magic(mtd, at, type)) {
			*offset = at;
			return 0;
		}
		if (!mtd->erasesize)
			break;
	}
	return -ENODEV;
}

} // namespace kernel
