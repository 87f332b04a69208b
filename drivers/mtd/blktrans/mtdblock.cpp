// mtdblock: every MTD device as a block device of 512-byte sectors, major 31, minor = the MTD
// index (mtdblock0, mtdblock1, ...). Reads go to the flash; writes go through the one
// erase-block cache of mtdblock_cache.cpp, written back on flush and on release.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>
#include <lib/compiler.h>

#include "mtdblock.h"

namespace kernel {

namespace {

int
mtdblock_readsect(mtd_blktrans_dev *dev, unsigned long block, u8 *buf)
{
	return mtdblock_cached_read(mtdblock_of(dev), u32(block << 9), buf);
}

int
mtdblock_writesect(mtd_blktrans_dev *dev, unsigned long block, const u8 *buf)
{
	return mtdblock_cached_write(mtdblock_of(dev), u32(block << 9), buf);
}

void
mtdblock_add_mtd(mtd_blktrans *layer, mtd_device *mtd)
{
	auto *mtdblk = static_cast<mtdblock_device *>(kzalloc(sizeof(mtdblock_device),
							       GFP_KERNEL));
	if (!mtdblk)
		return;
	mtd_blktrans_dev *dev = &mtdblk->mbd;
	dev->mtd = mtd;
	dev->dev_number = mtd->index;
	dev->size_blocks = u32(mtd->size >> 9);
	dev->trans = layer;
	if (!(mtd->flags & MTD_WRITEABLE))
		dev->read_only = 1;
	if (add_mtd_blktrans_dev(dev))
		kfree(mtdblk);
}

void
mtdblock_remove_dev(mtd_blktrans_dev *dev)
{
	(void)del_mtd_blktrans_dev(dev);
}

mtd_blktrans mtdblock_layer = {
	.name = "mtdblock",
	.major = int(MTD_BLOCK_MAJOR),
	.partition_bits = 0,
	.block_bytes = 512,
	.read_sector = mtdblock_readsect,
	.write_sector = mtdblock_writesect,
	.flush = mtdblock_flush,
	.open = mtdblock_open,
	.release = mtdblock_release,
	.add_device = mtdblock_add_mtd,
	.remove_device = mtdblock_remove_dev,
};

__init int
init_mtdblock()
{
	return register_mtd_blktrans(&mtdblock_layer);
}

device_initcall(init_mtdblock);

} // namespace

} // namespace kernel
