// The request path end to end on a RAM driver: data and sectors reach the driver and come
// back, bad bios fail before they reach it, plugs hold requests back, and the request pool
// throttles and wakes its users.
#include <kernel/pagecache/backing_dev.h>
#include <kernel/device/cdev.h>
#include <lib/err.h>
#include <kernel/kbench.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/sched.h>
#include <kernel/ktest.h>
#include <kernel/time/timer.h>

#include "blk_queue_test_fixture.h"

namespace kernel {

namespace {

// Compares whole 4096-byte pages and ignores each vec's offset and length, so it suits bios built
// from full pages. A bio with no vecs counts as filled.
bool
pages_filled(const bio *b, u8 value)
{
	for (unsigned i = 0; i < b->vec_count; i++) {
		const u8 *p = static_cast<const u8 *>(page_address(b->vecs[i].page));
		for (unsigned j = 0; j < 4096; j++)
			if (p[j] != value)
				return false;
	}
	return true;
}

} // namespace

KTEST(blk_queue, a_write_and_a_read_travel_to_the_driver)
{
	ram_queue_fixture *fix = ram_queue_create();
	bio *w = ram_queue_bio(fix, 8, 2, nullptr, 0xa5);
	KTEST_EXPECT_EQ(submit_bio_wait(WRITE, w), 0);
	KTEST_EXPECT_EQ(fix->logged, 1u);
	KTEST_EXPECT_EQ(fix->log[0].sector, 8u);
	KTEST_EXPECT_EQ(fix->log[0].sectors, 16u);
	KTEST_EXPECT(fix->log[0].write);
	// Two pages from sector 8 cover sectors 8 to 23, which is bytes 4096 to 12287. The bytes on
	// either side must still be zero, so a transfer that is shifted or too long shows up.
	KTEST_EXPECT_EQ(fix->ram[8 * 512 - 1], 0);
	KTEST_EXPECT_EQ(fix->ram[8 * 512], 0xa5);
	KTEST_EXPECT_EQ(fix->ram[24 * 512 - 1], 0xa5);
	KTEST_EXPECT_EQ(fix->ram[24 * 512], 0);
	// The pages are found through the bio, so they have to go before the reference to it is
	// dropped.
	bio_free_pages_of(w);
	bio_put(w);

	// The buffer starts out as zeroes, so finding 0xa5 in it afterwards proves that the driver
	// filled it.
	bio *r = ram_queue_bio(fix, 8, 2, nullptr, 0);
	KTEST_EXPECT_EQ(submit_bio_wait(READ, r), 0);
	KTEST_EXPECT(pages_filled(r, 0xa5));
	KTEST_EXPECT_EQ(fix->log[1].sector, 8u);
	KTEST_EXPECT(!fix->log[1].write);
	bio_free_pages_of(r);
	bio_put(r);
	ram_queue_destroy(fix);
}

KTEST(blk_queue, bios_past_the_end_fail_before_the_driver)
{
	// The device has 256 sectors and a page is 8 of them, so 248 + 16 gives the 264 in the
	// message. In the last case the start is 2^64 - 4 and adding 8 wraps round to 4, which a check
	// of the end sector alone would accept.
	const struct {
		u64 sector;
		unsigned pages;
		int error;
		const char *line;
	} cases[] = {
		{240, 2, 0, nullptr},	// ends exactly at the last sector
		{248, 2, -EIO, "ramq: rw=0, want=264, limit=256"},
		{256, 1, -EIO, "ramq: rw=0, want=264, limit=256"},
		{~u64(0) - 3, 1, -EIO, "attempt to access beyond end of device"},
	};
	ram_queue_fixture *fix = ram_queue_create();
	for (const auto &c : cases) {
		fix->logged = 0;
		bio_outcome outcome = {};
		// Taken anew in each round, so that a message logged by an earlier case cannot satisfy
		// this one.
		u32 mark = ktest_log_mark();
		submit_bio(READ, ram_queue_bio(fix, c.sector, c.pages, &outcome));
		KTEST_EXPECT_EQ(outcome.calls, 1);
		KTEST_EXPECT_EQ(outcome.error, c.error);
		KTEST_EXPECT_EQ(fix->logged, c.error ? 0u : 1u);
		if (c.line) {
			KTEST_EXPECT(ktest_logged_since(mark, "attempt to access beyond end of device"));
			KTEST_EXPECT(ktest_logged_since(mark, c.line));
		}
	}
	// A device record without a disk or queue behind it.
	auto *orphan = static_cast<bdev *>(kzalloc(sizeof(bdev), GFP_KERNEL));
	// The rest of the record stays zero, so its disk pointer is null. The device number is set
	// because the expected message prints it as (250,3).
	orphan->dev = MKDEV(250, 3);
	bio_outcome outcome = {};
	bio *b = ram_queue_bio(fix, 0, 1, &outcome);
	b->bdev = orphan;
	u32 mark = ktest_log_mark();
	submit_bio(READ, b);
	KTEST_EXPECT_EQ(outcome.error, -EIO);
	KTEST_EXPECT(ktest_logged_since(mark, "generic_make_request: Trying to access nonexistent "
					      "block-device unknown-block(250,3) (0)"));
	kfree(orphan);
	ram_queue_destroy(fix);
}

KTEST(blk_queue, driver_errors_reach_the_bio_with_the_report)
{
	const struct {
		int error;
		const char *report;
	} cases[] = {
		{-EIO, "blk_update_request: I/O error, dev ramq, sector 16"},
		{-ENOSPC, "blk_update_request: critical space allocation error, dev ramq, sector 16"},
	};
	ram_queue_fixture *fix = ram_queue_create();
	for (const auto &c : cases) {
		// Makes the RAM driver fail the request. The bio must get this errno unchanged, while the
		// wording of the report depends on which errno it is.
		fix->error = c.error;
		bio_outcome outcome = {};
		u32 mark = ktest_log_mark();
		submit_bio(WRITE, ram_queue_bio(fix, 16, 1, &outcome));
		KTEST_EXPECT_EQ(outcome.calls, 1);
		KTEST_EXPECT_EQ(outcome.error, c.error);
		KTEST_EXPECT(ktest_logged_since(mark, c.report));
	}
	ram_queue_destroy(fix);
}

KTEST(blk_queue, a_dead_queue_fails_bios)
{
	ram_queue_fixture *fix = ram_queue_create();
	block_queue *queue = fix->queue;
	// This extra reference keeps the queue's memory valid after the cleanup, so its flags can be
	// read and a bio can still be sent to it. It is given back at the end of the test.
	KTEST_EXPECT_EQ(blk_get_queue(queue), 1);
	blk_cleanup_queue(queue);
	KTEST_EXPECT(queue->flags & QUEUE_DEAD);
	KTEST_EXPECT_EQ(blk_get_queue(queue), 0);
	bio_outcome outcome = {};
	submit_bio(READ, ram_queue_bio(fix, 0, 1, &outcome));
	KTEST_EXPECT_EQ(outcome.calls, 1);
	KTEST_EXPECT_EQ(outcome.error, -ENODEV);
	KTEST_EXPECT_EQ(fix->logged, 0u);
	blk_put_queue(queue);
	// The cleanup has already run on this queue, so the fixture is taken apart by hand here
	// instead of through ram_queue_destroy.
	kfree(fix->ram);
	kfree(fix);
}

KTEST(blk_queue, a_plug_holds_requests_until_it_is_finished)
{
	ram_queue_fixture *fix = ram_queue_create();
	bio_outcome outcome = {};
	blk_plug plug;
	// The task now points at a plug on this stack frame, so the plug must be finished before the
	// function returns.
	blk_start_plug(&plug);
	KTEST_EXPECT(get_current()->active_plug == &plug);
	// Out of order on purpose, and too far apart to merge at 8 sectors each. The log must show
	// them sorted as 16, 64, 128.
	const u64 sectors[] = {64, 16, 128};
	for (u64 sector : sectors)
		submit_bio(READ, ram_queue_bio(fix, sector, 1, &outcome));
	KTEST_EXPECT_EQ(fix->logged, 0u);
	KTEST_EXPECT_EQ(outcome.calls, 0);
	blk_finish_plug(&plug);
	KTEST_EXPECT(!get_current()->active_plug);
	KTEST_EXPECT_EQ(outcome.calls, 3);
	KTEST_EXPECT_EQ(fix->logged, 3u);
	KTEST_EXPECT_EQ(fix->log[0].sector, 16u);
	KTEST_EXPECT_EQ(fix->log[1].sector, 64u);
	KTEST_EXPECT_EQ(fix->log[2].sector, 128u);
	ram_queue_destroy(fix);
}

KTEST(blk_queue, a_plug_merges_and_flushes_at_sixteen_requests)
{
	ram_queue_fixture *fix = ram_queue_create();
	bio_outcome outcome = {};
	blk_plug plug;
	blk_start_plug(&plug);
	// Two adjacent bios become one plugged request; then 16 separate ones.
	submit_bio(READ, ram_queue_bio(fix, 0, 1, &outcome));
	submit_bio(READ, ram_queue_bio(fix, 8, 1, &outcome));
	// Starts run from 32 to 200 in steps of 12 while each bio is 8 sectors long, so a gap of 4
	// keeps neighbours from merging. With the merged pair this makes 16 plugged requests.
	for (unsigned i = 0; i < 15; i++)
		submit_bio(READ, ram_queue_bio(fix, 32 + 12 * i, 1, &outcome));
	KTEST_EXPECT_EQ(fix->logged, 0u);
	// The 17th request of the queue first flushes the 16 already plugged.
	submit_bio(READ, ram_queue_bio(fix, 20, 1, &outcome));
	KTEST_EXPECT_EQ(fix->logged, 16u);
	KTEST_EXPECT_EQ(fix->log[0].sectors, 16u);
	KTEST_EXPECT_EQ(fix->log[0].bios, 2u);
	blk_finish_plug(&plug);
	// Counts bios, not requests: the 2 merged ones, the 15 from the loop and the last one.
	KTEST_EXPECT_EQ(outcome.calls, 18);
	ram_queue_destroy(fix);
}

KTEST(blk_queue, sleeping_flushes_the_plug)
{
	ram_queue_fixture *fix = ram_queue_create();
	bio_outcome outcome = {};
	blk_plug plug;
	blk_start_plug(&plug);
	submit_bio(READ, ram_queue_bio(fix, 32, 1, &outcome));
	KTEST_EXPECT_EQ(fix->logged, 0u);
	// The plug is still open here. Going to sleep must send what it holds, or a task could wait
	// for I/O that it is itself holding back.
	msleep(20);
	KTEST_EXPECT_EQ(fix->logged, 1u);
	KTEST_EXPECT_EQ(outcome.calls, 1);
	blk_finish_plug(&plug);
	ram_queue_destroy(fix);
}

namespace {

// Shared with the waiter thread and kept on the test's stack, so the thread must be finished with
// it before the test returns. The rq field means something once got is true.
struct waiter_state {
	block_queue *queue;
	volatile bool got;
	request *rq;
};

int
request_waiter(void *data)
{
	auto *state = static_cast<waiter_state *>(data);
	// GFP_KERNEL lets this call sleep until a request is free, whereas the test's own GFP_ATOMIC
	// calls fail at once with -ENOMEM.
	state->rq = blk_get_request(state->queue, 0, GFP_KERNEL);
	state->got = true;
	return 0;
}

} // namespace

KTEST(blk_queue, the_request_limit_throttles_and_wakes_waiters)
{
	ram_queue_fixture *fix = ram_queue_create();
	block_queue *queue = fix->queue;
	backing_dev_info *bdi = &queue->backing_info;
	(void)request_pool_resize(queue, 4);
	KTEST_EXPECT_EQ(queue->congestion_on, 4u);
	KTEST_EXPECT_EQ(queue->congestion_off, 3u);
	request *held[8];
	unsigned n = 0;
	for (; n < 8; n++) {
		held[n] = blk_get_request(queue, 0, GFP_ATOMIC);
		if (IS_ERR(held[n]))
			break;
		// n + 1 requests are out at this point, so the congested bit must appear with the fourth,
		// when the count reaches congestion_on.
		KTEST_EXPECT_EQ(bdi_is_congested(bdi, BDI_SYNC_CONGESTED_BIT) != 0, n + 1 >= 4);
	}
	// The task that filled the class may batch on to 150 %, never further.
	KTEST_EXPECT_EQ(n, 6u);
	KTEST_EXPECT_EQ(PTR_ERR(held[n]), -ENOMEM);

	waiter_state state = {queue, false, nullptr};
	task_struct *waiter = kthread_run(request_waiter, &state, "ktest-rqwait");
	KTEST_EXPECT(!IS_ERR(waiter));
	msleep(20);
	KTEST_EXPECT(!state.got);
	// Six are held, and giving back three leaves 3, which is under the limit of 4. The waiter's
	// request then brings the count to 4, so the queue must read as congested again.
	for (unsigned i = 0; i < 3; i++)
		blk_put_request(held[--n]);
	msleep(20);
	KTEST_EXPECT(state.got);
	KTEST_EXPECT(!IS_ERR(state.rq));
	KTEST_EXPECT(bdi_is_congested(bdi, BDI_SYNC_CONGESTED_BIT));
	blk_put_request(state.rq);
	// The count goes from 4 to 2 with these two puts. That is below congestion_off, which is 3, so
	// the bit has to be clear.
	blk_put_request(held[--n]);
	KTEST_EXPECT(!bdi_is_congested(bdi, BDI_SYNC_CONGESTED_BIT));
	while (n)
		blk_put_request(held[--n]);
	ram_queue_destroy(fix);
}

namespace {

// Called for the bios of a clone as they are set up. Each gets an end_io that drops its own
// reference, so completing the clone releases its bios and leaves the source's bio alone;
// returning 0 lets the setup go on.
int
clone_bio_frees_itself(bio *clone, bio *, void *)
{
	clone->end_io = [](bio *b, int) { bio_put(b); };
	return 0;
}

// The owner of a clone gives it back to its queue's books (it is not the pool's).
void
record_clone_end(request *rq, int error)
{
	*static_cast<int *>(rq->end_io_arg) = error;
	__blk_put_request(rq->queue, rq);
}

} // namespace

KTEST(blk_queue, a_cloned_request_carries_the_data_to_another_queue)
{
	// One page is 8 sectors and fits the lower queue's limit of 255. Two pages are 16 sectors,
	// over a limit of 8, so the insert must be refused.
	const struct {
		unsigned pages, lower_max_sectors;
		int result;
	} cases[] = {{1, 255, 0}, {2, 8, -EIO}};
	for (const auto &c : cases) {
		ram_queue_fixture *upper = ram_queue_create(), *lower = ram_queue_create();
		blk_queue_max_hw_sectors(lower->queue, c.lower_max_sectors);
		// Keeps the upper driver from taking the request, so that the test can fetch it and act as
		// the driver itself.
		upper->hold = true;
		bio_outcome outcome = {};
		submit_bio(WRITE, ram_queue_bio(upper, 16, c.pages, &outcome, 0x5a));
		request *source;
		{
			spin_irq_guard guard(upper->queue->lock);
			source = blk_fetch_request(upper->queue);
		}
		auto *clone = static_cast<request *>(kzalloc(sizeof(request), GFP_KERNEL));
		KTEST_EXPECT_EQ(blk_rq_prep_clone(clone, source, nullptr, GFP_KERNEL,
						  clone_bio_frees_itself, nullptr), 0);
		// Starts at a value that is neither success nor a negative errno, so a 0 later proves that
		// record_clone_end ran.
		int clone_error = 1;
		clone->end_io = record_clone_end;
		clone->end_io_arg = &clone_error;
		u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(blk_insert_cloned_request(lower->queue, clone), c.result);
		if (c.result) {
			KTEST_EXPECT(ktest_logged_since(mark, "blk_rq_check_limits: over max size limit."));
			// A refused clone never completes, so the end_io of its bios does not run and they
			// have to be released here.
			blk_rq_unprep_clone(clone);
		} else {
			KTEST_EXPECT_EQ(clone_error, 0);
			KTEST_EXPECT_EQ(lower->ram[16 * 512], 0x5a);
			KTEST_EXPECT_EQ(upper->ram[16 * 512], 0);
		}
		{
			// Finishing the clone does not finish the source. The test ends it under the queue
			// lock, and that is what completes the original bio, in the refused case too.
			spin_irq_guard guard(upper->queue->lock);
			__blk_end_request_all(source, 0);
		}
		KTEST_EXPECT_EQ(outcome.calls, 1);
		kfree(clone);
		ram_queue_destroy(lower);
		ram_queue_destroy(upper);
	}
}

namespace {

ram_queue_fixture *bench_fix;
page *bench_page;
bio_outcome bench_outcome;

// A device that completes at once: what is counted is the block layer, not a data copy.
void
bench_request(block_queue *queue)
{
	// Drains the queue until no request is left, ending each with success and without touching its
	// pages.
	while (request *rq = blk_fetch_request(queue))
		__blk_end_request_all(rq, 0);
}

void
bench_endio(bio *b, int error)
{
	bench_outcome.calls++;
	bench_outcome.error = error;
	// Nobody waits on these bios, so the completion drops the reference. The page is shared by all
	// rounds and stays until teardown.
	bio_put(b);
}

} // namespace

// A 4 KiB read from submit_bio through the deadline scheduler to its completion.
KBENCH(block_read_4k_bio, "bio")
{
	constexpr u32 rounds = 32;
	bench_fix = ram_queue_create();
	// Replaces the RAM driver's handler before the first bio is sent, so no round copies data.
	bench_fix->queue->request_handler = bench_request;
	bench_page = kernel_pages_alloc(GFP_KERNEL, 0);
	kbench_setup_done();
	for (u32 i = 0; i < rounds; i++) {
		bio *b = bio_alloc(GFP_KERNEL, 1);
		b->bdev = &bench_fix->bd;
		// Each round reads its own 8-sector block. The last starts at 31 * 8 = 248 and ends
		// exactly at sector 256; the modulo keeps the start on the device if rounds is raised.
		b->sector = (i * 8) % ram_queue_fixture::SECTORS;
		(void)bio_add_page(b, bench_page, 4096, 0);
		b->end_io = bench_endio;
		submit_bio(READ, b);
	}
	kbench_teardown_begins();
	__free_page(bench_page);
	ram_queue_destroy(bench_fix);
	return rounds;
}

} // namespace kernel
