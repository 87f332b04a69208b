// The device-block cache: buffers of a block device found by (device, block, size) through
// a 16-entry most-recently-used array in front of the device's page cache, created when
// missing by growing the page that holds the block, and read synchronously on request.
//
// The lookup array belongs to the one processor and is used only from process context with
// interrupts enabled; each slot holds a reference on its buffer.
#include <kernel/block/bio.h>
#include <kernel/block/block_device.h>
#include <kernel/block/buffer_head.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

#include "buffer_internal.h"

namespace kernel {

using namespace buffer_internal;

namespace {

constexpr int BH_LRU_SIZE = 16;
buffer_head *bh_lru[BH_LRU_SIZE];

void
check_irqs_on()
{
	buffer_assert(!irqs_disabled(), "buffer lookup cache with interrupts off");
}

address_space *
bdev_mapping(bdev *bd)
{
	return bd->inode->mapping;
}

buffer_head *
lru_lookup(bdev *bd, u64 block, unsigned size)
{
	check_irqs_on();
	for (int i = 0; i < BH_LRU_SIZE; i++) {
		buffer_head *bh = bh_lru[i];
		if (bh && bh->bdev == bd && bh->blocknr == block && bh->size == size) {
			memmove(&bh_lru[1], &bh_lru[0], sizeof(bh_lru[0]) * size_t(i));
			bh_lru[0] = bh;
			get_bh(bh);
			return bh;
		}
	}
	return nullptr;
}

// B goes to the front with a reference of the cache's own; the entry pushed off the end
// (at most one) loses the cache's reference.
void
lru_install(buffer_head *bh)
{
	check_irqs_on();
	if (bh_lru[0] == bh)
		return;
	buffer_head *fresh[BH_LRU_SIZE] = {};
	buffer_head *evictee = nullptr;
	get_bh(bh);
	fresh[0] = bh;
	int out = 1;
	for (int in = 0; in < BH_LRU_SIZE; in++) {
		buffer_head *old = bh_lru[in];
		if (!old)
			continue;
		if (old == bh)
			__brelse(old);
		else if (out < BH_LRU_SIZE)
			fresh[out++] = old;
		else
			evictee = old;
	}
	memcpy(bh_lru, fresh, sizeof(bh_lru));
	if (evictee)
		__brelse(evictee);
}

// The device inode's block size in bits: the unit of page index arithmetic.
unsigned
bdev_blkbits(bdev *bd)
{
	return bd->inode->blkbits;
}

// The block's page follows from the size asked for, not from the device's current block
// size, and only a buffer of that size answers: a lookup of another size must neither miss
// the buffer it has just made (and spin) nor return a buffer of the wrong size.
buffer_head *
find_get_block_slow(bdev *bd, u64 block, unsigned size)
{
	address_space *mapping = bdev_mapping(bd);
	const unsigned size_bits = unsigned(__builtin_ctz(size));
	const auto index = static_cast<unsigned long>(block >> (PAGE_CACHE_SHIFT - size_bits));
	page *pg = pagecache_get_page(mapping, index, PCG_ACCESSED, 0);
	if (!pg)
		return nullptr;
	buffer_head *found = nullptr;
	{
		spin_guard guard(&private_lock);
		if (page_has_buffers(pg)) {
			buffer_head *head = page_buffers(pg);
			buffer_head *bh = head;
			bool all_mapped = true;
			do {
				if (!buffer_mapped(bh)) {
					all_mapped = false;
				} else if (bh->blocknr == block && bh->size == size) {
					get_bh(bh);
					found = bh;
					break;
				}
				bh = bh->this_page;
			} while (bh != head);
			// A fully mapped page that lacks the block means the cache is inconsistent.
			if (!found && all_mapped && head->size == size) {
				char name[BDEVNAME_SIZE];
				printk("__find_get_block_slow() failed. block=%llu, b_blocknr=%llu\n",
				       (unsigned long long)block, (unsigned long long)head->blocknr);
				printk("b_state=0x%08lx, b_size=%zu\n", (unsigned long)head->state,
				       size_t(head->size));
				printk("device %s blocksize: %d\n", bdevname(bd, name),
				       1 << bdev_blkbits(bd));
			}
		}
	}
	put_page(pg);
	return found;
}

// Gives the page's unmapped buffers their device blocks, mapping those below the device's
// end (the rest stay unmapped). 1 when block lies below the end, else -ENXIO.
int
init_page_buffers(page *pg, bdev *bd, u64 block, unsigned size, unsigned sizebits)
{
	buffer_head *head = page_buffers(pg);
	const int uptodate = page_flag_test(pg, PG_uptodate);
	const s64 bytes = bdev_size(bd);
	u64 end = ~0ull;
	if (bytes)
		end = u64(bytes) >> __builtin_ctz(size);
	u64 nr = u64(pg->index) << sizebits;
	buffer_head *bh = head;
	do {
		if (!buffer_mapped(bh)) {
			init_buffer(bh, nullptr, nullptr);
			bh->bdev = bd;
			bh->blocknr = nr;
			if (uptodate)
				set_buffer_uptodate(bh);
			if (nr < end)
				set_buffer_mapped(bh);
		}
		nr++;
		bh = bh->this_page;
	} while (bh != head);
	return block < end ? 1 : -ENXIO;
}

int
grow_dev_page(bdev *bd, u64 block, unsigned long index, unsigned size, unsigned sizebits,
	      gfp_t gfp)
{
	address_space *mapping = bdev_mapping(bd);
	const gfp_t gfp_mask = (mapping_gfp_mask(mapping) & ~__GFP_FS) | __GFP_NOFAIL | gfp;
	page *pg = find_or_create_page(mapping, index, gfp_mask);
	if (!pg)
		return 0;
	buffer_assert(page_flag_test(pg, PG_locked), "grown page not locked");
	int ret = 0;
	if (page_has_buffers(pg) && page_buffers(pg)->size == size) {
		ret = init_page_buffers(pg, bd, block, size, sizebits);
	} else if (!page_has_buffers(pg) || try_to_free_buffers(pg)) {
		buffer_head *head = alloc_page_buffers(pg, size, 0);
		if (head) {
			spin_guard guard(&private_lock);
			buffer_head *tail = head;
			while (tail->this_page)
				tail = tail->this_page;
			tail->this_page = head;
			attach_page_buffers(pg, head);
			ret = init_page_buffers(pg, bd, block, size, sizebits);
		}
	}
	unlock_page(pg);
	put_page(pg);
	return ret;
}

int
grow_buffers(bdev *bd, u64 block, unsigned size, gfp_t gfp)
{
	unsigned sizebits = 0;
	while ((size << sizebits) < PAGE_CACHE_SIZE)
		sizebits++;
	const u64 index = block >> sizebits;
	// Page indices are 32 bits wide.
	if (index >> 32) {
		char name[BDEVNAME_SIZE];
		printk(KERN_ERR "%s: requested out-of-range block %llu for device %s\n",
		       "grow_buffers", (unsigned long long)block, bdevname(bd, name));
		return -EIO;
	}
	return grow_dev_page(bd, block, static_cast<unsigned long>(index), size, sizebits, gfp);
}

} // namespace

buffer_head *
__find_get_block(bdev *bd, u64 block, unsigned size)
{
	buffer_head *bh = lru_lookup(bd, block, size);
	if (bh) {
		touch_buffer(bh);
		return bh;
	}
	bh = find_get_block_slow(bd, block, size);
	if (bh)
		lru_install(bh);
	return bh;
}

buffer_head *
__getblk_slow(bdev *bd, u64 block, unsigned size, gfp_t gfp)
{
	const unsigned logical = bdev_logical_block_size(bd);
	if ((size & (logical - 1)) || size < 512 || size > PAGE_SIZE) {
		printk(KERN_ERR "getblk(): invalid block size %d requested\n", int(size));
		printk(KERN_ERR "logical block size: %d\n", int(logical));
		dump_stack();
		return nullptr;
	}
	for (;;) {
		if (buffer_head *bh = __find_get_block(bd, block, size))
			return bh;
		const int ret = grow_buffers(bd, block, size, gfp);
		if (ret < 0)
			return nullptr;
		if (ret == 0) {
			// Buffers of another size on the page may be held only by the lookup
			// cache, which would otherwise keep them busy for ever.
			invalidate_bh_lrus();
			free_more_memory();
		}
	}
}

buffer_head *
__getblk_gfp(bdev *bd, u64 block, unsigned size, gfp_t gfp)
{
	buffer_head *bh = __find_get_block(bd, block, size);
	if (!bh)
		bh = __getblk_slow(bd, block, size, gfp);
	return bh;
}

buffer_head *
__bread_gfp(bdev *bd, u64 block, unsigned size, gfp_t gfp)
{
	buffer_head *bh = __getblk_gfp(bd, block, size, gfp);
	if (!bh || buffer_uptodate(bh))
		return bh;
	lock_buffer(bh);
	if (buffer_uptodate(bh)) {
		unlock_buffer(bh);
		return bh;
	}
	get_bh(bh);
	bh->end_io = end_buffer_read_sync;
	(void)submit_bh(READ, bh);
	wait_on_buffer(bh);
	if (buffer_uptodate(bh))
		return bh;
	brelse(bh);
	return nullptr;
}

void
__breadahead(bdev *bd, u64 block, unsigned size)
{
	buffer_head *bh = __getblk_gfp(bd, block, size, __GFP_MOVABLE);
	if (!bh)
		return;
	buffer_head *one[] = {bh};
	ll_rw_block(int(READ | CMD_RAHEAD), 1, one);
	brelse(bh);
}

void
unmap_underlying_metadata(bdev *bd, u64 block)
{
	buffer_head *old = find_get_block_slow(bd, block, bd->block_size);
	if (!old)
		return;
	clear_buffer_dirty(old);
	wait_on_buffer(old);
	bh_clear(old, BH_req);
	__brelse(old);
}

void
invalidate_bh_lrus()
{
	for (buffer_head *&slot : bh_lru) {
		if (slot)
			__brelse(slot);
		slot = nullptr;
	}
}

// ---- The superblock's device at its block size ----

namespace {

bdev *
sb_bdev(superblock *sb)
{
	return static_cast<bdev *>(sb->bdev);
}

} // namespace

buffer_head *
sb_bread(superblock *sb, u64 block)
{
	return __bread_gfp(sb_bdev(sb), block, sb->blocksize, __GFP_MOVABLE);
}

buffer_head *
sb_bread_unmovable(superblock *sb, u64 block)
{
	return __bread_gfp(sb_bdev(sb), block, sb->blocksize, 0);
}

buffer_head *
sb_getblk(superblock *sb, u64 block)
{
	return __getblk_gfp(sb_bdev(sb), block, sb->blocksize, __GFP_MOVABLE);
}

buffer_head *
sb_find_get_block(superblock *sb, u64 block)
{
	return __find_get_block(sb_bdev(sb), block, sb->blocksize);
}

void
sb_breadahead(superblock *sb, u64 block)
{
	__breadahead(sb_bdev(sb), block, sb->blocksize);
}

} // namespace kernel
