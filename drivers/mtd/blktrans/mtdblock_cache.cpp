// mtdblock's write cache. Flash is rewritten only after erasing a whole erase block, so
// 512-byte sector writes collect in a copy of one erase block: the block is read in, changed
// in memory, and erased and written back when another block is written to, when the device is
// flushed or when it is released. Reads look at the cache first. A device that needs no erase
// (or has no erase size) is used without a cache.
//
// Locks: mtdblock_lock guards every device's open_users and is taken before a device's
// cache_mutex. The sector functions run from the worker under the translation device's lock;
// flush and release take cache_mutex around the write-back.
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/mtd/mtd.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/completion.h>
#include <lib/string.h>

#include "mtdblock.h"

namespace kernel {

namespace {

constexpr u32 SECTOR_BYTES = 512;
constexpr unsigned OPEN_FOR_WRITE = 0x2;

mutex mtdblock_lock = MUTEX_INITIALIZER(mtdblock_lock);

void
erase_done(erase_info *instr)
{
	complete(reinterpret_cast<completion *>(instr->private_data));
}

// Waits for an erase that mtd_erase accepted; 0 when the chip reports it done.
int
erase_and_wait(mtd_device *mtd, u32 pos, u32 len)
{
	completion done;
	init_completion(&done);
	erase_info instr = {};
	instr.mtd = mtd;
	instr.addr = pos;
	instr.len = u64(s64(s32(len)));
	instr.callback = erase_done;
	instr.private_data = reinterpret_cast<uintptr_t>(&done);
	int err = mtd_erase(mtd, &instr);
	if (!err) {
		// Uninterruptible: writing before the erase has ended would program unerased cells.
		wait_for_completion(&done);
		if (instr.state == MTD_ERASE_FAILED)
			err = -EIO;
	}
	if (err)
		printk(KERN_WARNING "mtdblock: erase of region [0x%lx, 0x%x] on \"%s\" failed\n",
		       static_cast<unsigned long>(pos), len, mtd->name);
	return err;
}

// The erase block around pos: its start and how much of it lies from pos on.
u32
block_start(const mtdblock_device *mtdblk, u32 pos)
{
	return pos - pos % mtdblk->cache_size;
}

u32
piece_size(const mtdblock_device *mtdblk, u32 pos, u32 wanted)
{
	const u32 rest = mtdblk->cache_size - (pos - block_start(mtdblk, pos));
	return rest < wanted ? rest : wanted;
}

int
read_exact(mtd_device *mtd, u32 pos, u32 len, u8 *buf)
{
	size_t done = 0;
	const int err = mtd_read(mtd, pos, len, &done, buf);
	if (err)
		return err;
	return done == len ? 0 : -EIO;
}

bool
caches(const mtdblock_device *mtdblk, u32 start)
{
	return mtdblk->cache_state != mtdblock_cache_state::empty && mtdblk->cache_offset == start;
}

// A dirty block is erased and written back: empty after success, still dirty after a
// failure.
int
cache_write_back(mtdblock_device *mtdblk)
{
	if (mtdblk->cache_state != mtdblock_cache_state::dirty)
		return 0;
	const int err = mtdblock_erase_write(mtdblk->mbd.mtd, mtdblk->cache_offset,
					     mtdblk->cache_size, mtdblk->cache_data);
	if (err)
		return err;
	// Empty rather than clean: the flash may read back other than what was written.
	mtdblk->cache_state = mtdblock_cache_state::empty;
	return 0;
}

// Makes the cache hold the erase block at start, writing back another dirty one first.
int
cache_load(mtdblock_device *mtdblk, u32 start)
{
	mtd_device *mtd = mtdblk->mbd.mtd;
	if (mtdblk->cache_state == mtdblock_cache_state::dirty && mtdblk->cache_offset != start) {
		const int err = cache_write_back(mtdblk);
		if (err)
			return err;
	}
	if (caches(mtdblk, start))
		return 0;
	mtdblk->cache_state = mtdblock_cache_state::empty;
	const int err = read_exact(mtd, start, mtdblk->cache_size, mtdblk->cache_data);
	if (err)
		return err;
	mtdblk->cache_offset = start;
	mtdblk->cache_size = mtd->erasesize;
	mtdblk->cache_state = mtdblock_cache_state::clean;
	return 0;
}

int
write_piece(mtdblock_device *mtdblk, u32 pos, u32 len, const u8 *buf)
{
	const u32 start = block_start(mtdblk, pos);
	// A whole erase block needs no copy of the old contents.
	if (len == mtdblk->cache_size)
		return mtdblock_erase_write(mtdblk->mbd.mtd, pos, len, buf);
	const int err = cache_load(mtdblk, start);
	if (err)
		return err;
	memcpy(mtdblk->cache_data + (pos - start), buf, len);
	mtdblk->cache_state = mtdblock_cache_state::dirty;
	return 0;
}

int
read_piece(mtdblock_device *mtdblk, u32 pos, u32 len, u8 *buf)
{
	const u32 start = block_start(mtdblk, pos);
	if (!caches(mtdblk, start))
		return read_exact(mtdblk->mbd.mtd, pos, len, buf);
	memcpy(buf, mtdblk->cache_data + (pos - start), len);
	return 0;
}

// One sector, split where it crosses erase blocks; the first error ends it.
template <typename Buffer>
int
for_each_piece(mtdblock_device *mtdblk, u32 pos, Buffer *buf,
	       int (*piece)(mtdblock_device *mtdblk, u32 pos, u32 len, Buffer *buf))
{
	for (u32 left = SECTOR_BYTES; left;) {
		const u32 len = piece_size(mtdblk, pos, left);
		const int err = piece(mtdblk, pos, len, buf);
		if (err)
			return err;
		pos += len;
		buf += len;
		left -= len;
	}
	return 0;
}

void
mtd_sync_if_present(mtd_device *mtd)
{
	if (mtd->ops.sync)
		mtd->ops.sync(mtd);
}

int
write_back_locked(mtdblock_device *mtdblk)
{
	mutex_lock(&mtdblk->cache_mutex);
	const int err = cache_write_back(mtdblk);
	mutex_unlock(&mtdblk->cache_mutex);
	return err;
}

} // namespace

int
mtdblock_erase_write(mtd_device *mtd, u32 pos, u32 len, const u8 *buf)
{
	const int err = erase_and_wait(mtd, pos, len);
	if (err)
		return err;
	size_t done = 0;
	const int werr = mtd_write(mtd, pos, len, &done, buf);
	if (werr)
		return werr;
	return done == len ? 0 : -EIO;
}

int
mtdblock_cached_read(mtdblock_device *mtdblk, u32 pos, u8 *buf)
{
	mtd_device *mtd = mtdblk->mbd.mtd;
	if (!mtdblk->cache_size) {
		size_t done = 0;
		return mtd_read(mtd, pos, SECTOR_BYTES, &done, buf);
	}
	return for_each_piece(mtdblk, pos, buf, read_piece);
}

int
mtdblock_cached_write(mtdblock_device *mtdblk, u32 pos, const u8 *buf)
{
	mtd_device *mtd = mtdblk->mbd.mtd;
	// Refused now rather than cached and lost when the write-back fails.
	if (!(mtd->flags & MTD_WRITEABLE))
		return -EROFS;
	if (mtdblk->cache_size && !mtdblk->cache_data) {
		mtdblk->cache_data = static_cast<u8 *>(vmalloc(mtd->erasesize));
		if (!mtdblk->cache_data)
			return -EINTR;
	}
	if (!mtdblk->cache_size) {
		size_t done = 0;
		return mtd_write(mtd, pos, SECTOR_BYTES, &done, buf);
	}
	return for_each_piece(mtdblk, pos, buf, write_piece);
}

int
mtdblock_open(mtd_blktrans_dev *dev)
{
	mtdblock_device *mtdblk = mtdblock_of(dev);
	mtd_device *mtd = dev->mtd;
	mutex_guard guard(&mtdblock_lock);
	if (mtdblk->open_users) {
		mtdblk->open_users++;
		return 0;
	}
	mtdblk->open_users = 1;
	__mutex_init(&mtdblk->cache_mutex, "&mtdblk->cache_mutex", nullptr);
	mtdblk->cache_state = mtdblock_cache_state::empty;
	if (!(mtd->flags & MTD_NO_ERASE) && mtd->erasesize) {
		mtdblk->cache_size = mtd->erasesize;
		mtdblk->cache_data = nullptr;
	}
	return 0;
}

// Every close writes the cache back; the last one also frees it. A failed write-back at the
// last close loses the cached sectors, so it is reported rather than dropped silently.
void
mtdblock_release(mtd_blktrans_dev *dev)
{
	mtdblock_device *mtdblk = mtdblock_of(dev);
	mutex_lock(&mtdblock_lock);
	const int err = write_back_locked(mtdblk);
	if (!--mtdblk->open_users) {
		if (err)
			printk(KERN_WARNING
			       "mtdblock: \"%s\": cached sectors at 0x%x lost on close: %d\n",
			       dev->mtd->name, mtdblk->cache_offset, err);
		if (dev->open_mode & OPEN_FOR_WRITE)
			mtd_sync_if_present(dev->mtd);
		vfree(mtdblk->cache_data);
		mtdblk->cache_data = nullptr;
		mtdblk->cache_state = mtdblock_cache_state::empty;
	}
	mutex_unlock(&mtdblock_lock);
}

// The flush request's result: a failed write-back fails it, and the data stays dirty for
// the next attempt.
int
mtdblock_flush(mtd_blktrans_dev *dev)
{
	const int err = write_back_locked(mtdblock_of(dev));
	mtd_sync_if_present(dev->mtd);
	return err;
}

} // namespace kernel
