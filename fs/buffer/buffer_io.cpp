// Buffer I/O: one bio per buffer, the completions that update buffer and page state when
// it ends, the rate-limited "Buffer I/O error" line, and the synchronous and batched read
// and write helpers file systems call on metadata buffers.
//
// A buffer is locked from before submission until its completion unlocks it. Synchronous
// requests hold an extra reference that the completion drops; whole-page requests hold the
// page locked (read) or under writeback (write) and the last buffer to finish releases it.
// Completions may run in interrupt context.
#include <asm/mm/cacheflush.h>
#include <kernel/block/bio.h>
#include <kernel/block/block_device.h>
#include <kernel/block/buffer_head.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/page.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/ratelimit.h>
#include <lib/string.h>

#include "buffer_internal.h"

namespace kernel {

using namespace buffer_internal;

namespace {

// Set on a bio whose device refused the request kind.
constexpr u32 BIO_NOT_SUPPORTED = 0x80;

rate_limit_state buffer_io_error_limit = {DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST,
					  0, 0, 0};

void
end_bio_bh_io_sync(bio *b, int error)
{
	auto *bh = static_cast<buffer_head *>(b->private_data);
	if (error == -EOPNOTSUPP)
		b->status_flags |= BIO_NOT_SUPPORTED;
	if (bio_flagged(b, BIO_QUIET))
		bh_set(bh, BH_quiet);
	bh->end_io(bh, !error && bio_flagged(b, BIO_UPTODATE));
	bio_put(b);
}

} // namespace

namespace buffer_internal {

// A bio that runs past the end of the device is cut at the end; a read zeroes the cut part
// of the page, so the caller never sees stale bytes there.
void
bio_trim_at_device_end(bio *b, int rw)
{
	const u64 device_sectors = u64(bdev_size(b->bdev)) >> 9;
	if (!device_sectors || b->sector >= device_sectors)
		return;
	const u64 remaining = device_sectors - b->sector;
	if ((b->size >> 9) <= remaining)
		return;
	const u32 new_size = u32(remaining << 9);
	const u32 truncated = b->size - new_size;
	bvec *last = &b->vecs[b->vec_count - 1];
	b->size = new_size;
	last->len -= truncated;
	if (!(rw & CMD_WRITE)) {
		memset(static_cast<char *>(page_address(last->page)) + last->offset + last->len, 0,
		       truncated);
		flush_dcache_page(last->page);
	}
}

} // namespace buffer_internal

namespace {

void
buffer_read_done(buffer_head *bh, int uptodate)
{
	if (uptodate)
		set_buffer_uptodate(bh);
	else
		clear_buffer_uptodate(bh);
	unlock_buffer(bh);
}

} // namespace

namespace buffer_internal {

void
buffer_io_error(buffer_head *bh, const char *suffix)
{
	if (bh_test(bh, BH_quiet) || !___ratelimit(&buffer_io_error_limit, "buffer_io_error"))
		return;
	char name[BDEVNAME_SIZE];
	printk(KERN_ERR "Buffer I/O error on dev %s, logical block %llu%s\n",
	       bdevname(bh->bdev, name), (unsigned long long)bh->blocknr, suffix);
}

} // namespace buffer_internal

// ---- Submission ----

int
_submit_bh(int rw, buffer_head *bh, unsigned long bio_flags)
{
	buffer_assert(buffer_locked(bh), "submitting an unlocked buffer");
	buffer_assert(buffer_mapped(bh), "submitting an unmapped buffer");
	buffer_assert(bh->end_io, "submitting a buffer without completion");
	buffer_assert(!bh_test(bh, BH_delay) && !bh_test(bh, BH_unwritten),
		      "submitting a buffer without a block");
	// A buffer written again gets a fresh chance: its old write error no longer holds.
	if (bh_test_and_set(bh, BH_req) && (rw & CMD_WRITE))
		bh_clear(bh, BH_write_eio);

	bio *b = bio_alloc_bioset(GFP_NOIO, 1, default_bio_set);
	b->sector = bh->blocknr * (bh->size >> 9);
	b->bdev = bh->bdev;
	b->vecs[0] = {bh->page, bh->size, u32(bh_offset(bh))};
	b->vec_count = 1;
	b->size = bh->size;
	b->end_io = end_bio_bh_io_sync;
	b->private_data = bh;
	b->status_flags |= u32(bio_flags);
	bio_trim_at_device_end(b, rw);

	// The block layer here has no metadata or priority request bits, so BH_meta and
	// BH_prio add nothing to rw.
	bio_get(b);
	submit_bio(u32(rw), b);
	const int ret = bio_flagged(b, BIO_NOT_SUPPORTED) ? -EOPNOTSUPP : 0;
	bio_put(b);
	return ret;
}

int
submit_bh(int rw, buffer_head *bh)
{
	return _submit_bh(rw, bh, 0);
}

// ---- Completions ----

void
end_buffer_read_sync(buffer_head *bh, int uptodate)
{
	buffer_read_done(bh, uptodate);
	put_bh(bh);
}

void
buffer_nobh_read_done(buffer_head *bh, int uptodate)
{
	buffer_read_done(bh, uptodate);
}

void
end_buffer_write_sync(buffer_head *bh, int uptodate)
{
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		buffer_io_error(bh, ", lost sync page write");
		bh_set(bh, BH_write_eio);
		clear_buffer_uptodate(bh);
	}
	unlock_buffer(bh);
	put_bh(bh);
}

