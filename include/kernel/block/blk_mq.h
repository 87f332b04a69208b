// The multi-queue block layer: a driver describes its hardware queues in a tag set, and
// blk_mq_init_queue builds a queue whose requests are preallocated per hardware queue and
// addressed by tag, whose submitters put requests on per-processor software contexts, and
// whose hardware contexts hand them to the driver's queue_request without the queue lock.
// Also the legacy tag map of request-function queues that keep several commands in their
// hardware at once.
#pragma once

#include <kernel/block/blkdev.h>
#include <kernel/device/kobject.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/spinlock.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/atomic.h>
#include <lib/list.h>

namespace kernel {

struct gendisk;
struct mq_hw_context;

// Legacy tags: which tags of a request-function queue are busy and which request holds
// each. Shared between queues of one adapter, hence counted.
struct tag_map {
	request **tag_index;	// allocated-depth entries
	u32 *tag_bits;		// (allocated depth + 31) / 32 words; a set bit is busy
	int depth;		// tags handed out lie in 0 .. depth - 1
	int allocated_depth;
	atomic_t refcount;
};

[[nodiscard]] tag_map *blk_init_tags(int depth);
void blk_free_tags(tag_map *map);
[[nodiscard]] int blk_queue_init_tags(block_queue *queue, int depth, tag_map *map);
[[nodiscard]] int blk_queue_resize_tags(block_queue *queue, int new_depth);
// 0 tagged and started; 1 no tag now (the request stays queued). Queue lock held.
[[nodiscard]] int blk_queue_start_tag(block_queue *queue, request *rq);
void blk_queue_end_tag(block_queue *queue, request *rq);
[[nodiscard]] request *blk_queue_find_tag(block_queue *queue, int tag);
void blk_queue_invalidate_tags(block_queue *queue);
void blk_queue_free_tags(block_queue *queue);
void queue_release_tags(block_queue *queue);

// Tag bitmaps of the multi-queue layer.
constexpr unsigned MQ_WAIT_STATES = 8;
constexpr unsigned MQ_MAX_DEPTH = 10240;
constexpr u32 MQ_TAG_FAIL = ~0u;

struct mq_tag_word {
	u32 word;	// a set bit is a busy tag
	u32 depth;	// tags of this word in use
};

struct mq_wait_state {
	atomic_t wait_count;
	wait_queue_head wait;
};

struct mq_tag_bitmap {
	u32 depth;
	u32 wake_batch;		// freed tags per wake-up
	u32 bits_per_word;	// log2 of tags per word
	u32 words;
	mq_tag_word *map;
	atomic_t wake_index;
	mq_wait_state *states;	// MQ_WAIT_STATES
	atomic_t sleepers;	// tasks waiting on any state: frees skip the scan without
};

struct mq_tag_map {
	u32 nr_tags;		// including the reserved ones
	u32 nr_reserved;	// tags 0 .. nr_reserved - 1
	atomic_t active_queues;	// hardware contexts of a shared set holding tags
	mq_tag_bitmap normal;
	mq_tag_bitmap reserved;
	request **rqs;
	list_link page_list;	// pages holding the requests
};

// Answers of queue_request.
constexpr int MQ_RQ_QUEUE_OK = 0;
constexpr int MQ_RQ_QUEUE_BUSY = 1;
constexpr int MQ_RQ_QUEUE_ERROR = 2;

// Tag-set and hardware-context flags.
constexpr u32 MQ_F_SHOULD_MERGE = 0x1;
constexpr u32 MQ_F_TAG_SHARED = 0x2;
constexpr u32 MQ_F_SG_MERGE = 0x4;
constexpr u32 MQ_F_SYSFS_UP = 0x8;

// Hardware-context state bits.
constexpr unsigned MQ_S_STOPPED = 0;
constexpr unsigned MQ_S_TAG_ACTIVE = 1;

struct mq_driver_ops {
	int (*queue_request)(mq_hw_context *hctx, request *rq, bool last);
	mq_hw_context *(*map_processor)(block_queue *queue, int cpu);
	int (*timed_out)(request *rq, bool reserved);	// BLK_EH_*
	void (*complete_request)(request *rq);
	int (*init_context)(mq_hw_context *hctx, void *driver_data, unsigned index);
	void (*exit_context)(mq_hw_context *hctx, unsigned index);
	int (*prepare_request)(void *driver_data, request *rq, unsigned hctx_index,
			       unsigned rq_index, int node);
	void (*release_request)(void *driver_data, request *rq, unsigned hctx_index,
				unsigned rq_index);
};

struct mq_tagset {
	const mq_driver_ops *ops;
	u32 nr_hw_queues;
	u32 queue_depth;
	u32 reserved_tags;
	u32 cmd_size;		// driver bytes after each request
	int node;
	u32 timeout;		// jiffies; 0 keeps the queue's default
	u32 flags;		// MQ_F_*
	void *driver_data;
	mq_tag_map **tags;	// one per hardware queue
	mutex tag_list_lock;
	list_link tag_list;	// queues using the set
};

struct mq_cpu_notifier {
	list_link list;
	int (*notify)(void *data, unsigned long action, unsigned cpu);
	void *data;
};

struct mq_ctx_map {
	unsigned words;
	unsigned bits_per_word;
	mq_tag_word *map;
};

constexpr unsigned MQ_DISPATCH_BUCKETS = 10;

struct mq_sw_context;

struct mq_hw_context {
	list_link dispatch;	// taken from the software contexts, not yet accepted
	unsigned long state;	// MQ_S_*
	delayed_work run_work;
	delayed_work delay_work;
	unsigned long cpumask;
	int next_cpu;
	int next_cpu_batch;
	u32 flags;		// MQ_F_*
	block_queue *queue;
	unsigned queue_num;
	flush_queue *flush;
	void *driver_data;
	mq_ctx_map ctx_map;	// software contexts with pending requests
	unsigned nr_ctx;
	mq_sw_context **ctxs;
	atomic_t wait_index;
	mq_tag_map *tags;
	unsigned long queued;
	unsigned long run;
	unsigned long dispatched[MQ_DISPATCH_BUCKETS];
	int node;
	u32 cmd_size;
	atomic_t nr_active;
	mq_cpu_notifier cpu_notifier;
	kobject kobj;
	spinlock lock;		// the dispatch list
};

struct mq_sw_context {
	list_link rq_list;
	unsigned cpu;
	unsigned index_hw;
	u32 last_tag;		// allocation hint
	unsigned long rq_dispatched[2];	// async, sync
	unsigned long rq_merged;
	unsigned long rq_completed[2];
	block_queue *queue;
	kobject kobj;
	spinlock lock;
};

// Driver side.
[[nodiscard]] int blk_mq_alloc_tag_set(mq_tagset *set);
void blk_mq_free_tag_set(mq_tagset *set);
// The queue, or the error pointer -ENOMEM.
[[nodiscard]] block_queue *blk_mq_init_queue(mq_tagset *set);
[[nodiscard]] mq_hw_context *blk_mq_map_queue(block_queue *queue, int cpu);
[[nodiscard]] request *blk_mq_tag_to_rq(mq_tag_map *tags, unsigned tag);
// A request or an error pointer: -EAGAIN when no tag, the queue's entry error otherwise.
[[nodiscard]] request *blk_mq_alloc_request(block_queue *queue, int rw, gfp_t gfp,
					    bool reserved);
void blk_mq_free_request(request *rq);
void blk_mq_start_request(request *rq);
void blk_mq_end_request(request *rq, int error);
void __blk_mq_end_request(request *rq, int error);
void blk_mq_complete_request(request *rq);
void blk_mq_requeue_request(request *rq);
void blk_mq_add_to_requeue_list(request *rq, bool at_head);
void blk_mq_kick_requeue_list(block_queue *queue);
void blk_mq_run_queues(block_queue *queue, bool async);
void blk_mq_run_hw_queue(mq_hw_context *hctx, bool async);
void blk_mq_stop_hw_queue(mq_hw_context *hctx);
void blk_mq_stop_hw_queues(block_queue *queue);
void blk_mq_start_hw_queue(mq_hw_context *hctx);
void blk_mq_start_hw_queues(block_queue *queue);
void blk_mq_start_stopped_hw_queues(block_queue *queue, bool async);
void blk_mq_delay_queue(mq_hw_context *hctx, unsigned long msecs);
[[nodiscard]] bool blk_mq_can_queue(mq_hw_context *hctx);
void blk_mq_tag_busy_iter(mq_hw_context *hctx,
			  void (*fn)(mq_hw_context *hctx, request *rq, void *data, bool reserved),
			  void *data);
// The driver's bytes after a request.
inline void *blk_mq_rq_to_pdu(request *rq) { return rq + 1; }

// The map processor of single-mapping drivers: processor 0 to context 0.
[[nodiscard]] mq_hw_context *blk_mq_map_queue_default(block_queue *queue, int cpu);

// Tags.
[[nodiscard]] mq_tag_map *mq_tag_map_create(u32 total, u32 reserved, int node);
void mq_tag_map_free(mq_tag_map *tags);
[[nodiscard]] int mq_tag_update_depth(mq_tag_map *tags, u32 total);
[[nodiscard]] bool mq_tag_free_test(const mq_tag_map *tags);

// Processor notifiers (never called on this one-processor system).
void mq_cpu_notifier_init(mq_cpu_notifier *notifier,
			  int (*fn)(void *data, unsigned long action, unsigned cpu), void *data);
void mq_cpu_notifier_register(mq_cpu_notifier *notifier);
void mq_cpu_notifier_unregister(mq_cpu_notifier *notifier);

// Sysfs ("mq" under the disk's directory).
[[nodiscard]] int mq_sysfs_register(gendisk *disk);
void mq_sysfs_unregister(gendisk *disk);

} // namespace kernel
