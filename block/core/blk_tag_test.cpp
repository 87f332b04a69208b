// Legacy request tags on a request-function queue whose driver leaves requests alone: the
// synchronous reserve of the top tags, resizing in place and refused, the messages of a
// wrong end and of a queue-limited depth, and invalidation; and the RAM test disk holding
// tagged requests in its hardware and handing them back out of order.
#include <kernel/block/bio.h>
#include <kernel/block/blk_mq.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/time/timer.h>
#include <ktest/tdisk.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../blk.h"

// Expands to a use of ktest_self, so it works only where that name is in scope; the table-driven
// cases use it to say which row failed.
#define CASE_FAIL(...) ::kernel::ktest_fail(ktest_self, __FILE__, __LINE__, __VA_ARGS__)

namespace kernel {

namespace {

// Size of tag_queue's array of started requests; start() adds an entry on each success, so a test
// must not hold more than this on one queue.
constexpr unsigned MAX_RQ = 8;

// Only at cleanup does the driver end what is queued.
bool draining;

// Doing nothing while draining is false keeps requests where a test put them, so tags change only
// through the test's own calls.
void
tag_queue_fn(block_queue *q)
{
	if (!draining)
		return;
	while (request *rq = blk_fetch_request(q))
		__blk_end_request_all(rq, 0);
}

// Owns a queue and the requests started on it. Construction can leave q null, which each test
// asserts against before using the queue.
struct tag_queue {
	spinlock lock = {};
	block_queue *q;
	request *rqs[MAX_RQ] = {};
	unsigned count = 0;

	tag_queue() { q = blk_init_queue(tag_queue_fn, &lock); }
	~tag_queue()
	{
		// Tags are given back before the queue goes, because blk_free_tags() panics when the last
		// reference to a map is dropped with a tag still busy.
		for (unsigned i = 0; i < count; i++)
			end(rqs[i]);
		// Lets the driver function end whatever is still queued, such as requests an invalidation
		// put back, while the queue is being cleaned up.
		draining = true;
		blk_cleanup_queue(q);
		draining = false;
	}
	tag_queue(const tag_queue &) = delete;
	tag_queue &operator=(const tag_queue &) = delete;

	// A new request of the direction, started with a tag: 0, or 1 (then given back).
	int
	start(bool async_write)
	{
		request *rq = blk_get_request(q, async_write ? 1 : 0, GFP_KERNEL);
		if (IS_ERR(rq))
			return -1;
		rq->kind = RQ_KIND_FS;
		// Set by hand, as the request is not fetched from the queue in the usual way.
		rq->command_flags |= RQ_STARTED;
		int result;
		{
			spin_irq_guard guard(&lock);
			// Starting a request takes it off the queue's list and blk_queue_start_tag() then
			// links it into the busy list through the same queue_link, so it has to be on a list
			// first. When no tag is granted it is still there and is removed by hand.
			list_add_tail(&rq->queue_link, &q->dispatch_list);
			result = blk_queue_start_tag(q, rq);
			if (result)
				list_del_init(&rq->queue_link);
		}
		if (result) {
			rq->command_flags &= ~RQ_STARTED;
			blk_put_request(rq);
		} else
			rqs[count++] = rq;
		return result;
	}

