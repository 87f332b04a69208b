// The multi-queue layer: tag bitmaps and their hints, the fair share of a shared tag set,
// batched wake-ups, tag-set sizes, and queues on the multi-queue test disk (dispatch
// counts, requeue order, sharing, data through both bio entry points, flushes, timeouts,
// removal with requests in flight, the request-list page and nr_requests).
#include <kernel/block/bio.h>
#include <kernel/block/blk_mq.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <ktest/block_bio_test.h>
#include <ktest/tmq.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "mq.h"

// Checks the tag allocator on bare bitmaps and maps first, then whole queues on a test disk whose
// driver can hold, hang, delay or refuse requests. The disk tests build an mq_disk from a
// tmq_config, send bios through send, and poll their outcomes with wait_for or inspect the
// driver's trace and the tag counters. Tests over several cases report through CASE_FAIL, which
// adds the values of the failing row. The order inside a test matters, since hints, wait counts
// and held tags carry over from one step to the next.
#define CASE_FAIL(...) ::kernel::ktest_fail(ktest_self, __FILE__, __LINE__, __VA_ARGS__)

namespace kernel {

namespace {

// The same mode is used to open and to put the block device, so the two match.
constexpr u32 RW = BDEV_MODE_READ | BDEV_MODE_WRITE;

// Owns a test disk and its open block device for one scope. A failed creation or opening leaves bd
// null, which is why tests assert d.bd before anything else.
struct mq_disk {
	tmq *t;
	bdev *bd = nullptr;

	explicit mq_disk(const tmq_config &c)
	{
		t = tmq_create(c, nullptr);
		if (!t)
			return;
		bdev *b = blkdev_get_by_dev(disk_devt(tmq_gendisk(t)), RW, nullptr);
		bd = IS_ERR(b) ? nullptr : b;
		// Drops whatever opening the disk sent to the driver, so that a test's own requests start
		// at trace index 0.
		tmq_trace_clear(t);
	}
	~mq_disk()
	{
		// The block device is put before the disk beneath it is destroyed.
		if (bd)
			blkdev_put(bd, RW);
		tmq_destroy(t);
	}
	// A copy would put the same block device and destroy the same disk a second time.
	mq_disk(const mq_disk &) = delete;
	mq_disk &operator=(const mq_disk &) = delete;

	mq_hw_context *hctx(unsigned i = 0) { return tmq_queue(t)->mq_hw_contexts[i]; }

