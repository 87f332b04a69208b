// Legacy request tags: a request-function driver whose hardware holds several commands gives
// each started request a tag and finds it again by that tag at completion. A map may serve
// several queues (one adapter, several disks) and is counted; since it is then used under
// several queue locks, its bits change only by atomic operations and a tag's index slot is
// written only while its bit is held.
#include "../blk.h"

#include <kernel/block/blk_mq.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/find_bit.h>
#include <lib/string.h>

namespace kernel {

namespace {

inline unsigned words_for(int depth) { return unsigned(depth + 31) / 32; }

bool
test_and_set_tag(u32 *bits, unsigned tag)
{
	const u32 mask = 1u << (tag % 32);
	return __atomic_fetch_or(&bits[tag / 32], mask, __ATOMIC_ACQUIRE) & mask;
}

bool
test_and_clear_tag(u32 *bits, unsigned tag)
{
	const u32 mask = 1u << (tag % 32);
	return __atomic_fetch_and(&bits[tag / 32], ~mask, __ATOMIC_RELEASE) & mask;
}

int
init_tag_map(block_queue *queue, tag_map *map, int depth)
{
	if (queue && depth > int(queue->nr_requests) * 2) {
		depth = int(queue->nr_requests) * 2;
		printk(KERN_ERR "%s: adjusted depth to %d\n", "init_tag_map", depth);
	}
	auto **index = static_cast<request **>(kzalloc(size_t(depth) * sizeof(request *),
						       GFP_ATOMIC));
	auto *bits = static_cast<u32 *>(kzalloc(words_for(depth) * sizeof(u32), GFP_ATOMIC));
	if (!index || !bits) {
		kfree(index);
		kfree(bits);
		return -ENOMEM;
	}
	map->tag_index = index;
	map->tag_bits = bits;
	map->depth = depth;
	map->allocated_depth = depth;
	return 0;
}

tag_map *
new_tag_map(block_queue *queue, int depth)
{
	auto *map = static_cast<tag_map *>(kzalloc(sizeof(tag_map), GFP_ATOMIC));
	if (!map)
		return nullptr;
	if (init_tag_map(queue, map, depth)) {
		kfree(map);
		return nullptr;
	}
	atomic_set(&map->refcount, 1);
	return map;
}

// The top tags stay for synchronous I/O: an asynchronous request sees a smaller map.
int
start_limit(const tag_map *map, const request *rq)
{
	int limit = map->depth;
	if (rq_is_sync(rq) || limit <= 1)
		return limit;
	return limit == 2 ? 1 : limit == 3 ? 2 : limit - 2;
}

} // namespace

tag_map *
blk_init_tags(int depth)
{
	return new_tag_map(nullptr, depth);
}

void
blk_free_tags(tag_map *map)
{
	if (atomic_sub_return(1, &map->refcount))
		return;
	if (find_first_bit(map->tag_bits, unsigned(map->depth)) < unsigned(map->depth))
		panic("block/blk-tag: freeing a tag map with busy tags");
	kfree(map->tag_index);
	map->tag_index = nullptr;
	kfree(map->tag_bits);
	map->tag_bits = nullptr;
	kfree(map);
}

int
blk_queue_init_tags(block_queue *queue, int depth, tag_map *map)
{
	if (map && queue->tags && map != queue->tags)
		panic("block/blk-tag: a queue given a second tag map");
	if (!map && !queue->tags) {
		map = new_tag_map(queue, depth);
		if (!map)
			return -ENOMEM;
	} else if (queue->tags) {
		const int err = blk_queue_resize_tags(queue, depth);
		if (err)
			return err;
		queue->flags |= QUEUE_TAGGED;
		return 0;
	} else {
		atomic_inc(&map->refcount);
	}
	queue->tags = map;
	queue->flags |= QUEUE_TAGGED;
	list_init(&queue->busy_tag_list);
	return 0;
}

// A resize the queue's limit cuts below what is allocated is refused, keeping the old map:
// copying the old arrays into smaller ones would run past them.
int
blk_queue_resize_tags(block_queue *queue, int new_depth)
{
	tag_map *map = queue->tags;
	if (!map)
		return -ENXIO;
	if (new_depth <= map->allocated_depth) {
		map->depth = new_depth;
		return 0;
	}
	if (atomic_read(&map->refcount) != 1)
		return -EBUSY;
	if (new_depth > int(queue->nr_requests) * 2 &&
	    int(queue->nr_requests) * 2 < map->allocated_depth)
		return -EINVAL;
	request **old_index = map->tag_index;
	u32 *old_bits = map->tag_bits;
	const int old_depth = map->allocated_depth;
	if (init_tag_map(queue, map, new_depth))
		return -ENOMEM;
	memcpy(map->tag_index, old_index, size_t(old_depth) * sizeof(request *));
	memcpy(map->tag_bits, old_bits, words_for(old_depth) * sizeof(u32));
	kfree(old_index);
	kfree(old_bits);
	return 0;
}

int
blk_queue_start_tag(block_queue *queue, request *rq)
{
	tag_map *map = queue->tags;
	if (rq->command_flags & RQ_TAGGED) {
		printk(KERN_ERR "%s: request %p for device [%s] already tagged %d",
		       "blk_queue_start_tag", static_cast<void *>(rq),
		       rq->target_disk ? rq->target_disk->disk_name : "?", rq->tag_number);
		panic("block/blk-tag: a request tagged twice");
	}
	const int limit = start_limit(map, rq);
	if (!rq_is_sync(rq) && map->depth > 1 && int(queue->started_count[0]) > limit)
		return 1;
	unsigned tag;
	do {
		tag = find_first_zero_bit(map->tag_bits, unsigned(limit));
		if (tag >= unsigned(limit))
			return 1;
	} while (test_and_set_tag(map->tag_bits, tag));
	rq->command_flags |= RQ_TAGGED;
	rq->tag_number = int(tag);
	map->tag_index[tag] = rq;
	blk_start_request(rq);
	list_add(&rq->queue_link, &queue->busy_tag_list);
	return 0;
}

void
blk_queue_end_tag(block_queue *queue, request *rq)
{
	tag_map *map = queue->tags;
	const int tag = rq->tag_number;
	if (tag < 0 || tag >= map->allocated_depth)
		panic("block/blk-tag: ending tag %d outside the map", tag);
	list_del_init(&rq->queue_link);
	rq->command_flags &= ~RQ_TAGGED;
	rq->tag_number = -1;
	if (!map->tag_index[tag])
		printk(KERN_ERR "%s: tag %d is missing\n", "blk_queue_end_tag", tag);
	map->tag_index[tag] = nullptr;
	if (!test_and_clear_tag(map->tag_bits, unsigned(tag)))
		printk(KERN_ERR "%s: attempt to clear non-busy tag (%d)\n", "blk_queue_end_tag",
		       tag);
}

request *
blk_queue_find_tag(block_queue *queue, int tag)
{
	tag_map *map = queue->tags;
	if (!map || tag < 0 || tag >= map->allocated_depth)
		return nullptr;
	return map->tag_index[tag];
}

void
blk_queue_invalidate_tags(block_queue *queue)
{
	while (!list_empty(&queue->busy_tag_list))
		blk_requeue_request(queue, rq_of_link(queue->busy_tag_list.next));
}

void
blk_queue_free_tags(block_queue *queue)
{
	queue->flags &= ~QUEUE_TAGGED;
}

void
queue_release_tags(block_queue *queue)
{
	if (!queue->tags)
		return;
	blk_free_tags(queue->tags);
	queue->tags = nullptr;
	queue->flags &= ~QUEUE_TAGGED;
}

} // namespace kernel