	void
	end(request *rq)
	{
		{
			spin_irq_guard guard(&lock);
			// A request that no longer carries a tag skips this, since blk_queue_end_tag() panics
			// on a tag number of -1.
			if (rq->command_flags & RQ_TAGGED)
				blk_queue_end_tag(q, rq);
		}
		blk_put_request(rq);
	}
};

} // namespace

KTEST(blk_tag, asynchronous_writes_leave_the_top_tags_to_synchronous_io)
{
	// The expected numbers follow start_limit(): depth 4 leaves 4 - 2 = 2 tags to asynchronous
	// requests, depth 3 leaves 2, depth 2 leaves 1, and a single tag is shared by both kinds.
	static const struct {
		int depth;
		int async_tags;
	} cases[] = {{4, 2}, {3, 2}, {2, 1}, {1, 1}};
	for (const auto &c : cases) {
		tag_queue tq;
		KTEST_ASSERT(tq.q);
		KTEST_ASSERT_EQ(blk_queue_init_tags(tq.q, c.depth, nullptr), 0);
		int granted = 0;
		// The bound allows one grant more than the depth, so a map that never refuses shows up as
		// a wrong count instead of an endless loop.
		while (granted <= c.depth && tq.start(true) == 0)
			granted++;
		if (granted != c.async_tags)
			CASE_FAIL("depth %d: %d asynchronous tags, expected %d", c.depth, granted,
				  c.async_tags);
		// Synchronous reads may use the whole map, so they take exactly what the writes could not:
		// two more at depth 4.
		int reads = 0;
		while (reads <= c.depth && tq.start(false) == 0)
			reads++;
		if (granted + reads != c.depth)
			CASE_FAIL("depth %d: reads took %d more tags", c.depth, reads);
		for (unsigned i = 0; i < tq.count; i++) {
			if (blk_queue_find_tag(tq.q, tq.rqs[i]->tag_number) != tq.rqs[i])
				CASE_FAIL("depth %d: tag %d does not find its request", c.depth,
					  tq.rqs[i]->tag_number);
		}
		// Valid tags run from 0 to depth - 1, so both the depth itself and -1 must find nothing.
		KTEST_EXPECT(!blk_queue_find_tag(tq.q, c.depth));
		KTEST_EXPECT(!blk_queue_find_tag(tq.q, -1));
	}
}

KTEST(blk_tag, resizing_keeps_arrays_and_refuses_what_cannot_be_done)
{
	tag_queue tq;
	KTEST_ASSERT(tq.q);
	KTEST_ASSERT_EQ(blk_queue_init_tags(tq.q, 32, nullptr), 0);
	tag_map *map = tq.q->tags;
	request **index = map->tag_index;
	// Shrinking changes only depth and keeps the arrays. That is why going back to 32 needs no
	// allocation and the index pointer stays the same.
	KTEST_EXPECT_EQ(blk_queue_resize_tags(tq.q, 16), 0);
	KTEST_EXPECT_EQ(map->depth, 16);
	KTEST_EXPECT_EQ(map->allocated_depth, 32);
	KTEST_EXPECT_EQ(blk_queue_resize_tags(tq.q, 32), 0);
	KTEST_EXPECT(map->tag_index == index);
	KTEST_EXPECT_EQ(map->depth, 32);

	// Growing with a busy tag keeps it.
	KTEST_ASSERT_EQ(tq.start(false), 0);
	// 64 exceeds the 32 allocated, so new arrays are made and the old contents copied in. The
	// first tag granted is 0, hence bit 0 alone is set afterwards.
	KTEST_EXPECT_EQ(blk_queue_resize_tags(tq.q, 64), 0);
	KTEST_EXPECT_EQ(map->allocated_depth, 64);
	KTEST_EXPECT(blk_queue_find_tag(tq.q, 0) == tq.rqs[0]);
	KTEST_EXPECT_EQ(map->tag_bits[0], 1u);

	// The queue's limit below what is allocated: refused, the map as it was.
	tq.q->nr_requests = 16;
	// Twice 16 is 32, which is below both the 100 asked for and the 64 allocated, so the resize is
	// refused before any array is touched.
	KTEST_EXPECT_EQ(blk_queue_resize_tags(tq.q, 100), -EINVAL);
	KTEST_EXPECT_EQ(map->allocated_depth, 64);
	KTEST_EXPECT(blk_queue_find_tag(tq.q, 0) == tq.rqs[0]);
	tq.q->nr_requests = 128;

	tag_queue other;
	KTEST_ASSERT(other.q);
	tag_map *shared = blk_init_tags(32);
	KTEST_ASSERT(shared);
	tag_queue second;
	KTEST_ASSERT(second.q);
	KTEST_ASSERT_EQ(blk_queue_init_tags(other.q, 32, shared), 0);
	KTEST_ASSERT_EQ(blk_queue_init_tags(second.q, 32, shared), 0);
	// One reference from blk_init_tags() and one for each of the two queues.
	KTEST_EXPECT_EQ(atomic_read(&shared->refcount), 3);
	// Growing would replace arrays another queue is using, so a shared map refuses it; lowering
	// the depth within the allocation is still allowed.
	KTEST_EXPECT_EQ(blk_queue_resize_tags(other.q, 64), -EBUSY);
	KTEST_EXPECT_EQ(blk_queue_resize_tags(other.q, 8), 0);
	// Drops only the creator's reference. The map stays readable on the next line because both
	// queues still hold theirs.
	blk_free_tags(shared);
	KTEST_EXPECT_EQ(atomic_read(&shared->refcount), 2);

	tag_queue bare;
	KTEST_ASSERT(bare.q);
	KTEST_EXPECT_EQ(blk_queue_resize_tags(bare.q, 8), -ENXIO);
}

KTEST(blk_tag, a_wrong_end_and_a_limited_depth_are_reported)
{
	tag_queue tq;
	KTEST_ASSERT(tq.q);
	u32 mark = ktest_log_mark();
	// The queue allows 128 requests, so a depth of 300 is cut to 2 * 128 = 256 and the cut is
	// logged.
	KTEST_ASSERT_EQ(blk_queue_init_tags(tq.q, 300, nullptr), 0);
	KTEST_EXPECT_EQ(tq.q->tags->depth, 256);
	KTEST_EXPECT(ktest_logged_since(mark, "init_tag_map: adjusted depth to 256"));
	KTEST_EXPECT(tq.q->flags & QUEUE_TAGGED);

	KTEST_ASSERT_EQ(tq.start(false), 0);
	request fake;
	blk_rq_init(tq.q, &fake);
	fake.command_flags |= RQ_TAGGED;
	// Tag 5 lies inside the map but was never granted: its index slot is empty and its bit clear,
	// so both messages appear. A number outside the map would panic instead.
	fake.tag_number = 5;
	mark = ktest_log_mark();
	{
		spin_irq_guard guard(&tq.lock);
		blk_queue_end_tag(tq.q, &fake);
	}
	KTEST_EXPECT(ktest_logged_since(mark, "blk_queue_end_tag: tag 5 is missing"));
	KTEST_EXPECT(ktest_logged_since(mark, "blk_queue_end_tag: attempt to clear non-busy tag (5)"));
	// The real request's tag 0 must survive the wrong end untouched.
	KTEST_EXPECT_EQ(tq.q->tags->tag_bits[0], 1u);
	KTEST_EXPECT(blk_queue_find_tag(tq.q, 0) == tq.rqs[0]);
	KTEST_EXPECT_EQ(fake.tag_number, -1);
	KTEST_EXPECT(!(fake.command_flags & RQ_TAGGED));
}

KTEST(blk_tag, invalidating_requeues_every_tagged_request)
{
	tag_queue tq;
	KTEST_ASSERT(tq.q);
	KTEST_ASSERT_EQ(blk_queue_init_tags(tq.q, 8, nullptr), 0);
	KTEST_ASSERT_EQ(tq.start(false), 0);
	KTEST_ASSERT_EQ(tq.start(false), 0);
	{
		spin_irq_guard guard(&tq.lock);
		blk_queue_invalidate_tags(tq.q);
		KTEST_EXPECT(list_empty(&tq.q->busy_tag_list));
		// The two reads held tags 0 and 1, so this word goes from 3 back to 0.
		KTEST_EXPECT_EQ(tq.q->tags->tag_bits[0], 0u);
		KTEST_EXPECT(!blk_queue_find_tag(tq.q, 0));
		KTEST_EXPECT_EQ(tq.rqs[0]->tag_number, -1);
	}
	// Both wait on the queue again; cleanup ends them.
	tq.count = 0;
	// Clears the queue's tagged flag only; the map stays attached, as the last check confirms.
	blk_queue_free_tags(tq.q);
	KTEST_EXPECT(!(tq.q->flags & QUEUE_TAGGED));
	KTEST_EXPECT(tq.q->tags);
}

namespace {

int finished;
int finish_order[8];

// Counts failed reads too, so that the waiting loop can finish, but records the order of
// successful ones only. It also frees the page and drops the reference the test got from
// bio_alloc().
void
tagged_read_end(bio *b, int error)
{
	const int index = int(reinterpret_cast<intptr_t>(b->private_data));
	if (!error && finished < 8)
		finish_order[finished] = index;
	finished++;
	__free_page(b->vecs[0].page);
	bio_put(b);
}

} // namespace

KTEST(blk_tag, a_tagged_disk_holds_four_and_hands_them_back_out_of_order)
{
	tdisk_config c;
	// The delayed completion keeps commands in the disk long enough for all four tags to be in use
	// at once.
	c.irq_delay = 1;
	c.tags = 4;
	tdisk *t = tdisk_create(c);
	KTEST_ASSERT(t);
	bdev *bd = blkdev_get_by_dev(disk_devt(tdisk_gendisk(t)), BDEV_MODE_READ, nullptr);
	KTEST_ASSERT(!IS_ERR(bd));
	// Commands run while the device was being opened must not count in the trace.
	tdisk_trace_clear(t);
	finished = 0;
	for (int i = 0; i < 8; i++) {
		bio *b = bio_alloc(GFP_KERNEL, 1);
		b->bdev = bd;
		(void)bio_add_page(b, kernel_pages_alloc(GFP_KERNEL, 0), 4096, 0);
		// Each read covers 8 sectors and they start 64 apart, so none adjoins another and the
		// eight bios stay eight requests.
		b->sector = u64(i) * 64;
		b->end_io = tagged_read_end;
		b->private_data = reinterpret_cast<void *>(intptr_t(i + 1));
		// Synchronous reads may use all four tags; asynchronous requests would be held to two.
		submit_bio(READ | CMD_SYNC, b);
	}
	// Four reads have reached the disk and the other four wait for a tag to come free.
	KTEST_EXPECT_EQ(tdisk_trace_count(t), 4u);
	for (int waited = 0; finished < 8 && waited < 5000; waited++)
		msleep(1);
	KTEST_EXPECT_EQ(finished, 8);
	KTEST_EXPECT_EQ(tdisk_trace_count(t), 8u);
	for (unsigned i = 0; i < tdisk_trace_count(t); i++) {
		const int tag = tdisk_trace_at(t, i).tag;
		if (tag < 0 || tag > 3)
			CASE_FAIL("request %u ran with tag %d", i, tag);
	}
	// Indexes were handed out from 1, so the first four reads finishing in reverse are recorded as
	// 4, 3, 2, 1.
	for (int i = 0; i < 4; i++)
		KTEST_EXPECT_EQ(finish_order[i], 4 - i);
	KTEST_EXPECT_EQ(tdisk_gendisk(t)->queue->tags->tag_bits[0], 0u);
	blkdev_put(bd, BDEV_MODE_READ);
	tdisk_destroy(t);
}

} // namespace kernel