	// The trace as words: operation and start, "u" when it kept FUA.
	const char *
	trace()
	{
		// One buffer serves all calls, so a returned string holds until the next call.
		static char text[160];
		return bio_test_trace_words(
			text, sizeof text, tmq_trace_count(t),
			[this](unsigned i) { return tmq_trace_at(t, i); }, TMQ_FLUSH, TMQ_WRITE);
	}
};

using outcome = bio_outcome;

// Does not wait for the bio; the outcome has to live until it completes, and its call count is
// what wait_for polls.
void
send(mq_disk &d, u32 rw, u64 sector, unsigned pages, outcome *o, u8 fill = 0x5a)
{
	bio_test_send(d.bd, rw, sector, pages, o, fill);
}

// Waits (in the board's time) until the bios are back.
bool
wait_for(const outcome *o, int calls, unsigned max_ms = 5000)
{
	for (unsigned waited = 0; waited < max_ms; waited++) {
		// Accepts more calls than asked for, so a test that cares about double completion must
		// compare calls itself.
		if (__atomic_load_n(&o->calls, __ATOMIC_SEQ_CST) >= calls)
			return true;
		msleep(1);
	}
	return false;
}

// Reads one page at sector into buf: the bio's error.
int
read_page(mq_disk &d, u64 sector, u8 *buf)
{
	bio *b = bio_alloc(GFP_KERNEL, 1);
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	b->bdev = d.bd;
	b->sector = sector;
	(void)bio_add_page(b, pg, 4096, 0);
	const int err = submit_bio_wait(READ | CMD_SYNC, b);
	// Copied whatever err is, and before the page is freed; buf means something only when the
	// return value is 0.
	memcpy(buf, page_address(pg), 4096);
	bio_put(b);
	__free_page(pg);
	return err;
}

// Makes a request map of 64 fail at index 40 and one of 32 succeed, since its indexes end at 31.
// One halving is therefore enough.
int
prepare_fails_from_40(void *, request *, unsigned, unsigned rq_index, int)
{
	return rq_index >= 40 ? -ENOMEM : 0;
}

// Accepts a request and never completes it, which suits tag sets that are allocated and freed
// without a queue.
int
queue_nothing(mq_hw_context *, request *, bool)
{
	return MQ_RQ_QUEUE_OK;
}

// Fills in just the two hooks that blk_mq_alloc_tag_set insists on.
const mq_driver_ops plain_ops = {
	.queue_request = queue_nothing,
	.map_processor = blk_mq_map_queue_default,
	.timed_out = nullptr,
	.complete_request = nullptr,
	.init_context = nullptr,
	.exit_context = nullptr,
	.prepare_request = nullptr,
	.release_request = nullptr,
};

// Without release_request, tearing down the half-built map skips the per-request calls and goes
// straight to the page blocks.
const mq_driver_ops failing_prepare_ops = {
	.queue_request = queue_nothing,
	.map_processor = blk_mq_map_queue_default,
	.timed_out = nullptr,
	.complete_request = nullptr,
	.init_context = nullptr,
	.exit_context = nullptr,
	.prepare_request = prepare_fails_from_40,
	.release_request = nullptr,
};

// Outside the test because the wake function has no other place to report to; the test resets it
// before use.
int woken;

// Stands in for waking a task: it counts the call and returns 1, as a wake function does when it
// woke somebody.
int
count_wake(wait_queue_entry *, unsigned, int, void *)
{
	woken++;
	return 1;
}

} // namespace

KTEST(blk_mq, bitmaps_size_their_words_and_wake_batch_by_depth)
{
	// The word size is the largest power of two, up to 32, that fills four words. For 10 tags, 4 *
	// 4 = 16 is too many and 4 * 2 = 8 fits, so 5 words of 2. Depths below 4 keep a single word of
	// 32 bits, and depth 0 has no word at all.
	static const struct {
		u32 depth, per_word, words, last_word, batch;
	} cases[] = {
		{100, 16, 7, 4, 8}, {128, 32, 4, 32, 8}, {10, 2, 5, 2, 1}, {64, 16, 4, 16, 8},
		{4, 1, 4, 1, 1},    {3, 32, 1, 3, 1},    {0, 32, 0, 0, 1}, {20, 4, 5, 4, 2},
	};
	for (const auto &c : cases) {
		mq_tag_bitmap bt = {};
		KTEST_ASSERT_EQ(mq_bitmap_init(&bt, c.depth), 0);
		// Depth 0 has no last word to read.
		const u32 last = bt.words ? bt.map[bt.words - 1].depth : 0;
		if ((1u << bt.bits_per_word) != c.per_word || bt.words != c.words ||
		    last != c.last_word || bt.wake_batch != c.batch)
			CASE_FAIL("depth %u: %u per word, %u words, last %u, batch %u", c.depth,
				  1u << bt.bits_per_word, bt.words, last, bt.wake_batch);
		mq_bitmap_free(&bt);
	}
}

KTEST(blk_mq, a_hint_on_a_free_tag_takes_it_and_moves_on)
{
	mq_tag_bitmap bt = {};
	// Eight tags make four words of 2, so tag 3 is bit 1 of word 1.
	KTEST_ASSERT_EQ(mq_bitmap_init(&bt, 8), 0);
	u32 hint = 3;
	KTEST_EXPECT_EQ(mq_bitmap_search(&bt, &hint, nullptr, nullptr), 3);
	KTEST_EXPECT_EQ(hint, 4u);
	hint = 6;	// depth - 2
	// Tag 6 is free and taken, but 6 + 1 reaches depth - 1, so the hint wraps to 0 rather than
	// going to 7.
	KTEST_EXPECT_EQ(mq_bitmap_search(&bt, &hint, nullptr, nullptr), 6);
	KTEST_EXPECT_EQ(hint, 0u);
	// Busy: the rest of its word from bit 0 (two tags a word at depth 8), the hint stays.
	hint = 3;
	KTEST_EXPECT_EQ(mq_bitmap_search(&bt, &hint, nullptr, nullptr), 2);
	KTEST_EXPECT_EQ(hint, 3u);
	// Tags 3, 6 and 2 are gone; these five searches take the other five of the eight.
	for (int i = 0; i < 5; i++)
		(void)mq_bitmap_search(&bt, &hint, nullptr, nullptr);
	KTEST_EXPECT_EQ(mq_bitmap_free_count(&bt), 0u);
	hint = 5;
	// A search that finds nothing also resets the hint, here from 5 to 0.
	KTEST_EXPECT_EQ(mq_bitmap_search(&bt, &hint, nullptr, nullptr), -1);
	KTEST_EXPECT_EQ(hint, 0u);
	mq_bitmap_free(&bt);
}

KTEST(blk_mq, a_shared_tag_set_gives_each_active_context_its_share)
{
	// The share is the depth divided by the users, rounded up, and at least 4: 100 / 3 gives 34,
	// and 6 / 3 = 2 becomes 4. A single user may take all 32.
	static const struct {
		u32 depth;
		int active_queues, share;
	} cases[] = {{32, 2, 16}, {6, 3, 4}, {32, 1, 32}, {100, 3, 34}};
	for (const auto &c : cases) {
		mq_tag_map *tags = mq_tag_map_create(c.depth, 0, -1);
		KTEST_ASSERT(tags);
		mq_hw_context hctx = {};
		// Both the shared flag and the active state are needed, or may_queue grants tags without a
		// limit.
		hctx.flags = MQ_F_TAG_SHARED;
		hctx.state = 1ul << MQ_S_TAG_ACTIVE;
		hctx.tags = tags;
		atomic_set(&tags->active_queues, c.active_queues);
		int granted = 0;
		u32 hint = 0;
		// The search reads nr_active but does not raise it, so the loop counts the grants itself.
		// The bound on granted ends the loop even if no limit were applied.
		while (granted <= int(c.depth) && mq_bitmap_search(&tags->normal, &hint, &hctx, tags) >= 0)
			atomic_set(&hctx.nr_active, ++granted);
		if (granted != c.share)
			CASE_FAIL("depth %u, %d active: %d tags, share %d", c.depth, c.active_queues,
				  granted, c.share);
		mq_tag_map_free(tags);
	}
}

KTEST(blk_mq, a_waiter_wakes_only_after_a_wake_batch_of_frees)
{
	// Depth 64 gives a wake batch of 8.
	mq_tag_map *tags = mq_tag_map_create(64, 0, -1);
	KTEST_ASSERT(tags);
	mq_hw_context hctx = {};
	hctx.tags = tags;
	u32 hint = 0;
	// Takes tags 0 to 19, so the eight put back below were really in use.
	for (int i = 0; i < 20; i++)
		KTEST_ASSERT(mq_bitmap_search(&tags->normal, &hint, nullptr, nullptr) >= 0);
	wait_queue_entry waiter;
	// An entry with its own wake function lets the test count wake-ups without a sleeping task.
	init_waitqueue_func_entry(&waiter, nullptr, count_wake);
	add_wait_queue(&tags->normal.states[0].wait, &waiter);
	// Raised by hand, as bitmap_search_sleep would do; at 0 a free looks for no sleeper and counts
	// nothing.
	atomic_inc(&tags->normal.sleepers);
	woken = 0;
	// Seven frees bring the wait count of state 0 from 8 to 1, one short of a wake-up.
	for (u32 tag = 0; tag < 7; tag++)
		mq_tag_put(&hctx, tag, &hint);
	KTEST_EXPECT_EQ(woken, 0);
	mq_tag_put(&hctx, 7, &hint);
	KTEST_EXPECT_EQ(woken, 1);
	// Putting a normal tag leaves it as the hint, so the next search starts there.
	KTEST_EXPECT_EQ(hint, 7u);
	// The entry is on this stack and the queue head in the map, so it must be unlinked before
	// either goes away.
	remove_wait_queue(&tags->normal.states[0].wait, &waiter);
	mq_tag_map_free(tags);
}

KTEST(blk_mq, tag_sets_of_bad_sizes_are_refused_or_reduced)
{
	// Reserved tags equal to or above the depth would leave no normal tag. The largest reserved
	// count is there to catch a check that adds 1 and wraps to 0.
	static const struct {
		u32 hw, depth, reserved;
		bool ops;
		int error;
	} refused[] = {
		{1, 0, 0, true, -EINVAL}, {0, 8, 0, true, -EINVAL}, {1, 4, 4, true, -EINVAL},
		{1, 4, 5, true, -EINVAL}, {1, 8, 0xffffffff, true, -EINVAL}, {1, 8, 0, false, -EINVAL},
	};
	for (const auto &c : refused) {
		mq_tagset set = {};
		set.ops = c.ops ? &plain_ops : nullptr;
		set.nr_hw_queues = c.hw;
		set.queue_depth = c.depth;
		set.reserved_tags = c.reserved;
		const int err = blk_mq_alloc_tag_set(&set);
		if (err != c.error)
			CASE_FAIL("hw %u depth %u reserved %u: %d", c.hw, c.depth, c.reserved, err);
		// Reached when a bad set was accepted, so that the failing case does not leak its maps.
		if (!err)
			blk_mq_free_tag_set(&set);
	}

	// Too deep a set is cut to the maximum before anything is allocated, a different path from the
	// halving below.
	mq_tagset big = {};
	big.ops = &plain_ops;
	big.nr_hw_queues = 1;
	big.queue_depth = 20000;
	u32 mark = ktest_log_mark();
	KTEST_ASSERT_EQ(blk_mq_alloc_tag_set(&big), 0);
	KTEST_EXPECT_EQ(big.queue_depth, 10240u);
	KTEST_EXPECT(ktest_logged_since(mark, "blk-mq: reduced tag depth to 10240"));
	// Nothing is reserved here, so the normal bitmap has the full depth.
	KTEST_EXPECT_EQ(big.tags[0]->normal.depth, 10240u);
	blk_mq_free_tag_set(&big);

	mq_tagset halved = {};
	halved.ops = &failing_prepare_ops;
	halved.nr_hw_queues = 2;
	halved.queue_depth = 64;
	halved.reserved_tags = 1;
	mark = ktest_log_mark();
	// The attempt at 64 fails in the first hardware queue's map and is undone; at 32 both maps
	// succeed, and the one reserved tag still fits.
	KTEST_ASSERT_EQ(blk_mq_alloc_tag_set(&halved), 0);
	KTEST_EXPECT_EQ(halved.queue_depth, 32u);
	KTEST_EXPECT(ktest_logged_since(mark, "blk-mq: reduced tag depth (64 -> 32)"));
	blk_mq_free_tag_set(&halved);

	mark = ktest_log_mark();
	KTEST_EXPECT(!mq_tag_map_create(0xffffffff, 0, -1));
	KTEST_EXPECT(ktest_logged_since(mark, "blk-mq: tag depth too large"));

	mq_tag_map *tags = mq_tag_map_create(16, 2, -1);
	KTEST_ASSERT(tags);
	// With 2 of 16 tags reserved, a total of 17 asks for 15 normal tags where 14 exist. A total of
	// 10 leaves 8.
	KTEST_EXPECT_EQ(mq_tag_update_depth(tags, 17), -EINVAL);
	KTEST_EXPECT_EQ(mq_tag_update_depth(tags, 10), 0);
	KTEST_EXPECT_EQ(tags->normal.depth, 8u);
	mq_tag_map_free(tags);
}

KTEST(blk_mq, runs_count_in_the_dispatch_histogram_and_requeues_keep_order)
{
	tmq_config c;
	mq_disk d(c);
	KTEST_ASSERT(d.bd);
	block_queue *q = tmq_queue(d.t);
	mq_hw_context *hctx = d.hctx();
	request *rqs[3];
	for (request *&rq : rqs) {
		rq = blk_mq_alloc_request(q, 0, GFP_KERNEL, false);
		KTEST_ASSERT(!IS_ERR(rq));
		// The requests are only queued here, so that the single run below finds all three
		// together.
		mq_insert_request(rq, false, false, false);
	}
	blk_mq_run_hw_queue(hctx, false);
	// The run of three is counted in slot 2, and the second run, which finds nothing, in slot 0.
	KTEST_EXPECT_EQ(hctx->dispatched[2], 1ul);
	KTEST_EXPECT_EQ(hctx->dispatched[0], 0ul);
	blk_mq_run_hw_queue(hctx, false);
	KTEST_EXPECT_EQ(hctx->dispatched[0], 1ul);
	KTEST_EXPECT_EQ(tmq_trace_count(d.t), 3u);

	// Two requeued at the tail, then one at the head: the head one runs first.
	tmq_trace_clear(d.t);
	int tags[3];
	for (int i = 0; i < 3; i++) {
		rqs[i] = blk_mq_alloc_request(q, 0, GFP_KERNEL, false);
		KTEST_ASSERT(!IS_ERR(rqs[i]));
		// Kept aside because the requests are finished once dispatched and can't be asked for
		// their tags afterwards.
		tags[i] = rqs[i]->tag_number;
	}
	blk_mq_add_to_requeue_list(rqs[0], false);
	blk_mq_add_to_requeue_list(rqs[1], false);
	blk_mq_add_to_requeue_list(rqs[2], true);
	// Called directly instead of waiting for the work to be scheduled, so the trace can be checked
	// at once.
	mq_requeue_work(&q->mq_requeue_work);
	KTEST_ASSERT_EQ(tmq_trace_count(d.t), 3u);
	// The head insertion overtakes both tail ones, which keep their order: 2, 0, 1.
	KTEST_EXPECT_EQ(tmq_trace_at(d.t, 0).tag, tags[2]);
	KTEST_EXPECT_EQ(tmq_trace_at(d.t, 1).tag, tags[0]);
	KTEST_EXPECT_EQ(tmq_trace_at(d.t, 2).tag, tags[1]);
	// The requests of both rounds have given their tags back.
	KTEST_EXPECT_EQ(mq_bitmap_free_count(&hctx->tags->normal), 64u);
}

KTEST(blk_mq, a_second_queue_on_a_set_marks_both_shared)
{
	tmq_config c;
	mq_disk first(c);
	KTEST_ASSERT(first.bd);
	KTEST_EXPECT(!(first.hctx()->flags & MQ_F_TAG_SHARED));
	{
		tmq_config s;
		// Names the first disk by its index, taken from its first minor number at 16 minors a
		// disk.
		s.share = tmq_gendisk(first.t)->first_minor / 16;
		mq_disk second(s);
		KTEST_ASSERT(second.bd);
		KTEST_EXPECT(first.hctx()->flags & MQ_F_TAG_SHARED);
		KTEST_EXPECT(second.hctx()->flags & MQ_F_TAG_SHARED);
		KTEST_EXPECT(first.hctx()->tags == second.hctx()->tags);
		// Both holding tags: two active queues.
		tmq_hold(first.t, true);
		// With both drivers holding their requests, the tags stay in use while the counters are
		// read.
		tmq_hold(second.t, true);
		outcome a = {}, b = {};
		send(first, READ | CMD_SYNC, 0, 1, &a);
		send(second, READ | CMD_SYNC, 0, 1, &b);
		// Each context is counted once, when it first becomes active on the shared map.
		KTEST_EXPECT_EQ(atomic_read(&first.hctx()->tags->active_queues), 2);
		KTEST_EXPECT_EQ(atomic_read(&first.hctx()->nr_active), 1);
		// Both holds end inside the block, so the bios can complete before the second disk is
		// destroyed.
		tmq_hold(first.t, false);
		tmq_hold(second.t, false);
		KTEST_EXPECT(wait_for(&a, 1) && wait_for(&b, 1));
		KTEST_EXPECT_EQ(atomic_read(&first.hctx()->nr_active), 0);
	}
	// With the second queue gone the first has the set to itself, and the flag is taken off again.
	KTEST_EXPECT(!(first.hctx()->flags & MQ_F_TAG_SHARED));
}

KTEST(blk_mq, data_goes_through_both_entry_points_intact)
{
	// One and two hardware queues each run with and without merging, and the merging rows also
	// complete with a delay.
	static const struct {
		u32 hw;
		bool merge;
		unsigned irq;
	} cases[] = {{1, false, 0}, {1, true, 2}, {2, false, 0}, {2, true, 3}};
	u8 *buf = static_cast<u8 *>(kmalloc(4096, GFP_KERNEL));
	KTEST_ASSERT(buf);
	for (const auto &c : cases) {
		tmq_config config;
		config.hw_queues = c.hw;
		config.merge = c.merge;
		config.irq_delay = c.irq;
		mq_disk d(config);
		KTEST_ASSERT(d.bd);
		outcome o[8] = {};
		// Eight sectors are one 4096-byte page, so the writes adjoin and may be merged. Each page
		// has its own fill byte, so data landing in the wrong place shows.
		for (unsigned i = 0; i < 8; i++)
			send(d, WRITE, i * 8, 1, &o[i], u8(0x10 + i));
		for (const outcome &each : o) {
			if (!wait_for(&each, 1) || each.error)
				CASE_FAIL("hw %u: a write came back %d times, error %d", c.hw,
					  each.calls, each.error);
		}
		for (unsigned i = 0; i < 8; i++) {
			KTEST_EXPECT_EQ(read_page(d, i * 8, buf), 0);
			// The first and last byte are compared, which catches a page that was shifted or cut
			// short.
			if (buf[0] != 0x10 + i || buf[4095] != 0x10 + i)
				CASE_FAIL("hw %u merge %d: page %u reads %02x", c.hw, c.merge, i, buf[0]);
		}
	}
	kfree(buf);
}

KTEST(blk_mq, flushes_and_fua_writes_become_their_steps)
{
	// In the steps, F is a flush, W8 a write at sector 8, and u marks a write that kept FUA.
	// Without FUA support the write is followed by a flush instead. Without a write cache an empty
	// flush completes with no step at all.
	static const struct {
		bool cache, fua;
		u32 rw;
		unsigned pages;
		const char *steps;
	} cases[] = {
		{true, false, WRITE | CMD_FLUSH, 0, "F"},
		{true, false, WRITE | CMD_FUA, 1, "W8 F"},
		{true, true, WRITE | CMD_FUA, 1, "W8u"},
		{true, false, WRITE | CMD_FLUSH | CMD_FUA, 1, "F W8 F"},
		{false, false, WRITE | CMD_FLUSH, 0, ""},
	};
	for (const auto &c : cases) {
		tmq_config config;
		config.write_cache = c.cache;
		config.fua = c.fua;
		config.irq_delay = 1;
		mq_disk d(config);
		KTEST_ASSERT(d.bd);
		outcome o = {};
		send(d, c.rw, 8, c.pages, &o);
		// The trace is compared after completion, when a flush following the write has been
		// recorded too.
		if (!wait_for(&o, 1) || o.error)
			CASE_FAIL("%s: %d completions, error %d", c.steps, o.calls, o.error);
		if (strcmp(d.trace(), c.steps))
			CASE_FAIL("steps \"%s\", expected \"%s\"", d.trace(), c.steps);
	}
}

KTEST(blk_mq, an_unanswered_request_times_out_after_the_set_timeout)
{
	tmq_config config;
	// One second, short enough to fall well inside the five that wait_for allows.
	config.timeout = HZ;
	mq_disk d(config);
	KTEST_ASSERT(d.bd);
	tmq_hang_next(d.t);
	const unsigned long start = jiffies;
	outcome o = {};
	send(d, READ | CMD_SYNC, 0, 1, &o);
	// The hung request must not have completed at once, or the time measured below would mean
	// nothing.
	KTEST_EXPECT_EQ(o.calls, 0);
	KTEST_ASSERT(wait_for(&o, 1, 5000));
	const unsigned long took = jiffies - start;
	KTEST_EXPECT_EQ(o.error, -EIO);
	KTEST_EXPECT_EQ(tmq_timeouts(d.t), 1u);
	// The lower bound rules out an early timeout; the upper one leaves the timer two seconds to
	// spare.
	KTEST_EXPECT(took >= HZ && took <= 3 * HZ);
	// A second completion of one request is ignored.
	tmq_complete_twice(d.t, true);
	outcome again = {};
	send(d, READ | CMD_SYNC, 0, 1, &again);
	KTEST_EXPECT(wait_for(&again, 1));
	// Compared exactly, because wait_for would also be content with two calls.
	KTEST_EXPECT_EQ(again.calls, 1);
	// All 64 tags are free again: neither the timeout nor the doubled completion lost one.
	KTEST_EXPECT_EQ(mq_bitmap_free_count(&d.hctx()->tags->normal), 64u);
}

KTEST(blk_mq, driver_answers_requeue_fail_or_are_reported)
{
	// Busy puts the request back and it succeeds later; an error ends the bio with -EIO. An answer
	// outside the known values, such as 9, does the same and is also logged.
	static const struct {
		int answer;
		int error;
		const char *message;
	} cases[] = {
		{MQ_RQ_QUEUE_BUSY, 0, nullptr},
		{MQ_RQ_QUEUE_ERROR, -EIO, nullptr},
		{9, -EIO, "blk-mq: bad return on queue: 9"},
	};
	for (const auto &c : cases) {
		for (u32 hw = 1; hw <= 2; hw++) {
			tmq_config config;
			config.hw_queues = hw;
			mq_disk d(config);
			KTEST_ASSERT(d.bd);
			// The busy answers have to run out, or the first row could not finish with error 0.
			tmq_answer(d.t, c.answer, 2);
			const u32 mark = ktest_log_mark();
			outcome o = {};
			send(d, READ | CMD_SYNC, 0, 1, &o);
			if (!wait_for(&o, 1) || o.error != c.error)
				CASE_FAIL("answer %d, hw %u: %d calls, error %d", c.answer, hw, o.calls,
					  o.error);
			if (c.message && !ktest_logged_since(mark, c.message))
				CASE_FAIL("answer %d: no \"%s\"", c.answer, c.message);
		}
	}
}

KTEST(blk_mq, removal_waits_for_requests_in_flight)
{
	tmq_config config;
	// Half a second keeps the read in flight when the block ends and the disk is destroyed.
	config.irq_delay = HZ / 2;
	outcome o = {};
	{
		mq_disk d(config);
		KTEST_ASSERT(d.bd);
		send(d, READ | CMD_SYNC, 0, 1, &o);
		KTEST_EXPECT_EQ(o.calls, 0);
	}
	// Checked without waiting: destroying the disk must have let the read finish first.
	KTEST_EXPECT_EQ(o.calls, 1);
	KTEST_EXPECT_EQ(o.error, 0);
}

KTEST(blk_mq, a_disk_that_is_busy_for_ever_can_still_be_removed)
{
	// Declared outside the block because the bio completes during the disk's removal.
	outcome o = {};
	{
		tmq_config config;
		mq_disk d(config);
		KTEST_ASSERT(d.bd);
		tmq_answer(d.t, MQ_RQ_QUEUE_BUSY, 0);
		send(d, READ | CMD_SYNC, 0, 1, &o);
		// Gives the queue time for several attempts, after which the request must still be parked
		// on the dispatch list.
		msleep(50);
		KTEST_EXPECT_EQ(o.calls, 0);
		KTEST_EXPECT(!list_empty(&d.hctx()->dispatch));
	}
	KTEST_EXPECT_EQ(o.calls, 1);
	// Removal ends the request with an error, since the driver would not take it.
	KTEST_EXPECT_EQ(o.error, -EIO);
}

KTEST(blk_mq, nr_requests_stays_within_the_set_depth)
{
	tmq_config config;
	config.depth = 64;
	config.reserved = 1;
	mq_disk d(config);
	KTEST_ASSERT(d.bd);
	block_queue *q = tmq_queue(d.t);
	KTEST_EXPECT_EQ(q->nr_requests, 64u);
	KTEST_EXPECT_EQ(mq_update_nr_requests(q, 65), -EINVAL);
	KTEST_EXPECT_EQ(q->nr_requests, 64u);
	KTEST_EXPECT_EQ(mq_update_nr_requests(q, 16), 0);
	KTEST_EXPECT_EQ(q->nr_requests, 16u);
	// The total of 16 includes the reserved tag, so 15 normal ones remain.
	KTEST_EXPECT_EQ(d.hctx()->tags->normal.depth, 15u);
	// The word size still comes from the 63 normal tags at creation, where 4 * 8 = 32 fits and 4 *
	// 16 = 64 does not. A new bitmap of 15 would get 2 tags a word.
	KTEST_EXPECT_EQ(d.hctx()->tags->normal.bits_per_word, 3u);
}

KTEST(blk_mq, a_long_request_list_ends_with_dots_within_the_page)
{
	// Far more addresses than 4096 bytes of text can hold, so the list has to be cut off.
	const unsigned count = 3000;
	auto *rqs = static_cast<request *>(kzalloc(count * sizeof(request), GFP_KERNEL));
	char *page = static_cast<char *>(kzalloc(4096, GFP_KERNEL));
	KTEST_ASSERT(rqs && page);
	list_link list;
	list_init(&list);
	for (unsigned i = 0; i < count; i++)
		list_add_tail(&rqs[i].queue_link, &list);
	const ssize_t len = mq_show_request_list(page, "HCTX pending", &list);
	// At most 4095 characters leave room for the terminating zero in the page.
	KTEST_EXPECT(len > 0 && len <= 4095);
	KTEST_EXPECT(!strncmp(page, "HCTX pending:\n\t", 15));
	// The last five characters are the tab, three dots and newline that mark a shortened list.
	KTEST_EXPECT(len >= 5 && !strcmp(page + len - 5, "\t...\n"));
	// Empties the list by resetting its head; the old links in the requests are not followed
	// again, and adding the first request rewrites its own.
	list_init(&list);
	list_add_tail(&rqs[0].queue_link, &list);
	char expect[32];
	snprintf(expect, sizeof expect, "CTX pending:\n\t%p\n", static_cast<void *>(&rqs[0]));
	(void)mq_show_request_list(page, "CTX pending", &list);
	KTEST_EXPECT_STREQ(page, expect);
	kfree(page);
	kfree(rqs);
}

} // namespace kernel
