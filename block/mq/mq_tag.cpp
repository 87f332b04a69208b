// The multi-queue tag allocator: per hardware queue a normal and a reserved bitmap of
// words, searched from a per-software-context hint. A task that finds no tag sleeps on one
// of eight wait states; frees are counted per state and only every wake-batch-th free wakes
// a sleeper, so that a woken task finds a batch of tags rather than one. A tag set shared by
// several queues gives each active context a fair share of the normal tags.
#include "mq.h"

#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Hands out tag numbers by setting bits in small words and takes them back by clearing them.
// mq_tag_get searches from a hint and, where the caller may wait, goes on to a sleeping loop;
// mq_tag_put clears the bit and decides whether the free wakes a sleeper. Word depths, the wake
// batch and the eight wait states live in the bitmap, and active_queues in the map is what divides
// the normal tags among sharing contexts. Reserved tags are numbered first, so a normal tag is its
// bitmap index plus nr_reserved.
constexpr u32 TAG_WORD_BITS_MAX = 5;

inline u32 tags_per_word(const mq_tag_bitmap *bt) { return 1u << bt->bits_per_word; }

// Sets the lowest zero bit of the word in [from, end): the bit, or -1. A bit another setter
// took first is passed over.
inline int
word_take(mq_tag_word *w, u32 from, u32 end)
{
	if (from >= end)
		return -1;
	// An end of 32 is handled apart because shifting a 32-bit value by 32 is undefined. For from 1
	// and end 4 the mask is 0b1111 & ~0b0001 = 0b1110.
	const u32 range = (end >= 32 ? ~0u : (1u << end) - 1) & ~((1u << from) - 1);
	for (;;) {
		const u32 free = ~__atomic_load_n(&w->word, __ATOMIC_RELAXED) & range;
		if (!free)
			return -1;
		const u32 mask = free & -free;
		// The old value tells who won: if the bit was already set, another task took it after the
		// load, and the loop reads the word again. Acquire pairs with the release in
		// bitmap_clear_tag, so the new owner sees what the last one wrote before freeing.
		if (!(__atomic_fetch_or(&w->word, mask, __ATOMIC_ACQUIRE) & mask))
			return __builtin_ctz(mask);
	}
}

// Tells whether a context is still below its fair share. Contexts that are not sharing or not
// marked active pass freely, and so does a null one, which is how reserved tags escape the limit.
bool
may_queue(mq_hw_context *hctx, const mq_tag_bitmap *bt, mq_tag_map *tags)
{
	if (!hctx || !(hctx->flags & MQ_F_TAG_SHARED) ||
	    !hctx_test_state(hctx, MQ_S_TAG_ACTIVE) || bt->depth == 1)
		return true;
	const u32 users = u32(atomic_read(&tags->active_queues));
	if (!users)
		return true;
	// Rounded up, so 100 tags among 3 users give 34 each; 6 among 3 would give 2 and are raised to
	// 4.
	u32 share = (bt->depth + users - 1) / users;
	if (share < 4)
		share = 4;
	return u32(atomic_read(&hctx->nr_active)) < share;
}

// The search itself, inlined into the allocation path.
[[gnu::always_inline]] inline int
search(mq_tag_bitmap *bt, u32 *hint, mq_hw_context *hctx, mq_tag_map *tags)
{
	if (tags && !may_queue(hctx, bt, tags))
		return -1;
	// A bitmap of depth 0 has no map, so it must be left before the index is used.
	if (!bt->words)
		return -1;
	const u32 h = *hint;
	u32 index = h >> bt->bits_per_word;
	u32 offset = h & (tags_per_word(bt) - 1);
	// A hint beyond the last word would read past the map, so the search starts at tag 0 instead.
	if (index >= bt->words) {
		index = 0;
		offset = 0;
	}
	for (u32 i = 0; i < bt->words; i++) {
		mq_tag_word *w = &bt->map[index];
		int bit = word_take(w, offset, w->depth);
		// The bits below the hint are tried before moving on, so the first word is searched
		// completely. The end is capped by the word's depth, which a depth update may have brought
		// below the offset.
		if (bit < 0 && offset)
			bit = word_take(w, 0, offset < w->depth ? offset : w->depth);
		if (bit >= 0) {
			const u32 tag = (index << bt->bits_per_word) + u32(bit);
			// The hint moves on only when it was itself the tag taken. At depth 8, taking 3 makes
			// it 4, while taking 6 gives 7 >= 7 and wraps to 0.
			if (tag == h)
				*hint = tag + 1 >= bt->depth - 1 ? 0 : tag + 1;
			return int(tag);
		}
		offset = 0;
		index = index + 1 == bt->words ? 0 : index + 1;
	}
	*hint = 0;
	return -1;
}

