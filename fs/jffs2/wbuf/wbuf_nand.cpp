// NAND specifics: the cleanmarker lives in the out-of-band area of a block's first page
// (a page cannot be written twice, so no in-band marker could be overwritten by nodes), and
// a block that fails to erase twice is marked bad in the device.
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

#include "../jffs2_internal.h"
#include "wbuf.h"

namespace kernel {

namespace {

// Out-of-band bytes are read for this many pages when checking a block is empty.
constexpr u32 NR_OOB_SCAN_PAGES = 4;
constexpr int MAX_ERASE_FAILURES = 2;

constexpr jffs2_oob_cleanmarker oob_cleanmarker = {JFFS2_MAGIC_BITMASK,
						   JFFS2_NODETYPE_CLEANMARKER, 8};

u32
cleanmarker_len(const jffs2_mount_state *c)
{
	return c->oobavail < sizeof oob_cleanmarker ? c->oobavail : sizeof oob_cleanmarker;
}

// Reads len OOB bytes of the block's first pages into the OOB buffer.
int
oob_read(jffs2_mount_state *c, jffs2_block *jeb, u32 len)
{
	oob_request ops = {};
	ops.mode = OOB_MODE_AUTO;
	ops.ooblen = len;
	ops.oobbuf = c->oobbuf;
	int ret = mtd_read_oob(c->mtd, jeb->offset, &ops);
	if ((!ret || ret == -EUCLEAN) && ops.oobretlen == len)
		return 0;
	printk(KERN_ERR "jffs2: cannot read OOB for EB at %08x, requested %zd bytes, read %zd "
			"bytes, error %d\n",
	       jeb->offset, ssize_t(len), ssize_t(ops.oobretlen), ret);
	return !ret || ret == -EUCLEAN ? -EIO : ret;
}

} // namespace

int
jffs2_oob_empty_test(jffs2_mount_state *c, jffs2_block *jeb, int mode)
{
	u32 len = NR_OOB_SCAN_PAGES * c->oobavail;
	int ret = oob_read(c, jeb, len);
	if (ret)
		return ret;
	// With mode set the block is known to carry its cleanmarker.
	for (u32 i = mode ? cleanmarker_len(c) : 0; i < len; i++)
		if (c->oobbuf[i] != 0xff)
			return 1;
	return 0;
}

int
jffs2_oob_cleanmarker_test(jffs2_mount_state *c, jffs2_block *jeb)
{
	int ret = oob_read(c, jeb, cleanmarker_len(c));
	if (ret)
		return ret;
	return memcmp(c->oobbuf, &oob_cleanmarker, cleanmarker_len(c)) ? 1 : 0;
}

int
jffs2_oob_cleanmarker_write(jffs2_mount_state *c, jffs2_block *jeb)
{
	jffs2_oob_cleanmarker marker = oob_cleanmarker;
	oob_request ops = {};
	ops.mode = OOB_MODE_AUTO;
	ops.ooblen = cleanmarker_len(c);
	ops.oobbuf = reinterpret_cast<u8 *>(&marker);
	int ret = mtd_write_oob(c->mtd, jeb->offset, &ops);
	if (!ret && ops.oobretlen == ops.ooblen)
		return 0;
	printk(KERN_ERR "jffs2: cannot write OOB for EB at %08x, requested %zd bytes, read %zd "
			"bytes, error %d\n",
	       jeb->offset, ssize_t(ops.ooblen), ssize_t(ops.oobretlen), ret);
	return ret ? ret : -EIO;
}

int
jffs2_bad_block_count(jffs2_mount_state *c, jffs2_block *jeb, u32 bad_offset)
{
	if (++jeb->bad_count < MAX_ERASE_FAILURES)
		return 0;
	printk(KERN_WARNING "jffs2: marking eraseblock at %08x as bad\n", bad_offset);
	int ret = mtd_block_markbad(c->mtd, bad_offset);
	return ret ? ret : 1;
}

int
jffs2_nand_scan_eraseblock(jffs2_mount_state *c, jffs2_block *jeb, u8 *buf, u32 buf_size,
			   jffs2_summary *s)
{
	if (mtd_block_isbad(c->mtd, jeb->offset) > 0)
		return BLK_STATE_BADBLOCK;
	int marker = jffs2_oob_cleanmarker_test(c, jeb);
	if (marker < 0)
		return marker;
	int state = jffs2_scan_eraseblock(c, jeb, buf, buf_size, s);
	// Nothing in band: an erased block, free only when its OOB says it was cleanmarked.
	if (state != BLK_STATE_CLEANMARKER || jeb->first_node || jeb->free_size != c->sector_size)
		return state;
	int dirty = jffs2_oob_empty_test(c, jeb, marker == 0);
	if (dirty < 0)
		return dirty;
	if (dirty)
		return BLK_STATE_ALLDIRTY;
	return marker == 0 ? BLK_STATE_CLEANMARKER : BLK_STATE_ALLFF;
}

} // namespace kernel
