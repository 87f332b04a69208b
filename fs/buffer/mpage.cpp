// Multi-page I/O: whole pages of a file read and written through one bio per run of pages
// whose device blocks continue each other. Blocks are mapped with the file system's
// get_block, which may map a run of several blocks at once; the reader uses the rest of a
// run for the following pages. Any page these paths cannot handle (buffers of another
// shape, a hole in the middle, a discontiguous page, data filled in by get_block) goes to
// the buffer-head paths of buffer_page.cpp.
#include <asm/mm/cacheflush.h>
#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/buffer_head.h>
#include <kernel/block/mpage.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/mm/page.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched.h>
#include <lib/list.h>
#include <lib/string.h>

#include "buffer_internal.h"

namespace kernel {

using namespace buffer_internal;

namespace {

// Gathers page-cache pages into bios, carrying state from one page to the next. Readers keep a
// read_state and writers a write_state, each holding the open bio and the last device block in it;
// a page joins that bio only if its first block comes right after. Each page ends up in the bio,
// with the device directly, finished on the spot as a hole, or in the fallback, which first
// submits the open bio. The bio is submitted once it cannot grow, and the public entry points
// submit whatever is still open at the end. Completion then finishes the pages one by one.
constexpr unsigned MAX_BUF_PER_PAGE = PAGE_SIZE / 512;

void
mpage_end_io(bio *b, int err)
{
	const bool write = bio_data_dir_write(b);
	for (u32 i = 0; i < b->vec_count; i++)
		page_endio(b->vecs[i].page, write, err);
	bio_put(b);
}

// Returns null so that callers can write st->b = mpage_bio_submit(...) and drop their pointer in
// the same step. Once submitted, the bio belongs to its completion, which puts it.
bio *
mpage_bio_submit(int rw, bio *b)
{
	b->end_io = mpage_end_io;
	bio_trim_at_device_end(b, rw);
	submit_bio(u32(rw), b);
	return nullptr;
}

bio *
mpage_alloc(bdev *bd, u64 first_sector, unsigned nr_vecs, gfp_t gfp)
{
	bio *b = bio_alloc_bioset(gfp, nr_vecs, default_bio_set);
	// A reclaiming task must not wait on memory: it takes a smaller bio instead.
	if (!b && (get_current()->task_flags & TF_MEMALLOC)) {
		// With nr_vecs 16 the retries ask for 8, 4, 2 and 1; the next halving gives 0 and ends the
		// loop with a null bio, which callers answer with the buffer path.
		while (!b && (nr_vecs /= 2))
			b = bio_alloc_bioset(gfp, nr_vecs, default_bio_set);
	}
	if (b) {
		b->bdev = bd;
		b->sector = first_sector;
	}
	return b;
}

unsigned
device_segment_limit(bdev *bd)
{
	const unsigned limit = bio_get_nr_vecs(bd);
	// A limit of 0 would ask for a bio without room for a single page, so at least one is
	// requested.
	return limit ? limit : 1;
}

// Gives the page's buffers the mapping of one block that get_block filled in.
void
map_buffer_to_page(page *pg, buffer_head *scratch, unsigned page_block)
{
	inode *node = page_mapping_of(pg)->host;
	if (!page_has_buffers(pg)) {
		// One block per page: the page itself is the block.
		if (node->blkbits == PAGE_CACHE_SHIFT && buffer_uptodate(scratch)) {
			page_flag_set_atomic(pg, PG_uptodate);
			return;
		}
		create_empty_buffers(pg, 1ul << node->blkbits, 0);
	}
	buffer_head *bh = page_buffers(pg);
	for (unsigned i = 0; i < page_block; i++)
		bh = bh->this_page;
	// The whole state is copied, the up-to-date bit included, so block_read_full_page skips this
	// buffer and does not read over the data get_block supplied.
	bh->state = scratch->state;
	bh->bdev = scratch->bdev;
	bh->blocknr = scratch->blocknr;
}

struct read_state {
	bio *b;
	// Meaningful only while b is set; the next page may join only if its first block is this plus
	// one.
	u64 last_block_in_bio;
	buffer_head scratch;		// a mapped run that may reach into later pages
	// The file block at which the run in scratch starts; a later page subtracts it from its own
	// block to find its place in the run.
	u64 first_logical_block;
	get_block_t get_block;
};

// The fallback: the page is read through its buffers.
void
read_page_by_buffers(read_state *st, page *pg)
{
	// The open bio goes out first, so the page after this one starts a new bio.
	if (st->b)
		st->b = mpage_bio_submit(READ, st->b);
	if (!page_flag_test(pg, PG_uptodate))
		(void)block_read_full_page(pg, st->get_block);
	else
		unlock_page(pg);
}

// Takes a locked page and sees that it gets unlocked on every path, here or at I/O completion.
// nr_pages counts this page and those still to come; it bounds both the mapping request and the
// size of a new bio.
void
read_one_page(read_state *st, page *pg, unsigned nr_pages)
{
	inode *node = page_mapping_of(pg)->host;
	const unsigned blkbits = node->blkbits;
	const unsigned blocks_per_page = PAGE_CACHE_SIZE >> blkbits;
	const unsigned blocksize = 1u << blkbits;
	buffer_head *scratch = &st->scratch;
	u64 blocks[MAX_BUF_PER_PAGE];
	bdev *bd = nullptr;
	unsigned first_hole = blocks_per_page;
	bool fully_mapped = true;

	if (page_has_buffers(pg))
		return read_page_by_buffers(st, pg);

	u64 block_in_file = u64(pg->index) << (PAGE_CACHE_SHIFT - blkbits);
	// The request may reach over the following pages but not past the end of file. With 4 KiB
	// pages, 1 KiB blocks, index 2, 3 pages left and a size of 15000, the page starts at block 8,
	// last_block drops from 20 to 15, and get_block is asked for 7 blocks at once.
	u64 last_block = block_in_file + u64(nr_pages) * blocks_per_page;
	const u64 last_block_in_file = u64(node->size + blocksize - 1) >> blkbits;
	if (last_block > last_block_in_file)
		last_block = last_block_in_file;
	unsigned page_block = 0;

	// What is left of the run mapped for an earlier page.
	const u64 nblocks = scratch->size >> blkbits;
	if (buffer_mapped(scratch) && block_in_file > st->first_logical_block &&
	    block_in_file < st->first_logical_block + nblocks) {
		// If those 7 blocks start at device block 500, the next page begins at file block 12 with
		// map_offset 4 and 3 blocks left, and takes 504, 505 and 506.
		const u64 map_offset = block_in_file - st->first_logical_block;
		const u64 last = nblocks - map_offset;
		for (u64 relative = 0;; relative++) {
			// Tested before the page-full check, so a run that ends exactly with the page also
			// loses its mapped bit. The next page then does not reuse it, and the boundary test at
			// the end sees that the run is used up.
			if (relative == last) {
				bh_clear(scratch, BH_mapped);
				break;
			}
			if (page_block == blocks_per_page)
				break;
			blocks[page_block] = scratch->blocknr + map_offset + relative;
			page_block++;
			block_in_file++;
		}
		bd = scratch->bdev;
	}

	scratch->page = pg;
	while (page_block < blocks_per_page) {
		// Cleared on each round so that a block at or past last_block, for which get_block is not
		// called, counts as unmapped and is handled as a hole.
		scratch->state = 0;
		scratch->size = 0;
		if (block_in_file < last_block) {
			scratch->size = u32((last_block - block_in_file) << blkbits);
			if (st->get_block(node, block_in_file, scratch, 0))
				return read_page_by_buffers(st, pg);
			st->first_logical_block = block_in_file;
		}
		if (!buffer_mapped(scratch)) {
			fully_mapped = false;
			// Only the first hole is kept. The scan goes on, because a mapped block after it means
			// the page cannot be read as one leading piece.
			if (first_hole == blocks_per_page)
				first_hole = page_block;
			page_block++;
			block_in_file++;
			continue;
		}
		if (buffer_uptodate(scratch)) {
			// The filled block must be recorded in the page before the fallback, which would
			// otherwise read it from the device. If the block is the whole page, the page is now
			// up to date and the fallback just unlocks it.
			map_buffer_to_page(pg, scratch, page_block);
			return read_page_by_buffers(st, pg);
		}
		// A block after a hole, or one that does not follow the previous one, cannot
		// share the bio.
		if (first_hole != blocks_per_page)
			return read_page_by_buffers(st, pg);
		if (page_block && blocks[page_block - 1] != scratch->blocknr - 1)
			return read_page_by_buffers(st, pg);
		const u64 run = scratch->size >> blkbits;
		for (u64 relative = 0;; relative++) {
			if (relative == run) {
				bh_clear(scratch, BH_mapped);
				break;
			}
			if (page_block == blocks_per_page)
				break;
			blocks[page_block] = scratch->blocknr + relative;
			page_block++;
			block_in_file++;
		}
		bd = scratch->bdev;
	}

	if (first_hole != blocks_per_page) {
		// Everything from the first hole on is unmapped here, so it is zeroed and only the front
		// is read. With 1 KiB blocks and first_hole 3, bytes 3072 to 4095 are cleared and 3072
		// bytes go into the bio.
		memset(static_cast<char *>(page_address(pg)) + (first_hole << blkbits), 0,
		       PAGE_CACHE_SIZE - (first_hole << blkbits));
		flush_dcache_page(pg);
		// Nothing to read: the page is complete as zeros, and the open bio stays open for later
		// pages.
		if (first_hole == 0) {
			page_flag_set_atomic(pg, PG_uptodate);
			unlock_page(pg);
			return;
		}
	} else if (fully_mapped) {
		page_flag_set_atomic(pg, PG_mappedtodisk);
	}

	if (st->b && st->last_block_in_bio != blocks[0] - 1)
		st->b = mpage_bio_submit(READ, st->b);
	for (;;) {
		if (!st->b) {
			// A page without holes is first offered to the device as a whole; a zero result means
			// it was taken and needs no bio.
			if (first_hole == blocks_per_page &&
			    !bdev_read_page(bd, blocks[0] << (blkbits - 9), pg))
				return;
			const unsigned limit = device_segment_limit(bd);
			st->b = mpage_alloc(bd, blocks[0] << (blkbits - 9),
					    nr_pages < limit ? nr_pages : limit, GFP_KERNEL);
			if (!st->b)
				return read_page_by_buffers(st, pg);
		}
		const unsigned length = first_hole << blkbits;
		// A short count means the bio has no room for the page; it is submitted and the page tried
		// again with a new one.
		if (unsigned(bio_add_page(st->b, pg, length, 0)) >= length)
			break;
		st->b = mpage_bio_submit(READ, st->b);
	}
	// After a hole, blocks[] has no entry for the page's last block, so there is nothing for the
	// next page to continue and the bio goes out. The same happens when get_block marked the run
	// as ending at a boundary and this page used up the run.
	if ((buffer_boundary(scratch) && !buffer_mapped(scratch)) || first_hole != blocks_per_page)
		st->b = mpage_bio_submit(READ, st->b);
	else
		st->last_block_in_bio = blocks[blocks_per_page - 1];
}

void
read_state_init(read_state *st, get_block_t get_block)
{
	memset(st, 0, sizeof(*st));
	// The list head must be set up after the memset, since an empty list points to itself and is
	// not all zeros.
	list_init(&st->scratch.assoc_buffers);
	st->get_block = get_block;
}

} // namespace

int
mpage_readpages(address_space *mapping, list_link *pages, unsigned count, get_block_t get_block)
{
	read_state st;
	read_state_init(&st, get_block);
	// Pages are taken from the tail of the list. One that the page cache refuses is not read; it
	// only loses its reference. The result is 0 in any case, as read errors surface on the pages
	// themselves.
	for (unsigned done = 0; done < count; done++) {
		page *pg = list_entry(pages->prev, page, lru);
		list_del(&pg->lru);
		if (!add_to_page_cache_lru(pg, mapping, pg->index, GFP_KERNEL))
			read_one_page(&st, pg, count - done);
		put_page(pg);
	}
	buffer_assert(list_empty(pages), "read-ahead pages left over");
	if (st.b)
		(void)mpage_bio_submit(READ, st.b);
	return 0;
}

int
mpage_readpage(page *pg, get_block_t get_block)
{
	read_state st;
	read_state_init(&st, get_block);
	// With a count of 1, no mapping is requested beyond this page.
	read_one_page(&st, pg, 1);
	if (st.b)
		(void)mpage_bio_submit(READ, st.b);
	return 0;
}

// ---- Writing ----

namespace {

struct write_state {
	bio *b;
	u64 last_block_in_bio;
	get_block_t get_block;
	// When false, the fallback returns -EAGAIN and leaves the page locked for the caller to write.
	bool use_writepage;	// pages that need buffers go to the mapping's writepage
};

// After the page went into a bio: its first buffers are clean, and with too many buffer
// heads about, an up-to-date page gives its buffers back.
void
clean_page_buffers(page *pg, unsigned first_unmapped)
{
	if (!page_has_buffers(pg))
		return;
	buffer_head *head = page_buffers(pg);
	buffer_head *bh = head;
	for (unsigned i = 0; i < first_unmapped; i++) {
		clear_buffer_dirty(bh);
		bh = bh->this_page;
	}
	// A page that is not up to date must keep its buffers, as they alone record which of its
	// blocks are valid.
	if (buffer_heads_exceed_limit && page_flag_test(pg, PG_uptodate))
		(void)try_to_free_buffers(pg);
}

// Collects the device blocks of a page that has buffers: the count of leading mapped
// buffers, or -1 when the page must go through its buffers.
int
page_blocks_from_buffers(page *pg, u64 *blocks, bdev **bd, u64 *boundary_block,
			 bdev **boundary_bdev)
{
	buffer_head *head = page_buffers(pg);
	buffer_head *bh = head;
	int first_unmapped = -1;
	int page_block = 0;
	do {
		buffer_assert(!buffer_locked(bh), "locked buffer in page writeback");
		if (!buffer_mapped(bh)) {
			// Dirty data without a device block needs an allocation, which the buffer path makes.
			if (buffer_dirty(bh))
				return -1;
			if (first_unmapped < 0)
				first_unmapped = page_block;
			continue;
		}
		// Only a leading run of dirty, up-to-date buffers with consecutive blocks qualifies.
		// Buffers at 100 and 101 followed by two clean unmapped ones give 2; 100, 101, 105 gives
		// -1, as does a mapped buffer after an unmapped one.
		if (first_unmapped >= 0 || !buffer_dirty(bh) || !buffer_uptodate(bh))
			return -1;
		if (page_block && bh->blocknr != blocks[page_block - 1] + 1)
			return -1;
		blocks[page_block++] = bh->blocknr;
		if (buffer_boundary(bh)) {
			*boundary_block = bh->blocknr;
			*boundary_bdev = bh->bdev;
		}
		*bd = bh->bdev;
	} while ((bh = bh->this_page) != head);
	if (first_unmapped == 0)
		return -1;
	return first_unmapped < 0 ? page_block : first_unmapped;
}

// Maps a page without buffers block by block, allocating where needed, and returns how many blocks
// lie within the file, or -1 if get_block fails or the blocks are not consecutive.
int
page_blocks_mapped(page *pg, write_state *st, u64 *blocks, bdev **bd, u64 *boundary_block,
		   bdev **boundary_bdev)
{
	inode *node = page_mapping_of(pg)->host;
	const unsigned blkbits = node->blkbits;
	const unsigned blocks_per_page = PAGE_CACHE_SIZE >> blkbits;
	buffer_assert(page_flag_test(pg, PG_uptodate), "writing a stale page without buffers");
	u64 block_in_file = u64(pg->index) << (PAGE_CACHE_SHIFT - blkbits);
	const u64 last_block = u64(node->size - 1) >> blkbits;
	buffer_head scratch = {};
	list_init(&scratch.assoc_buffers);
	scratch.page = pg;
	unsigned page_block = 0;
	for (; page_block < blocks_per_page && block_in_file <= last_block;
	     page_block++, block_in_file++) {
		scratch.state = 0;
		scratch.size = 1u << blkbits;
		if (st->get_block(node, block_in_file, &scratch, 1))
			return -1;
		// A newly allocated block may still have an old alias in the block device's cache; that
		// has to go, or its later writeback could overwrite the file data.
		if (buffer_new(&scratch))
			unmap_underlying_metadata(scratch.bdev, scratch.blocknr);
		if (buffer_boundary(&scratch)) {
			*boundary_block = scratch.blocknr;
			*boundary_bdev = scratch.bdev;
		}
		if (page_block && scratch.blocknr != blocks[page_block - 1] + 1)
			return -1;
		blocks[page_block] = scratch.blocknr;
		*bd = scratch.bdev;
	}
	buffer_assert(page_block > 0, "writing a page with no mapped block");
	return int(page_block);
}

int
write_page_fallback(page *pg, writeback_control *wbc, write_state *st)
{
	if (st->b)
		st->b = mpage_bio_submit(WRITE, st->b);
	if (!st->use_writepage)
		return -EAGAIN;
	address_space *mapping = page_mapping_of(pg);
	const int ret = mapping->a_ops->writepage(pg, wbc);
	mapping_set_error(mapping, ret);
	return ret;
}

int
write_one_page(page *pg, writeback_control *wbc, void *data)
{
	auto *st = static_cast<write_state *>(data);
	inode *node = page_mapping_of(pg)->host;
	const unsigned blkbits = node->blkbits;
	const unsigned blocks_per_page = PAGE_CACHE_SIZE >> blkbits;
	u64 blocks[MAX_BUF_PER_PAGE];
	bdev *bd = nullptr;
	bdev *boundary_bdev = nullptr;
	u64 boundary_block = 0;

	const int mapped = page_has_buffers(pg)
				   ? page_blocks_from_buffers(pg, blocks, &bd, &boundary_block,
							      &boundary_bdev)
				   : page_blocks_mapped(pg, st, blocks, &bd, &boundary_block,
							&boundary_bdev);
	if (mapped < 0)
		return write_page_fallback(pg, wbc, st);
	const unsigned first_unmapped = unsigned(mapped);

	const unsigned long end_index = static_cast<unsigned long>(node->size >> PAGE_CACHE_SHIFT);
	if (pg->index >= end_index) {
		const unsigned offset = unsigned(node->size & (PAGE_CACHE_SIZE - 1));
		if (pg->index > end_index || !offset)
			return write_page_fallback(pg, wbc, st);
		// With a size of 5000 and 4 KiB pages, page 1 has offset 904: bytes 904 to 4095 are
		// zeroed, so the rest of the last block reaches the disk as zeros.
		memset(static_cast<char *>(page_address(pg)) + offset, 0, PAGE_CACHE_SIZE - offset);
		flush_dcache_page(pg);
	}

	if (st->b && st->last_block_in_bio != blocks[0] - 1)
		st->b = mpage_bio_submit(WRITE, st->b);
	for (;;) {
		if (!st->b) {
			if (first_unmapped == blocks_per_page &&
			    !bdev_write_page(bd, blocks[0] << (blkbits - 9), pg, wbc)) {
				clean_page_buffers(pg, first_unmapped);
				return 0;
			}
			// GFP_NOFS keeps reclaim from re-entering the file system while this page is locked
			// for writeback.
			st->b = mpage_alloc(bd, blocks[0] << (blkbits - 9), device_segment_limit(bd),
					    GFP_NOFS | __GFP_HIGH);
			if (!st->b)
				return write_page_fallback(pg, wbc, st);
		}
		const unsigned length = first_unmapped << blkbits;
		if (unsigned(bio_add_page(st->b, pg, length, 0)) >= length)
			break;
		st->b = mpage_bio_submit(WRITE, st->b);
	}
	clean_page_buffers(pg, first_unmapped);
	// Writeback is set before the unlock, so whoever locks the page next sees the write pending,
	// and before the bio is submitted, because its completion ends the writeback.
	buffer_assert(!page_flag_test(pg, PG_writeback), "page already under writeback");
	(void)test_set_page_writeback(pg);
	unlock_page(pg);
	// A partly mapped page leaves no last block to continue from, and a boundary calls for the
	// data to go out now, ahead of the boundary block write.
	if (boundary_bdev || first_unmapped != blocks_per_page) {
		st->b = mpage_bio_submit(WRITE, st->b);
		if (boundary_bdev)
			boundary_block_write(boundary_bdev, boundary_block, 1u << blkbits);
	} else {
		st->last_block_in_bio = blocks[blocks_per_page - 1];
	}
	return 0;
}

} // namespace

int
mpage_writepages(address_space *mapping, writeback_control *wbc, get_block_t get_block)
{
	blk_plug plug;
	blk_start_plug(&plug);
	int ret;
	if (!get_block) {
		ret = generic_writepages(mapping, wbc);
	} else {
		write_state st = {nullptr, 0, get_block, true};
		ret = write_cache_pages(mapping, wbc, write_one_page, &st);
		// Needed even when write_cache_pages failed: pages in the open bio are already under
		// writeback, which only its completion ends. It is submitted inside the plug, so it can be
		// merged with the earlier requests.
		if (st.b)
			(void)mpage_bio_submit(WRITE, st.b);
	}
	blk_finish_plug(&plug);
	return ret;
}

int
mpage_writepage(page *pg, get_block_t get_block, writeback_control *wbc)
{
	write_state st = {nullptr, 0, get_block, false};
	const int ret = write_one_page(pg, wbc, &st);
	if (st.b)
		(void)mpage_bio_submit(WRITE, st.b);
	return ret;
}

} // namespace kernel
