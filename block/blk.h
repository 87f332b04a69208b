// What the block layer's own files share and nobody else needs.
#pragma once

#include <kernel/block/blkdev.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/spinlock.h>

namespace kernel {

struct kmem_cache;
struct workqueue_struct;

// Direction class: 1 synchronous (reads, synchronous writes), 0 asynchronous.
inline int rw_class(u64 flags) { return bio_is_sync(u32(flags)) ? 1 : 0; }
inline int rq_class(const request *rq) { return rw_class(rq->command_flags); }

inline bool queue_flagged(const block_queue *queue, u32 bits) { return queue->flags & bits; }
inline bool queue_dying(const block_queue *queue) { return queue->flags & QUEUE_DYING; }
inline bool queue_bypassing(const block_queue *queue) { return queue->flags & QUEUE_BYPASS; }

inline u64 rq_end_sector(const request *rq) { return rq->sector + blk_rq_sectors(rq); }
inline bool rq_mergeable(const request *rq)
{
	return rq->kind == RQ_KIND_FS && !(rq->command_flags & RQ_NOMERGE_MASK);
}
inline bool rq_on_list(const request *rq) { return !list_empty(&rq->queue_link); }
inline request *rq_of_link(list_link *link) { return container_of(link, request, queue_link); }

// Bio lists (queue_next chains with a tail).
inline void bio_list_init(bio_list *list) { list->head = list->tail = nullptr; }
inline bool bio_list_empty(const bio_list *list) { return !list->head; }
inline void
bio_list_add(bio_list *list, bio *bio)
{
	bio->queue_next = nullptr;
	if (list->tail)
		list->tail->queue_next = bio;
	else
		list->head = bio;
	list->tail = bio;
}
inline bio *
bio_list_pop(bio_list *list)
{
	bio *head = list->head;
	if (head) {
		list->head = head->queue_next;
		if (!list->head)
			list->tail = nullptr;
		head->queue_next = nullptr;
	}
	return head;
}
inline void
bio_list_merge(bio_list *list, bio_list *more)
{
	if (!more->head)
		return;
	if (list->tail)
		list->tail->queue_next = more->head;
	else
		list->head = more->head;
	list->tail = more->tail;
}

// The "kblockd" work queue and the request cache (block_core_init).
extern workqueue_struct *kblockd_workqueue;
extern kmem_cache *blk_requestq_cachep;
extern kmem_cache *request_cachep;
// The low-memory page-frame limit every new queue's bounce limit starts at.
extern u32 blk_max_low_pfn;
extern u32 blk_max_pfn;

// The request's largest size in sectors for its kind and start (chunk boundaries).
[[nodiscard]] unsigned blk_rq_get_max_sectors(const request *rq);
// The size and segment checks of blk_rq_check_limits for any request: 0 or -EIO.
[[nodiscard]] int rq_check_limits(block_queue *queue, request *rq);
// bio_add_page against a known queue.
int bio_add_page_to_queue(block_queue *queue, bio *bio, page *page, unsigned len,
			  unsigned offset);
void recompute_congestion(block_queue *queue);
// The partition start of a device (0 for a whole disk) and its size in sectors.
[[nodiscard]] u64 bdev_start_sector(const bdev *bd);
[[nodiscard]] u64 bdev_nr_sectors(const bdev *bd);

// Request allocation (lock held on entry; released on return in both outcomes).
[[nodiscard]] request *request_alloc_wait(block_queue *queue, u32 rw_flags, bio *bio,
					  gfp_t gfp) RELEASE(queue->lock);
void blk_drain_queue(block_queue *queue, bool drain_all);

// Filling a new request from its first bio; merging a bio into the task's plugged requests
// of the queue (newest first; *count gets their number).
void init_request_from_bio(request *rq, bio *b);
[[nodiscard]] bool plug_merge_attempt(block_queue *queue, bio *b, unsigned *count);

// The multi-queue layer's side of the core, for queues with mq_operations.
void mq_cleanup_queue(block_queue *queue);
void mq_release_queue(block_queue *queue);
[[nodiscard]] int mq_update_nr_requests(block_queue *queue, unsigned nr);
void mq_finish_setup(block_queue *queue);
void mq_put_request(request *rq);
[[nodiscard]] request *mq_get_request(block_queue *queue, int rw, gfp_t gfp);
void mq_flush_plug_list(blk_plug *plug, bool from_schedule);
// Inserts one request (pass-through or flush step) and runs its hardware context.
void mq_insert_one(request *rq, bool at_head, bool run, bool async);
// Takes a flush or FUA request into its hardware context's flush sequence.
void mq_insert_flush(request *rq);

// Merging (lock held).
[[nodiscard]] bool back_merge_fits(block_queue *queue, request *rq, bio *bio);
[[nodiscard]] bool front_merge_fits(block_queue *queue, request *rq, bio *bio);
[[nodiscard]] bool bio_can_merge_into(request *rq, bio *bio);
[[nodiscard]] int bio_merge_direction(request *rq, bio *bio);
[[nodiscard]] bool merge_two_requests(block_queue *queue, request *rq, request *next);
[[nodiscard]] bool try_merge_with_next(block_queue *queue, request *rq);
[[nodiscard]] bool try_merge_with_previous(block_queue *queue, request *rq);
[[nodiscard]] bool try_insert_merge(block_queue *queue, request *rq, request *next);
void rq_mark_mixed_merge(request *rq);
[[nodiscard]] unsigned count_chain_segments(block_queue *queue, bio *bio, bool no_merge);
// Appends (back) or prepends (front) a bio to a request the merge checks accepted.
void bio_attach_back(request *rq, bio *bio);
void bio_attach_front(request *rq, bio *bio);

// Merge hash (lock held).
void merge_hash_add(block_queue *queue, request *rq);
void merge_hash_del(request *rq);
[[nodiscard]] request *merge_hash_find(block_queue *queue, u64 sector);

// Flush sequencing (lock held), one record per request-function queue.
struct flush_queue {
	bool delayed;			// dispatch held back while the flush runs
	unsigned pending_index;		// the list collecting waiters for the next flush
	unsigned running_index;		// the list the flush in flight serves
	unsigned long pending_since;	// jiffies the pending list became non-empty
	list_link lists[2];
	list_link data_in_flight;
	request *flush_rq;
};
[[nodiscard]] flush_queue *alloc_flush_queue(block_queue *queue, int node, unsigned cmd_size);
void free_flush_queue(flush_queue *fq);
// Takes a request with the flush or FUA bit into the sequence its queue needs.
void insert_flush_request(request *rq);
// Whether dispatch must hand out nothing while a flush that cannot be queued is in flight.
[[nodiscard]] bool flush_holds_dispatch(block_queue *queue);

// The queue's deadline timer: set up with the queue, stopped with it.
void blk_timeout_init(block_queue *queue);
void blk_timeout_stop(block_queue *queue);

// User pages pinned by mapped bios and not yet released.
extern atomic_t bio_pinned_pages;

// Statistics of requests with a disk.
void blk_account_io_start(request *rq, bool new_io);
void blk_account_io_merge_bio(request *rq);
void blk_account_io_completion(request *rq, unsigned bytes);
void blk_account_io_done(request *rq);
void blk_account_io_merge_request(request *next);

} // namespace kernel