// Spreads sleepers over the states in turn, by an index kept per hardware context; reserved tags
// pass no context and share state 0.
mq_wait_state *
wait_state_for(mq_tag_bitmap *bt, mq_hw_context *hctx)
{
	if (!hctx)
		return &bt->states[0];
	const int index = atomic_read(&hctx->wait_index);
	atomic_set(&hctx->wait_index, int((unsigned(index) + 1) % MQ_WAIT_STATES));
	return &bt->states[index];
}

// The first state with sleepers from the wake index on; the index follows it.
mq_wait_state *
wake_state(mq_tag_bitmap *bt)
{
	// Spares the common free, with nobody asleep, the walk over the states.
	if (!atomic_read(&bt->sleepers))
		return nullptr;
	int index = atomic_read(&bt->wake_index);
	for (unsigned i = 0; i < MQ_WAIT_STATES; i++) {
		mq_wait_state *ws = &bt->states[index];
		if (waitqueue_active(&ws->wait)) {
			const int seen = atomic_read(&bt->wake_index);
			if (seen != index)
				(void)cmpxchg(&bt->wake_index.counter, seen, index);
			return ws;
		}
		index = int((unsigned(index) + 1) % MQ_WAIT_STATES);
	}
	return nullptr;
}

[[gnu::always_inline]] inline void
bitmap_clear_tag(mq_tag_bitmap *bt, u32 tag)
{
	mq_tag_word *w = &bt->map[tag >> bt->bits_per_word];
	// Release makes the owner's writes visible to whoever takes the bit next. The bit is cleared
	// before sleepers are looked for, so a woken task can find it.
	__atomic_fetch_and(&w->word, ~(1u << (tag & (tags_per_word(bt) - 1))), __ATOMIC_RELEASE);
	mq_wait_state *ws = wake_state(bt);
	if (!ws)
		return;
	// Counts down from wake_batch: with a batch of 8, seven frees leave 1 and the eighth reaches 0
	// and wakes.
	const int left = atomic_sub_return(1, &ws->wait_count);
	if (left < 0) {
		// Another free has reached 0 but not yet refilled the count, so this one gives its
		// decrement back.
		atomic_inc(&ws->wait_count);
		return;
	}
	if (left)
		return;
	(void)atomic_add_return(int(bt->wake_batch), &ws->wait_count);
	// The next batch of frees is counted for the following state, so one state does not take all
	// wake-ups.
	const int index = atomic_read(&bt->wake_index);
	(void)cmpxchg(&bt->wake_index.counter, index, int((unsigned(index) + 1) % MQ_WAIT_STATES));
	wake_up(&ws->wait);
}

// Goes round the states once without touching their counts, for changes of share or depth that no
// free announces.
void
bitmap_wake_all(mq_tag_bitmap *bt)
{
	unsigned index = unsigned(atomic_read(&bt->wake_index));
	for (unsigned i = 0; i < MQ_WAIT_STATES; i++) {
		mq_wait_state *ws = &bt->states[index];
		if (waitqueue_active(&ws->wait))
			wake_up(&ws->wait);
		index = (index + 1) % MQ_WAIT_STATES;
	}
}

