// What mtdblock's layer and its erase-block write cache share inside drivers/mtd.
#pragma once

#include <kernel/container_of.h>
#include <kernel/locking/mutex.h>
#include <kernel/mtd/blktrans.h>
#include <kernel/types.h>

namespace kernel {

struct mtd_device;

enum class mtdblock_cache_state : u8 {
	empty,	// holds nothing
	clean,	// a copy of the flash at cache_offset
	dirty,	// changes not yet on the flash
};

// One mtdblock disk. The cache fields are used only under cache_mutex, or from the worker
// under the translation device's lock.
struct mtdblock_device {
	mtd_blktrans_dev mbd;	// first, as the translation layer expects
	int open_users;		// under the layer mutex
	mutex cache_mutex;
	u8 *cache_data;		// one erase block, from the first write to the last release
	u32 cache_offset;
	u32 cache_size;		// 0: the device is used without a cache
	mtdblock_cache_state cache_state;
};

inline mtdblock_device *
mtdblock_of(mtd_blktrans_dev *dev)
{
	return container_of(dev, mtdblock_device, mbd);
}

// The cache's life: made at the first open, written back by flush and at every release,
// freed at the last. The flush result reports a failed write-back.
int mtdblock_open(mtd_blktrans_dev *dev);
void mtdblock_release(mtd_blktrans_dev *dev);
[[nodiscard]] int mtdblock_flush(mtd_blktrans_dev *dev);

// Erases len bytes at pos and writes buf there once the erase has finished. 0 or a negative
// error; on a failed erase nothing is written. May sleep.
[[nodiscard]] int mtdblock_erase_write(mtd_device *mtd, u32 pos, u32 len, const u8 *buf);

// Reads and writes of one 512-byte sector through the cache.
[[nodiscard]] int mtdblock_cached_read(mtdblock_device *mtdblk, u32 pos, u8 *buf);
[[nodiscard]] int mtdblock_cached_write(mtdblock_device *mtdblk, u32 pos, const u8 *buf);

} // namespace kernel