void
end_buffer_async_write(buffer_head *bh, int uptodate)
{
	buffer_assert(bh_test(bh, BH_async_write), "async write end of a plain buffer");
	page *pg = bh->page;
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		buffer_io_error(bh, ", lost async page write");
		if (address_space *mapping = page_mapping_of(pg))
			mapping_set_error(mapping, -EIO);
		bh_set(bh, BH_write_eio);
		clear_buffer_uptodate(bh);
		page_flag_set_atomic(pg, PG_error);
	}
	{
		// With interrupts off exactly one completion, the last, sees no async bit left.
		irq_guard guard;
		bh_clear(bh, BH_async_write);
		unlock_buffer(bh);
		for (buffer_head *other = bh->this_page; other != bh; other = other->this_page) {
			if (bh_test(other, BH_async_write)) {
				buffer_assert(buffer_locked(other), "async write of an unlocked buffer");
				return;
			}
		}
	}
	end_page_writeback(pg);
}

void
buffer_async_read_done(buffer_head *bh, int uptodate)
{
	buffer_assert(bh_test(bh, BH_async_read), "async read end of a plain buffer");
	page *pg = bh->page;
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		clear_buffer_uptodate(bh);
		buffer_io_error(bh, ", async page read");
		page_flag_set_atomic(pg, PG_error);
	}
	bool page_uptodate = true;
	{
		irq_guard guard;
		bh_clear(bh, BH_async_read);
		unlock_buffer(bh);
		buffer_head *tmp = bh;
		do {
			if (!buffer_uptodate(tmp))
				page_uptodate = false;
			if (bh_test(tmp, BH_async_read)) {
				buffer_assert(buffer_locked(tmp), "async read of an unlocked buffer");
				return;
			}
			tmp = tmp->this_page;
		} while (tmp != bh);
	}
	if (page_uptodate && !page_flag_test(pg, PG_error))
		page_flag_set_atomic(pg, PG_uptodate);
	unlock_page(pg);
}

void
mark_buffer_async_write(buffer_head *bh)
{
	bh->end_io = end_buffer_async_write;
	bh_set(bh, BH_async_write);
}

// ---- Read and write helpers ----

void
ll_rw_block(int rw, int count, buffer_head *bhs[])
{
	for (int i = 0; i < count; i++) {
		buffer_head *bh = bhs[i];
		if (!trylock_buffer(bh))
			continue;
		if (rw == int(WRITE)) {
			if (bh_test_and_clear(bh, BH_dirty)) {
				bh->end_io = end_buffer_write_sync;
				get_bh(bh);
				(void)submit_bh(rw, bh);
				continue;
			}
		} else if (!buffer_uptodate(bh)) {
			bh->end_io = end_buffer_read_sync;
			get_bh(bh);
			(void)submit_bh(rw, bh);
			continue;
		}
		unlock_buffer(bh);
	}
}

void
write_dirty_buffer(buffer_head *bh, int rw)
{
	lock_buffer(bh);
	if (!bh_test_and_clear(bh, BH_dirty)) {
		unlock_buffer(bh);
		return;
	}
	bh->end_io = end_buffer_write_sync;
	get_bh(bh);
	(void)submit_bh(rw, bh);
}

int
__sync_dirty_buffer(buffer_head *bh, int rw)
{
	if (atomic_read(&bh->count) < 1)
		warn_slowpath_null("fs/buffer", __LINE__);
	lock_buffer(bh);
	if (!bh_test_and_clear(bh, BH_dirty)) {
		unlock_buffer(bh);
		return 0;
	}
	get_bh(bh);
	bh->end_io = end_buffer_write_sync;
	int ret = submit_bh(rw, bh);
	wait_on_buffer(bh);
	if (!ret && !buffer_uptodate(bh))
		ret = -EIO;
	return ret;
}

int
sync_dirty_buffer(buffer_head *bh)
{
	return __sync_dirty_buffer(bh, int(CMD_SYNC_WRITE));
}

int
bh_submit_read(buffer_head *bh)
{
	buffer_assert(buffer_locked(bh), "bh_submit_read of an unlocked buffer");
	if (buffer_uptodate(bh)) {
		unlock_buffer(bh);
		return 0;
	}
	get_bh(bh);
	bh->end_io = end_buffer_read_sync;
	(void)submit_bh(READ, bh);
	wait_on_buffer(bh);
	return buffer_uptodate(bh) ? 0 : -EIO;
}

int
bh_uptodate_or_lock(buffer_head *bh)
{
	if (buffer_uptodate(bh))
		return 1;
	lock_buffer(bh);
	if (buffer_uptodate(bh)) {
		unlock_buffer(bh);
		return 1;
	}
	return 0;
}

void
boundary_block_write(bdev *bd, u64 block, unsigned blocksize)
{
	buffer_head *bh = __find_get_block(bd, block + 1, blocksize);
	if (!bh)
		return;
	if (buffer_dirty(bh)) {
		buffer_head *one[] = {bh};
		ll_rw_block(int(WRITE), 1, one);
	}
	put_bh(bh);
}

} // namespace kernel
