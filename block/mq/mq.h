// What the multi-queue layer's files share.
#pragma once

#include "../blk.h"

#include <kernel/block/blk_mq.h>

namespace kernel {

// What a tag allocation works from; the contexts may change while it sleeps.
struct mq_alloc_data {
	block_queue *queue;
	gfp_t gfp;
	bool reserved;
	mq_sw_context *ctx;
	mq_hw_context *hctx;
};

inline bool hctx_stopped(const mq_hw_context *hctx)
{
	return __atomic_load_n(&hctx->state, __ATOMIC_RELAXED) & (1ul << MQ_S_STOPPED);
}
inline bool hctx_test_and_set_state(mq_hw_context *hctx, unsigned bit)
{
	return __atomic_fetch_or(&hctx->state, 1ul << bit, __ATOMIC_SEQ_CST) & (1ul << bit);
}
inline bool hctx_test_and_clear_state(mq_hw_context *hctx, unsigned bit)
{
	return __atomic_fetch_and(&hctx->state, ~(1ul << bit), __ATOMIC_SEQ_CST) & (1ul << bit);
}
inline bool hctx_test_state(const mq_hw_context *hctx, unsigned bit)
{
	return __atomic_load_n(&hctx->state, __ATOMIC_RELAXED) & (1ul << bit);
}

// The current processor's software context (one processor: always the first).
inline mq_sw_context *mq_current_ctx(block_queue *queue) { return &queue->mq_sw_contexts[0]; }
inline mq_hw_context *mq_hctx_of(block_queue *queue, const mq_sw_context *ctx)
{
	return queue->mq_hw_contexts[queue->mq_cpu_map[ctx->cpu]];
}
inline mq_sw_context *rq_ctx(const request *rq) { return static_cast<mq_sw_context *>(rq->mq_context); }

// Bitmaps (mq_tag.cpp).
[[nodiscard]] int mq_bitmap_init(mq_tag_bitmap *bt, u32 depth);
void mq_bitmap_free(mq_tag_bitmap *bt);
void mq_bitmap_update_count(mq_tag_bitmap *bt, u32 depth);
[[nodiscard]] int mq_bitmap_search(mq_tag_bitmap *bt, u32 *hint, mq_hw_context *hctx,
				   mq_tag_map *tags);
[[nodiscard]] u32 mq_bitmap_free_count(const mq_tag_bitmap *bt);
[[nodiscard]] u32 mq_tag_get(mq_alloc_data *data);
void mq_tag_put(mq_hw_context *hctx, u32 tag, u32 *hint);
bool mq_tag_busy(mq_hw_context *hctx);
void mq_tag_idle(mq_hw_context *hctx);
// Free tags of the normal bitmap, of the reserved one.
void mq_tag_counts(const mq_tag_map *tags, u32 *normal_free, u32 *reserved_free);

// Request storage (mq_tagset.cpp).
[[nodiscard]] mq_tag_map *mq_request_map_create(mq_tagset *set, unsigned hctx_index);
void mq_request_map_free(mq_tagset *set, mq_tag_map *tags, unsigned hctx_index);

// The processor map (mq_cpumap.cpp).
[[nodiscard]] unsigned *mq_cpu_map_create(mq_tagset *set);
[[nodiscard]] int mq_cpu_map_node(const unsigned *map, unsigned index);
extern mutex mq_all_queues_lock;

// Requests and dispatch (mq_request.cpp, mq_dispatch.cpp).
[[nodiscard]] int mq_queue_enter(block_queue *queue, gfp_t gfp);
void mq_queue_exit(block_queue *queue);
void mq_freeze_queue(block_queue *queue);
void mq_unfreeze_queue(block_queue *queue);
[[nodiscard]] request *mq_alloc_from(mq_alloc_data *data, u32 rw);
void mq_free_request(request *rq);
void mq_insert_request_locked(mq_hw_context *hctx, mq_sw_context *ctx, request *rq,
			      bool at_head);
void mq_insert_request(request *rq, bool at_head, bool run, bool async);
void mq_run_hw_context_now(mq_hw_context *hctx);
void mq_make_request(block_queue *queue, bio *b);
void mq_make_request_sq(block_queue *queue, bio *b);
void mq_requeue_work(work_struct *work);
void mq_run_work(work_struct *work);
void mq_delay_work(work_struct *work);

// A sysfs page listing the requests of a list under a title (mq_sysfs.cpp).
[[nodiscard]] ssize_t mq_show_request_list(char *page, const char *title, const list_link *list);

// Timeouts (mq_request.cpp).
void mq_timeout_timer(unsigned long data);
void mq_arm_timeout(request *rq);

// Flush records of the hardware contexts: the flush request's tag is depth + index.
[[nodiscard]] request *mq_flush_request_of(mq_hw_context *hctx);

} // namespace kernel