// A search that sleeps until it finds a tag; the contexts are looked up again after each
// sleep, since the task may come back elsewhere. Kept out of line: the search before it
// is the common path.
[[gnu::noinline]] int
bitmap_search_sleep(mq_alloc_data *data, mq_tag_bitmap *bt, mq_hw_context *hctx, u32 *hint,
		    mq_tag_map *tags)
{
	int tag;
	mq_wait_state *ws = wait_state_for(bt, hctx);
	for (;;) {
		wait_queue_entry wait;
		init_waitqueue_entry(&wait, get_current());
		atomic_inc(&bt->sleepers);
		// Queued before searching again: a tag freed between the search and io_schedule then finds
		// this task on the queue and makes it runnable, where the other order could lose the
		// wake-up.
		prepare_to_wait_exclusive(&ws->wait, &wait, TASK_UNINTERRUPTIBLE);
		tag = mq_bitmap_search(bt, hint, hctx, tags);
		if (tag >= 0) {
			finish_wait(&ws->wait, &wait);
			(void)atomic_sub_return(1, &bt->sleepers);
			return tag;
		}
		io_schedule();
		data->ctx = mq_current_ctx(data->queue);
		data->hctx = mq_hctx_of(data->queue, data->ctx);
		tags = data->hctx->tags;
		// For reserved tags hctx stays null, so the search skips the fair share although tags is
		// now set.
		if (data->reserved) {
			bt = &tags->reserved;
		} else {
			hctx = data->hctx;
			bt = &tags->normal;
			hint = &data->ctx->last_tag;
		}
		finish_wait(&ws->wait, &wait);
		(void)atomic_sub_return(1, &bt->sleepers);
		ws = wait_state_for(bt, data->reserved ? nullptr : hctx);
	}
}

} // namespace

// Spreads depth over the existing words without resizing them. Seven words of 2 tags given depth 8
// become 2, 2, 2, 2, 0, 0, 0, and a word of depth 0 yields nothing to a search.
void
mq_bitmap_update_count(mq_tag_bitmap *bt, u32 depth)
{
	const u32 per_word = tags_per_word(bt);
	u32 left = depth;
	for (u32 i = 0; i < bt->words; i++) {
		const u32 d = left < per_word ? left : per_word;
		bt->map[i].depth = d;
		left -= d;
	}
	// An eighth of the depth, held between 1 and 8: 20 tags give 2, and 64 or more give 8.
	if (!depth)
		bt->wake_batch = 1;
	else if (depth >= 64)
		bt->wake_batch = 8;
	else
		bt->wake_batch = depth / 8 ? depth / 8 : 1;
	bt->depth = depth;
}

// Expects a zeroed bitmap, since depth 0 leaves map and words as they are. On failure nothing
// stays allocated.
int
mq_bitmap_init(mq_tag_bitmap *bt, u32 depth)
{
	bt->bits_per_word = TAG_WORD_BITS_MAX;
	if (depth >= 4) {
		// Shrinks the words until at least four are filled, which spreads tasks over more words.
		// Depth 100 rejects 32 and 16 * 4 = 64 fits, giving 16 tags a word and 7 words.
		while ((4u << bt->bits_per_word) > depth)
			bt->bits_per_word--;
	}
	if (depth) {
		const u32 per_word = tags_per_word(bt);
		bt->words = (depth + per_word - 1) / per_word;
		bt->map = static_cast<mq_tag_word *>(kzalloc(bt->words * sizeof(mq_tag_word),
							     GFP_KERNEL));
		if (!bt->map)
			return -ENOMEM;
	}
	bt->states = static_cast<mq_wait_state *>(kzalloc(MQ_WAIT_STATES * sizeof(mq_wait_state),
							  GFP_KERNEL));
	if (!bt->states) {
		kfree(bt->map);
		bt->map = nullptr;
		return -ENOMEM;
	}
	// Must come before the loop, which copies the wake_batch computed here into the wait counts.
	mq_bitmap_update_count(bt, depth);
	for (unsigned i = 0; i < MQ_WAIT_STATES; i++) {
		__init_waitqueue_head(&bt->states[i].wait, "&bt->bs[i].wait", nullptr);
		atomic_set(&bt->states[i].wait_count, int(bt->wake_batch));
	}
	return 0;
}

