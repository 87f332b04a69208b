// The medium scan: each erase block in order is scanned and filed by what it holds; the
// partly written block with the most room left becomes nextblock.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>

#include "../debug.h"
#include "../jffs2_internal.h"
#include "../wbuf/wbuf.h"
#include "summary.h"

namespace kernel {

namespace {

constexpr u32 SCAN_BUFFER_SIZE = 4096;
// Less room than this is not worth making a block nextblock.
constexpr u32 NEXTBLOCK_MIN_FREE = 136;

struct medium_scan {
	u32 empty_blocks;
	u32 bad_blocks;
};

int
file_dirty_block(jffs2_mount_state *c, jffs2_block *jeb)
{
	int ret = jffs2_node_refs_reserve(c, jeb, 1);
	if (ret)
		return ret;
	// The rest of the block cannot be written in order after what is there.
	jffs2_dirty_space_add(c, jeb, jeb->free_size);
	jffs2_wasted_to_dirty(c, jeb);
	list_add(&jeb->list,
		 jeb->dirty_size < c->sector_size / 2 ? &c->dirty_list : &c->very_dirty_list);
	return 0;
}

void
queue_erase(jffs2_mount_state *c, jffs2_block *jeb)
{
	list_add(&jeb->list, &c->erase_pending_list);
	c->nr_erasing_blocks++;
}

int
file_part_dirty_block(jffs2_mount_state *c, jffs2_block *jeb, jffs2_summary *s)
{
	u32 min_free = c->wbuf_pagesize > NEXTBLOCK_MIN_FREE ? c->wbuf_pagesize
							     : NEXTBLOCK_MIN_FREE;
	if (jeb->free_size <= min_free ||
	    (c->nextblock && c->nextblock->free_size >= jeb->free_size))
		return file_dirty_block(c, jeb);
	if (c->nextblock) {
		int ret = file_dirty_block(c, c->nextblock);
		if (ret)
			return ret;
	}
	jffs2_sum_move_collected(c, s);
	c->nextblock = jeb;
	return 0;
}

int
file_block(jffs2_mount_state *c, jffs2_block *jeb, int state, jffs2_summary *s,
	   medium_scan *m)
{
	switch (state) {
	case BLK_STATE_ALLFF:
		m->empty_blocks++;
		queue_erase(c, jeb);
		return 0;
	case BLK_STATE_CLEANMARKER:
		if (jeb->dirty_size) {
			queue_erase(c, jeb);
		} else {
			list_add(&jeb->list, &c->free_list);
			c->nr_free_blocks++;
		}
		return 0;
	case BLK_STATE_CLEAN:
		list_add(&jeb->list, &c->clean_list);
		return 0;
	case BLK_STATE_PARTDIRTY:
		return file_part_dirty_block(c, jeb, s);
	case BLK_STATE_ALLDIRTY:
		queue_erase(c, jeb);
		return 0;
	case BLK_STATE_BADBLOCK:
		list_add(&jeb->list, &c->bad_list);
		c->bad_size += c->sector_size;
		c->free_size -= c->sector_size;
		m->bad_blocks++;
		return 0;
	default:
		printk(KERN_WARNING "%s(): unknown block state\n", "jffs2_scan_medium");
		jffs2_bug();
	}
}

int
scan_one_block(jffs2_mount_state *c, jffs2_block *jeb, u8 *flashbuf, u32 buf_size,
	       jffs2_summary *s)
{
	if (!(c->flags & JFFS2_SB_FLAG_EOFS_MARKER)) {
		u8 *buf = buf_size ? flashbuf : flashbuf + jeb->offset;
		if (jffs2_cleanmarker_oob(c))
			return jffs2_nand_scan_eraseblock(c, jeb, buf, buf_size, s);
		return jffs2_scan_eraseblock(c, jeb, buf, buf_size, s);
	}
	// Behind the end marker nothing is read: the blocks are erased at the build.
	return mtd_block_isbad(c->mtd, jeb->offset) > 0 ? BLK_STATE_BADBLOCK : BLK_STATE_ALLFF;
}

// The erase behind an end marker takes the marker's own block last: until then every
// mount finds the marker intact and starts the erase again, so a power cut anywhere in it
// leaves a partition that the next mount still formats. Once the marker is gone every
// other block holds its cleanmarker, so the mount that finds the marker's block erased or
// half written also knows the medium for this file system.
void
erase_marked_block_last(jffs2_mount_state *c, jffs2_block *marked)
{
	list_move_tail(&marked->list, &c->erase_pending_list);
}

// nextblock's writes continue where the scan ended; with a write buffer on a page start.
int
settle_nextblock(jffs2_mount_state *c)
{
	jffs2_block *jeb = c->nextblock;
	if (!jeb)
		return 0;
	jeb->wasted_size += jeb->dirty_size;
	c->wasted_size += jeb->dirty_size;
	c->dirty_size -= jeb->dirty_size;
	jeb->dirty_size = 0;
	if (!c->wbuf_pagesize || !(jeb->free_size % c->wbuf_pagesize))
		return 0;
	int ret = jffs2_node_refs_reserve(c, jeb, 1);
	if (ret)
		return ret;
	return jffs2_dirty_space_add(c, jeb, jeb->free_size % c->wbuf_pagesize);
}

// Erasing is refused when nothing on the medium looks like this file system.
int
start_erasing(jffs2_mount_state *c, const medium_scan *m)
{
	if (!c->nr_erasing_blocks)
		return 0;
	if (!c->used_size && !c->unchecked_size &&
	    (m->empty_blocks + m->bad_blocks + c->nr_free_blocks != c->nr_blocks ||
	     m->bad_blocks == c->nr_blocks)) {
		printk(KERN_NOTICE "Cowardly refusing to erase blocks on filesystem with no valid "
				   "JFFS2 nodes\n");
		printk(KERN_NOTICE "empty_blocks %d, bad_blocks %d, c->nr_blocks %d\n",
		       int(m->empty_blocks), int(m->bad_blocks), int(c->nr_blocks));
		return -EIO;
	}
	spin_lock(&c->erase_completion_lock);
	jffs2_gc_trigger(c);
	spin_unlock(&c->erase_completion_lock);
	return 0;
}

} // namespace

int
jffs2_scan_medium(jffs2_mount_state *c)
{
	u8 *flashbuf = nullptr;
	u32 buf_size = 0;
	size_t pointlen = 0;
	void *virt = nullptr;
	bool pointed = !mtd_point(c->mtd, 0, c->mtd->size, &pointlen, &virt, nullptr);
	if (pointed && pointlen < c->mtd->size) {
		(void)mtd_unpoint(c->mtd, 0, pointlen);
		pointed = false;
	}
	if (pointed) {
		flashbuf = static_cast<u8 *>(virt);
	} else {
		size_t size = c->mtd->type == MTD_NANDFLASH ? c->sector_size : SCAN_BUFFER_SIZE;
		flashbuf = static_cast<u8 *>(mtd_kmalloc_up_to(c->mtd, &size));
		if (!flashbuf)
			return -ENOMEM;
		buf_size = u32(size);
	}
	int ret = 0;
	auto *s = static_cast<jffs2_summary *>(kzalloc(sizeof(jffs2_summary), GFP_KERNEL));
	if (!s) {
		JFFS2_WARNING("Can't allocate memory for summary\n");
		ret = -ENOMEM;
	}
	medium_scan m = {};
	jffs2_block *marked = nullptr;
	for (u32 i = 0; s && i < c->nr_blocks; i++) {
		jffs2_block *jeb = &c->blocks[i];
		_cond_resched();
		jffs2_sum_reset_collected(s);
		const bool marker_seen = c->flags & JFFS2_SB_FLAG_EOFS_MARKER;
		ret = scan_one_block(c, jeb, flashbuf, buf_size, s);
		if (ret < 0)
			break;
		if (!marker_seen && (c->flags & JFFS2_SB_FLAG_EOFS_MARKER))
			marked = jeb;
		ret = file_block(c, jeb, ret, s, &m);
		if (ret)
			break;
	}
	if (!ret && marked)
		erase_marked_block_last(c, marked);
	if (!ret)
		ret = settle_nextblock(c);
	if (!ret)
		ret = start_erasing(c, &m);
	if (s) {
		jffs2_sum_reset_collected(s);
		kfree(s);
	}
	if (pointed)
		(void)mtd_unpoint(c->mtd, 0, c->mtd->size);
	else
		kfree(flashbuf);
	return ret;
}

} // namespace kernel
