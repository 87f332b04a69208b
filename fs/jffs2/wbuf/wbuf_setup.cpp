// The flash set-up by device type at mount: which flash gets a write buffer of what page
// size, and where its cleanmarker lives. The board's bit-programmable NOR gets none.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

#include "../jffs2_internal.h"
#include "wbuf.h"

namespace kernel {

namespace {

constexpr u8 MTD_DATAFLASH = 6;
constexpr u8 MTD_UBIVOLUME = 7;
// Out-of-band bytes are read for this many pages when checking a block is empty.
constexpr u32 NR_OOB_SCAN_PAGES = 4;
// DataFlash blocks are grouped until a sector holds at least this much.
constexpr u32 DATAFLASH_MIN_SECTOR = 8192;

int
wbuf_alloc(jffs2_mount_state *c, u32 pagesize)
{
	INIT_DELAYED_WORK(&c->wbuf_dwork, jffs2_wbuf_delayed_flush);
	c->wbuf_pagesize = pagesize;
	c->wbuf_ofs = ~0u;
	c->wbuf_len = 0;
	c->wbuf = static_cast<u8 *>(kmalloc(pagesize, GFP_KERNEL));
	if (!c->wbuf) {
		c->wbuf_pagesize = 0;
		return -ENOMEM;
	}
	memset(c->wbuf, 0xff, pagesize);
	return 0;
}

int
nand_setup(jffs2_mount_state *c)
{
	mtd_device *mtd = c->mtd;
	if (!mtd->oobsize)
		return 0;
	// The cleanmarker is out of band: none in the block.
	c->cleanmarker_size = 0;
	if (!mtd->ecc_layout || !mtd->oob_usable) {
		printk(KERN_ERR "jffs2: inconsistent device description\n");
		return -EINVAL;
	}
	c->oobavail = mtd->oob_usable;
	int ret = wbuf_alloc(c, mtd->writesize);
	if (ret)
		return ret;
	c->oobbuf = static_cast<u8 *>(kmalloc(NR_OOB_SCAN_PAGES * c->oobavail, GFP_KERNEL));
	if (c->oobbuf)
		return 0;
	kfree(c->wbuf);
	c->wbuf = nullptr;
	c->wbuf_pagesize = 0;
	return -ENOMEM;
}

int
dataflash_setup(jffs2_mount_state *c)
{
	mtd_device *mtd = c->mtd;
	c->cleanmarker_size = 0;
	// A sector of eight or more device blocks keeps the node refs per sector reasonable.
	c->sector_size = 8 * mtd->erasesize;
	while (c->sector_size < DATAFLASH_MIN_SECTOR)
		c->sector_size *= 2;
	c->flash_size = u32(mtd->size);
	if (c->flash_size % c->sector_size) {
		c->flash_size -= c->flash_size % c->sector_size;
		printk(KERN_WARNING "jffs2: flash size adjusted to %dKiB\n",
		       int(c->flash_size / 1024));
	}
	int ret = wbuf_alloc(c, mtd->erasesize);
	if (ret)
		return ret;
	printk(KERN_INFO "jffs2: write-buffering enabled buffer (%d) erasesize (%d)\n",
	       int(c->wbuf_pagesize), int(c->sector_size));
	return 0;
}

int
nor_wbuf_setup(jffs2_mount_state *c)
{
	// The cleanmarker fills whole program units.
	u32 writesize = c->mtd->writesize;
	c->cleanmarker_size = writesize > 16 ? writesize : 16;
	return wbuf_alloc(c, writesize);
}

int
ubivol_setup(jffs2_mount_state *c)
{
	c->cleanmarker_size = 0;
	if (c->mtd->writesize == 1)
		return 0;
	int ret = wbuf_alloc(c, c->mtd->writesize);
	if (ret)
		return ret;
	printk(KERN_INFO "jffs2: write-buffering enabled buffer (%d) erasesize (%d)\n",
	       int(c->wbuf_pagesize), int(c->sector_size));
	return 0;
}

} // namespace

int
jffs2_flash_setup(jffs2_mount_state *c)
{
	c->cleanmarker_size = JFFS2_NOR_CLEANMARKER_SIZE;
	switch (c->mtd->type) {
	case MTD_NANDFLASH:
		return nand_setup(c);
	case MTD_DATAFLASH:
		return dataflash_setup(c);
	case MTD_NORFLASH:
		return c->mtd->flags & MTD_BIT_WRITEABLE ? 0 : nor_wbuf_setup(c);
	case MTD_UBIVOLUME:
		return ubivol_setup(c);
	default:
		return 0;
	}
}

} // namespace kernel