void
mq_bitmap_free(mq_tag_bitmap *bt)
{
	kfree(bt->map);
	kfree(bt->states);
	bt->map = nullptr;
	bt->states = nullptr;
}

int
mq_bitmap_search(mq_tag_bitmap *bt, u32 *hint, mq_hw_context *hctx, mq_tag_map *tags)
{
	return search(bt, hint, hctx, tags);
}

// The words are read one after another without a lock, so under traffic the result is an estimate.
u32
mq_bitmap_free_count(const mq_tag_bitmap *bt)
{
	u32 busy = 0;
	for (u32 i = 0; i < bt->words; i++)
		busy += u32(__builtin_popcount(__atomic_load_n(&bt->map[i].word, __ATOMIC_RELAXED)));
	return bt->depth - busy;
}

// The caller must keep reserved within total, or the subtraction wraps; blk_mq_alloc_tag_set
// checks this. The rqs array is left null for mq_request_map_create to fill.
mq_tag_map *
mq_tag_map_create(u32 total, u32 reserved, int node)
{
	(void)node;
	if (total == ~0u) {
		printk(KERN_ERR "blk-mq: tag depth too large\n");
		return nullptr;
	}
	auto *tags = static_cast<mq_tag_map *>(kzalloc(sizeof(mq_tag_map), GFP_KERNEL));
	if (!tags)
		return nullptr;
	tags->nr_tags = total;
	tags->nr_reserved = reserved;
	list_init(&tags->page_list);
	if (mq_bitmap_init(&tags->normal, total - reserved)) {
		kfree(tags);
		return nullptr;
	}
	if (mq_bitmap_init(&tags->reserved, reserved)) {
		mq_bitmap_free(&tags->normal);
		kfree(tags);
		return nullptr;
	}
	return tags;
}

// Leaves rqs and the page list alone; mq_request_map_free releases those first.
void
mq_tag_map_free(mq_tag_map *tags)
{
	mq_bitmap_free(&tags->normal);
	mq_bitmap_free(&tags->reserved);
	kfree(tags);
}

u32
mq_tag_get(mq_alloc_data *data)
{
	mq_tag_map *tags = data->hctx->tags;
	if (data->reserved) {
		if (!tags->nr_reserved) {
			static bool warned;
			if (!warned) {
				warned = true;
				warn_slowpath_null("block/blk-mq-tag", __LINE__);
			}
			return MQ_TAG_FAIL;
		}
		u32 hint = 0;
		int tag = search(&tags->reserved, &hint, nullptr, nullptr);
		if (tag < 0 && (data->gfp & __GFP_WAIT))
			tag = bitmap_search_sleep(data, &tags->reserved, nullptr, &hint, nullptr);
		return tag < 0 ? MQ_TAG_FAIL : u32(tag);
	}
	int tag = search(&tags->normal, &data->ctx->last_tag, data->hctx, tags);
	if (tag < 0 && (data->gfp & __GFP_WAIT))
		tag = bitmap_search_sleep(data, &tags->normal, data->hctx, &data->ctx->last_tag, tags);
	// The reserved count is read through data->hctx again because the sleep may have replaced it.
	return tag < 0 ? MQ_TAG_FAIL : u32(tag) + data->hctx->tags->nr_reserved;
}

