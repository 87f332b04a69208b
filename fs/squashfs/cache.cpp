// The caches of decoded blocks ("metadata", "fragment", "data"), the reader of the metadata
// stream that crosses block boundaries, and the loader of uncompressed index tables.
//
// A slot is read outside the cache lock while marked pending; tasks wanting the same block
// sleep on the slot's queue, tasks finding no unused slot sleep on the cache's queue. The
// lock guards the counters and every slot's block, refcount, pending, error and waiters. A
// slot whose read failed keeps its block and error until evicted, so repeated lookups see
// the same error.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/task_state.h>
#include <lib/string.h>

#include "squashfs.h"

namespace kernel {

namespace {

constexpr u64 SLOT_EMPTY = ~u64(0);

void
cache_slot_free(squashfs_cache_slot *slot, int pages)
{
	if (slot->data) {
		for (int j = 0; j < pages; j++)
			kfree(slot->data[j]);
		kfree(slot->data);
	}
	squashfs_actor_free(slot->actor);
}

bool
cache_slot_build(squashfs_block_cache *cache, squashfs_cache_slot *slot, const char *name)
{
	init_waitqueue_head(&slot->wait_queue);
	slot->cache = cache;
	slot->block = SLOT_EMPTY;
	slot->data = static_cast<void **>(kzalloc(size_t(cache->pages) * sizeof(void *), GFP_KERNEL));
	if (!slot->data) {
		printk(KERN_ERR "SQUASHFS error: Failed to allocate %s cache entry\n", name);
		return false;
	}
	for (int j = 0; j < cache->pages; j++) {
		slot->data[j] = kmalloc(SQUASHFS_PAGE_SIZE, GFP_KERNEL);
		if (!slot->data[j]) {
			printk(KERN_ERR "SQUASHFS error: Failed to allocate %s buffer\n", name);
			return false;
		}
	}
	slot->actor = squashfs_actor_create(slot->data, cache->pages, 0);
	if (!slot->actor) {
		printk(KERN_ERR "SQUASHFS error: Failed to allocate %s cache entry\n", name);
		return false;
	}
	return true;
}

// Fills a slot just claimed for block (pending, one reference) and wakes its waiters.
void
cache_slot_fill(superblock *sb, squashfs_block_cache *cache, squashfs_cache_slot *slot,
		u64 block, int length)
{
	slot->length = squashfs_read_data(sb, block, length, &slot->next_index, slot->actor);
	spin_lock(&cache->lock);
	if (slot->length < 0)
		slot->error = slot->length;
	slot->pending = 0;
	bool waiters = slot->num_waiters != 0;
	spin_unlock(&cache->lock);
	if (waiters)
		wake_up_all(&slot->wait_queue);
}

// A slot with refcount 0 to evict, starting at next_blk: the cache has unused slots.
squashfs_cache_slot *
cache_slot_claim_locked(squashfs_block_cache *cache, u64 block)
{
	lock_assert_held(&cache->lock);
	int i = cache->next_blk;
	for (int n = 0; n < cache->entries; n++) {
		if (cache->entry[i].refcount == 0)
			break;
		i = (i + 1) % cache->entries;
	}
	cache->next_blk = (i + 1) % cache->entries;
	squashfs_cache_slot *slot = &cache->entry[i];
	cache->unused--;
	slot->block = block;
	slot->refcount = 1;
	slot->pending = 1;
	slot->num_waiters = 0;
	slot->error = 0;
	return slot;
}

int
cache_find_locked(squashfs_block_cache *cache, u64 block)
{
	lock_assert_held(&cache->lock);
	int i = cache->curr_blk;
	for (int n = 0; n < cache->entries; n++) {
		if (cache->entry[i].block == block)
			return i;
		i = (i + 1) % cache->entries;
	}
	return -1;
}

} // namespace

squashfs_block_cache *
squashfs_cache_create(const char *name, int entries, int block_size)
{
	auto *cache = static_cast<squashfs_block_cache *>(kzalloc(sizeof(squashfs_block_cache), GFP_KERNEL));
	if (!cache) {
		printk(KERN_ERR "SQUASHFS error: Failed to allocate %s cache\n", name);
		return nullptr;
	}
	cache->entry = entries > 0 && size_t(entries) < size_t(-1) / sizeof(squashfs_cache_slot)
		? static_cast<squashfs_cache_slot *>(kzalloc(size_t(entries) * sizeof(squashfs_cache_slot), GFP_KERNEL))
		: nullptr;
	if (!cache->entry) {
		printk(KERN_ERR "SQUASHFS error: Failed to allocate %s cache\n", name);
		kfree(cache);
		return nullptr;
	}
	cache->name = name;
	cache->entries = entries;
	cache->unused = entries;
	cache->block_size = block_size;
	cache->pages = block_size >> SQUASHFS_PAGE_SHIFT;
	if (!cache->pages)
		cache->pages = 1;
	init_waitqueue_head(&cache->wait_queue);
	for (int i = 0; i < entries; i++) {
		if (!cache_slot_build(cache, &cache->entry[i], name)) {
			squashfs_cache_destroy(cache);
			return nullptr;
		}
	}
	return cache;
}

void
squashfs_cache_destroy(squashfs_block_cache *cache)
{
	if (!cache)
		return;
	for (int i = 0; i < cache->entries; i++)
		cache_slot_free(&cache->entry[i], cache->pages);
	kfree(cache->entry);
	kfree(cache);
}

squashfs_cache_slot *
squashfs_cache_lookup(superblock *sb, squashfs_block_cache *cache, u64 block, int length)
{
	squashfs_cache_slot *slot;
	spin_lock(&cache->lock);
	for (;;) {
		int i = cache_find_locked(cache, block);
		if (i >= 0) {
			slot = &cache->entry[i];
			cache->curr_blk = i;
			if (slot->refcount++ == 0)
				cache->unused--;
			if (slot->pending) {
				slot->num_waiters++;
				spin_unlock(&cache->lock);
				wait_event(&slot->wait_queue, [slot] { return !slot->pending; });
				spin_lock(&cache->lock);
				slot->num_waiters--;
			}
			spin_unlock(&cache->lock);
			break;
		}
		if (cache->unused == 0) {
			cache->num_waiters++;
			spin_unlock(&cache->lock);
			wait_event(&cache->wait_queue, [cache] { return cache->unused != 0; });
			spin_lock(&cache->lock);
			cache->num_waiters--;
			continue;
		}
		slot = cache_slot_claim_locked(cache, block);
		spin_unlock(&cache->lock);
		cache_slot_fill(sb, cache, slot, block, length);
		break;
	}
	if (slot->error)
		printk(KERN_ERR "SQUASHFS error: Unable to read %s cache entry [%llx]\n", cache->name,
		       (unsigned long long)block);
	return slot;
}

void
squashfs_cache_release(squashfs_cache_slot *slot)
{
	squashfs_block_cache *cache = slot->cache;
	spin_lock(&cache->lock);
	bool wake = false;
	if (--slot->refcount == 0) {
		cache->unused++;
		wake = cache->num_waiters != 0;
	}
	spin_unlock(&cache->lock);
	if (wake)
		wake_up(&cache->wait_queue);
}

int
squashfs_cache_copy_out(void *buffer, squashfs_cache_slot *slot, int offset, int length)
{
	int remaining = length;
	// Offsets come from the image (fragment offsets); one before the slot copies nothing.
	if (length == 0 || offset < 0)
		return 0;
	if (!buffer)
		return squashfs_min(length, slot->length - offset);
	auto *out = static_cast<char *>(buffer);
	while (offset < slot->length) {
		const char *from = static_cast<const char *>(slot->data[offset / int(SQUASHFS_PAGE_SIZE)]) +
				   offset % int(SQUASHFS_PAGE_SIZE);
		int piece = squashfs_min(slot->length - offset, int(SQUASHFS_PAGE_SIZE) - offset % int(SQUASHFS_PAGE_SIZE));
		if (piece >= remaining) {
			memcpy(out, from, size_t(remaining));
			remaining = 0;
			break;
		}
		memcpy(out, from, size_t(piece));
		out += piece;
		offset += piece;
		remaining -= piece;
	}
	return length - remaining;
}

int
squashfs_meta_read(superblock *sb, void *buffer, u64 *block, int *offset, int length)
{
	squashfs_sb_info *msblk = squashfs_sb(sb);
	auto *out = static_cast<char *>(buffer);
	int remaining = length;
	while (remaining) {
		squashfs_cache_slot *slot = squashfs_cache_lookup(sb, msblk->block_cache, *block, 0);
		if (slot->error) {
			int error = slot->error;
			squashfs_cache_release(slot);
			return error;
		}
		if (*offset >= slot->length) {
			squashfs_cache_release(slot);
			return -EIO;
		}
		int bytes = out ? squashfs_cache_copy_out(out, slot, *offset, remaining)
				: squashfs_min(slot->length - *offset, remaining);
		if (out)
			out += bytes;
		remaining -= bytes;
		*offset += bytes;
		if (*offset == slot->length) {
			*block = slot->next_index;
			*offset = 0;
		}
		squashfs_cache_release(slot);
	}
	return length;
}

squashfs_cache_slot *
squashfs_fragment_fetch(superblock *sb, u64 start_block, int length)
{
	return squashfs_cache_lookup(sb, squashfs_sb(sb)->fragment_cache, start_block, length);
}

squashfs_cache_slot *
squashfs_datablock_fetch(superblock *sb, u64 start_block, int length)
{
	return squashfs_cache_lookup(sb, squashfs_sb(sb)->read_page, start_block, length);
}

void *
squashfs_table_load(superblock *sb, u64 block, int length)
{
	int pages = (length + int(SQUASHFS_PAGE_SIZE) - 1) >> SQUASHFS_PAGE_SHIFT;
	auto *table = static_cast<char *>(kmalloc(size_t(length), GFP_KERNEL));
	if (!table)
		return ERR_PTR(-ENOMEM);
	auto **data = static_cast<void **>(kzalloc(size_t(pages) * sizeof(void *), GFP_KERNEL));
	squashfs_output_actor *actor = data ? squashfs_actor_create(data, pages, length) : nullptr;
	if (!actor) {
		kfree(data);
		kfree(table);
		return ERR_PTR(-ENOMEM);
	}
	for (int i = 0; i < pages; i++)
		data[i] = table + i * int(SQUASHFS_PAGE_SIZE);
	int res = squashfs_read_data(sb, block, length | int(SQUASHFS_COMPRESSED_BIT_BLOCK), nullptr, actor);
	squashfs_actor_free(actor);
	kfree(data);
	if (res < 0) {
		kfree(table);
		return ERR_PTR(res);
	}
	return table;
}

} // namespace kernel
