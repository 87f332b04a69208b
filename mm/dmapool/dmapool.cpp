// DMA pools. Each pool page is `allocation` bytes of coherent memory cut into blocks of one
// size; the free blocks form a chain through their own first word (the offset of the next
// free block, an offset at or past the allocation ends it). Blocks are laid out from offset
// 0, and a block that would cross a multiple of the boundary moves up to that multiple
// instead. Pages and chains change with interrupts off, so blocks can be taken atomically
// and given back from interrupt handlers; a new page is made with interrupts on.
//
// A device's pools are on its own list (newest first), which its read-only file "pools"
// shows; the file exists exactly while the list is not empty. A pool without a device is on
// no list. Lock order: dma_pool_attr_mutex (the file's creation and removal), then
// dma_pool_list_mutex (the lists).
#include <asm/mm/dma_mapping.h>
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/dmapool.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <lib/list.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "report.h"

namespace kernel {

struct dma_pool {
	list_link page_list;	// the pool's pages, newest first
	size_t size;		// block size
	device *dev;
	size_t allocation;	// bytes per page: the larger of size and a page
	size_t boundary;	// no block crosses a multiple of this
	size_t blocks_per_page;
	char name[32];
	list_link pools;	// on its device's dma_pools
};

struct dma_page {
	list_link page_list;
	void *vaddr;
	dma_addr_t dma;
	unsigned int in_use;
	unsigned int offset;	// the first free block
	u32 *busy;		// one bit per block (offset / size) handed out
};

namespace {

mutex dma_pool_attr_mutex = MUTEX_INITIALIZER(dma_pool_attr_mutex);
mutex dma_pool_list_mutex = MUTEX_INITIALIZER(dma_pool_list_mutex);

ssize_t
pools_file_show(device *dev, const device_file *, char *buf)
{
	return dma_pools_show(dev, buf);
}

const device_file pools_file = {{"pools", 0444}, pools_file_show, nullptr};

// The largest block and the largest page block coherent memory can give in one piece.
constexpr size_t DMA_POOL_MAX_SIZE = PAGE_SIZE << MAX_PAGE_ORDER;

inline bool
is_power_of_2(size_t n)
{
	return n && !(n & (n - 1));
}

// Where the block after the one at offset starts: right behind it, or at the next
// boundary when it would cross it. A block that ends exactly at the boundary fits.
inline unsigned int
next_block(const dma_pool *pool, unsigned int offset, size_t *next_boundary)
{
	unsigned int next = offset + pool->size;
	if (next + pool->size > *next_boundary) {
		next = *next_boundary;
		*next_boundary += pool->boundary;
	}
	return next;
}

size_t
count_blocks_per_page(const dma_pool *pool)
{
	size_t count = 0;
	size_t next_boundary = pool->boundary;
	for (unsigned int offset = 0; offset < pool->allocation;
	     offset = next_block(pool, offset, &next_boundary))
		count++;
	return count;
}

inline u32 *
block_word(const dma_page *pg, unsigned int offset)
{
	return reinterpret_cast<u32 *>(static_cast<char *>(pg->vaddr) + offset);
}

void
page_chain_blocks(const dma_pool *pool, dma_page *pg)
{
	size_t next_boundary = pool->boundary;
	for (unsigned int offset = 0; offset < pool->allocation;) {
		unsigned int next = next_block(pool, offset, &next_boundary);
		*block_word(pg, offset) = next;
		offset = next;
	}
}

dma_page *
pool_page_new(dma_pool *pool, gfp_t gfp)
{
	size_t busy_words = (pool->allocation / pool->size + 31) / 32;
	auto *pg = static_cast<dma_page *>(
		__kmalloc(sizeof(dma_page) + busy_words * sizeof(u32), gfp | __GFP_ZERO));
	if (!pg)
		return nullptr;
	pg->busy = reinterpret_cast<u32 *>(pg + 1);
	pg->vaddr = mips_dma_alloc_coherent(pool->dev, pool->allocation, &pg->dma, gfp, 0);
	if (!pg->vaddr) {
		kfree(pg);
		return nullptr;
	}
	page_chain_blocks(pool, pg);
	pg->in_use = 0;
	pg->offset = 0;
	return pg;
}

dma_page *
pool_find_page(dma_pool *pool, dma_addr_t dma)
{
	dma_page *pg;
	list_for_each_entry(pg, &pool->page_list, page_list)
		if (dma >= pg->dma && dma - pg->dma < pool->allocation)
			return pg;
	return nullptr;
}

// Whether a block of the page's layout starts at offset: blocks sit size apart from the
// start of each boundary segment, as many as fit in it.
bool
is_block_start(const dma_pool *pool, unsigned int offset)
{
	size_t in_segment = offset % pool->boundary;
	return in_segment % pool->size == 0 && in_segment + pool->size <= pool->boundary &&
	       offset + pool->size <= pool->allocation;
}

// Blocks are at least size apart, so offset / size numbers them.
inline bool
block_busy_test_and_change(const dma_pool *pool, dma_page *pg, unsigned int offset, bool busy)
{
	unsigned int n = offset / pool->size;
	u32 bit = u32(1) << (n % 32);
	bool was = pg->busy[n / 32] & bit;
	if (busy)
		pg->busy[n / 32] |= bit;
	else
		pg->busy[n / 32] &= ~bit;
	return was;
}

// Puts the pool on its device's list, making the file "pools" for the first: whether both
// worked (nothing is left behind when not).
bool
pool_device_list_add(dma_pool *pool)
{
	device *dev = pool->dev;
	mutex_guard attr_guard(&dma_pool_attr_mutex);
	mutex_lock(&dma_pool_list_mutex);
	const bool first = list_empty(&dev->dma_pools);
	list_add(&pool->pools, &dev->dma_pools);
	mutex_unlock(&dma_pool_list_mutex);
	if (first && device_create_file(dev, &pools_file)) {
		mutex_guard list_guard(&dma_pool_list_mutex);
		list_del_init(&pool->pools);
		return false;
	}
	return true;
}

// Takes the pool off its device's list, and the file "pools" away after the last.
void
pool_device_list_del(dma_pool *pool)
{
	device *dev = pool->dev;
	mutex_guard attr_guard(&dma_pool_attr_mutex);
	mutex_lock(&dma_pool_list_mutex);
	list_del_init(&pool->pools);
	const bool last = list_empty(&dev->dma_pools);
	mutex_unlock(&dma_pool_list_mutex);
	if (last)
		device_remove_file(dev, &pools_file);
}

} // namespace

dma_pool *
dma_pool_create(const char *name, device *dev, size_t size, size_t align, size_t boundary)
{
	if (!align)
		align = 1;
	if (!is_power_of_2(align) || !size || size > DMA_POOL_MAX_SIZE ||
	    align > DMA_POOL_MAX_SIZE)
		return nullptr;
	if (size < 4)
		size = 4;
	size = (size + align - 1) & ~(align - 1);
	size_t allocation = size > PAGE_SIZE ? size : PAGE_SIZE;
	if (!boundary)
		boundary = allocation;
	else if (boundary < size || !is_power_of_2(boundary))
		return nullptr;
	// A boundary beyond the page block would let the chain run past its end; within one
	// block it changes nothing, since the block is aligned to its power-of-two size.
	if (boundary > allocation)
		boundary = allocation;

	auto *pool = static_cast<dma_pool *>(__kmalloc(sizeof(dma_pool), GFP_KERNEL));
	if (!pool)
		return nullptr;
	size_t i = 0;
	for (; name && name[i] && i < sizeof(pool->name) - 1; i++)
		pool->name[i] = name[i];
	pool->name[i] = 0;
	list_init(&pool->page_list);
	pool->size = size;
	pool->dev = dev;
	pool->allocation = allocation;
	pool->boundary = boundary;
	pool->blocks_per_page = count_blocks_per_page(pool);

	list_init(&pool->pools);
	if (dev && !pool_device_list_add(pool)) {
		kfree(pool);
		return nullptr;
	}
	return pool;
}

void
dma_pool_destroy(dma_pool *pool)
{
	if (!pool)
		return;
	if (pool->dev)
		pool_device_list_del(pool);

	dma_page *pg, *tmp;
	list_for_each_entry_safe(pg, tmp, &pool->page_list, page_list) {
		list_del(&pg->page_list);
		if (pg->in_use)
			// The device may still write there: the memory is never reused.
			dmapool_report(pool->dev, "dma_pool_destroy %s, %p busy\n",
				       pool->name, pg->vaddr);
		else
			mips_dma_free_coherent(pool->dev, pool->allocation, pg->vaddr, pg->dma, 0);
		kfree(pg);
	}
	kfree(pool);
}

void *
dma_pool_alloc(dma_pool *pool, gfp_t gfp, dma_addr_t *handle)
{
	u32 flags = local_irq_save();
	dma_page *pg = nullptr, *it;
	list_for_each_entry(it, &pool->page_list, page_list)
		if (it->offset < pool->allocation) {
			pg = it;
			break;
		}
	if (!pg) {
		local_irq_restore(flags);
		pg = pool_page_new(pool, gfp);
		if (!pg)
			return nullptr;
		flags = local_irq_save();
		list_add(&pg->page_list, &pool->page_list);
	}

	pg->in_use++;
	unsigned int offset = pg->offset;
	pg->offset = *block_word(pg, offset);
	block_busy_test_and_change(pool, pg, offset, true);
	void *block = static_cast<char *>(pg->vaddr) + offset;
	*handle = pg->dma + offset;
	local_irq_restore(flags);
	return block;
}

void
dma_pool_free(dma_pool *pool, void *vaddr, dma_addr_t dma)
{
	u32 flags = local_irq_save();
	dma_page *pg = pool_find_page(pool, dma);
	if (!pg) {
		local_irq_restore(flags);
		dmapool_report(pool->dev, "dma_pool_free %s, %p/%lx (bad dma)\n",
			       pool->name, vaddr, (unsigned long)dma);
		return;
	}

	// A block must be handed back once, at the address it was handed out with: a second
	// free would put it on the chain twice and hand it to two users.
	unsigned int offset = dma - pg->dma;
	if (vaddr != static_cast<char *>(pg->vaddr) + offset || !is_block_start(pool, offset)) {
		local_irq_restore(flags);
		dmapool_report(pool->dev, "dma_pool_free %s, %p (bad vaddr)/%lx\n",
			       pool->name, vaddr, (unsigned long)dma);
		return;
	}
	if (!block_busy_test_and_change(pool, pg, offset, false)) {
		local_irq_restore(flags);
		dmapool_report(pool->dev, "dma_pool_free %s, dma %lx already free\n",
			       pool->name, (unsigned long)dma);
		return;
	}

	pg->in_use--;
	*block_word(pg, offset) = pg->offset;
	pg->offset = offset;
	local_irq_restore(flags);
}

ssize_t
dma_pools_show(device *dev, char *buf)
{
	size_t len = scnprintf(buf, PAGE_SIZE, "poolinfo - 0.1\n");
	mutex_lock(&dma_pool_list_mutex);
	dma_pool *pool;
	list_for_each_entry(pool, &dev->dma_pools, pools) {
		unsigned pages = 0, blocks = 0;
		{
			irq_guard guard;
			dma_page *pg;
			list_for_each_entry(pg, &pool->page_list, page_list) {
				pages++;
				blocks += pg->in_use;
			}
		}
		len += scnprintf(buf + len, PAGE_SIZE - len, "%-16s %4u %4zu %4zu %2u\n",
				 pool->name, blocks, pages * pool->blocks_per_page, pool->size,
				 pages);
	}
	mutex_unlock(&dma_pool_list_mutex);
	return ssize_t(len);
}

// Device-managed pools: a device resource holds the pool and destroys it on release.
namespace {

void
dmam_pool_release(device *, void *res)
{
	dma_pool_destroy(*static_cast<dma_pool **>(res));
}

int
dmam_pool_match(device *, void *res, void *match_data)
{
	return *static_cast<dma_pool **>(res) == match_data;
}

} // namespace

dma_pool *
dmam_pool_create(const char *name, device *dev, size_t size, size_t align, size_t boundary)
{
	auto **res = static_cast<dma_pool **>(devres_alloc(dmam_pool_release, sizeof(dma_pool *),
							   GFP_KERNEL));
	if (!res)
		return nullptr;
	dma_pool *pool = *res = dma_pool_create(name, dev, size, align, boundary);
	if (pool)
		devres_add(dev, res);
	else
		devres_free(res);
	return pool;
}

void
dmam_pool_destroy(dma_pool *pool)
{
	device *dev = pool->dev;
	if (devres_destroy(dev, dmam_pool_release, dmam_pool_match, pool))
		warn_slowpath_null("mm/dmapool", __LINE__);
	dma_pool_destroy(pool);
}

} // namespace kernel