void
mq_tag_put(mq_hw_context *hctx, u32 tag, u32 *hint)
{
	mq_tag_map *tags = hctx->tags;
	if (tag >= tags->nr_reserved) {
		const u32 real = tag - tags->nr_reserved;
		// Checked against the size at creation, not the current depth, so a tag taken before a
		// reduction can still be put.
		if (real >= tags->nr_tags - tags->nr_reserved)
			panic("block/blk-mq-tag: putting tag %u outside the map", tag);
		bitmap_clear_tag(&tags->normal, real);
		*hint = real;
		return;
	}
	bitmap_clear_tag(&tags->reserved, tag);
}

bool
mq_tag_busy(mq_hw_context *hctx)
{
	// The plain test comes first, so the atomic exchange is left to the change to active, and a
	// context is counted once.
	if (!hctx_test_state(hctx, MQ_S_TAG_ACTIVE) &&
	    !hctx_test_and_set_state(hctx, MQ_S_TAG_ACTIVE))
		atomic_inc(&hctx->tags->active_queues);
	return true;
}

void
mq_tag_idle(mq_hw_context *hctx)
{
	if (!(hctx->flags & MQ_F_TAG_SHARED))
		return;
	if (!hctx_test_and_clear_state(hctx, MQ_S_TAG_ACTIVE))
		return;
	(void)atomic_sub_return(1, &hctx->tags->active_queues);
	// Comes after active_queues has dropped, so the woken tasks work out their larger share.
	bitmap_wake_all(&hctx->tags->normal);
}

int
mq_tag_update_depth(mq_tag_map *tags, u32 total)
{
	// Wraps when total is below nr_reserved, which the next test refuses before depth is used.
	const u32 depth = total - tags->nr_reserved;
	if (total < tags->nr_reserved || depth > tags->nr_tags - tags->nr_reserved)
		return -EINVAL;
	mq_bitmap_update_count(&tags->normal, depth);
	bitmap_wake_all(&tags->normal);
	return 0;
}

bool
mq_tag_free_test(const mq_tag_map *tags)
{
	if (!tags)
		return true;
	const mq_tag_bitmap *bt = &tags->normal;
	for (u32 i = 0; i < bt->words; i++) {
		const u32 used = __atomic_load_n(&bt->map[i].word, __ATOMIC_RELAXED);
		const u32 all = bt->map[i].depth >= 32 ? ~0u : (1u << bt->map[i].depth) - 1;
		// Bits above a reduced depth are masked off, since tags still held there say nothing about
		// room. A word of depth 0 counts as full.
		if ((used & all) != all)
			return true;
	}
	return false;
}

void
mq_tag_counts(const mq_tag_map *tags, u32 *normal_free, u32 *reserved_free)
{
	*normal_free = mq_bitmap_free_count(&tags->normal);
	*reserved_free = mq_bitmap_free_count(&tags->reserved);
}

bool
blk_mq_can_queue(mq_hw_context *hctx)
{
	return mq_tag_free_test(hctx->tags);
}

void
blk_mq_tag_busy_iter(mq_hw_context *hctx,
		     void (*fn)(mq_hw_context *hctx, request *rq, void *data, bool reserved),
		     void *data)
{
	mq_tag_map *tags = hctx->tags;
	auto walk = [&](const mq_tag_bitmap *bt, u32 base, bool reserved) {
		for (u32 i = 0; i < bt->words; i++) {
			// Works on a copy of the word, so tags taken or freed during the walk may be missed or
			// still visited.
			u32 bits = __atomic_load_n(&bt->map[i].word, __ATOMIC_ACQUIRE);
			while (bits) {
				const u32 bit = u32(__builtin_ctz(bits));
				bits &= bits - 1;
				const u32 tag = base + (i << bt->bits_per_word) + bit;
				request *rq = blk_mq_tag_to_rq(tags, tag);
				// Queues sharing the set have requests in the same map; those of other queues are
				// passed over.
				if (rq && rq->queue == hctx->queue)
					fn(hctx, rq, data, reserved);
			}
		}
	};
	if (tags->nr_reserved)
		walk(&tags->reserved, 0, true);
	walk(&tags->normal, tags->nr_reserved, false);
}

} // namespace kernel
