// Request deadlines and completion from a simulated interrupt: where the queue's timer is
// set, what each answer of the driver makes of a request that never completes, and that a
// completion racing its timeout, or delivered twice, ends the request once.
#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <ktest/tdisk.h>
#include <lib/err.h>

#include "blk_queue_test_fixture.h"

#define CASE_FAIL(...) ::kernel::ktest_fail(ktest_self, __FILE__, __LINE__, __VA_ARGS__)

namespace kernel {

namespace {

constexpr u32 RW = BDEV_MODE_READ | BDEV_MODE_WRITE;

int
leave_it(request *)
{
	return BLK_EH_NOT_HANDLED;
}

struct read_outcome {
	int calls;
	int error;
};

void
read_end(bio *b, int error)
{
	auto *o = static_cast<read_outcome *>(b->private_data);
	o->calls++;
	o->error = error;
	__free_page(b->vecs[0].page);
	bio_put(b);
}

// A disk with a 1 s request timeout whose interrupt comes a second after each request.
struct irq_disk {
	tdisk *t;
	bdev *bd = nullptr;
	tdisk_counts before = {};	// what the partition scan left

	irq_disk()
	{
		tdisk_config c;
		c.irq_delay = HZ;
		c.timeout = HZ;
		t = tdisk_create(c);
		if (!t)
			return;
		bdev *b = blkdev_get_by_dev(disk_devt(tdisk_gendisk(t)), RW, nullptr);
		bd = IS_ERR(b) ? nullptr : b;
		before = tdisk_counts_of(t);
	}
	~irq_disk()
	{
		if (bd)
			blkdev_put(bd, RW);
		tdisk_destroy(t);
	}
	irq_disk(const irq_disk &) = delete;
	irq_disk &operator=(const irq_disk &) = delete;

	// Reads sector 0 and waits up to limit jiffies: the jiffies it took.
	// What the completion machinery did since the disk was opened.
	tdisk_counts
	counts()
	{
		tdisk_counts n = tdisk_counts_of(t);
		n.timeouts -= before.timeouts;
		n.ends -= before.ends;
		return n;
	}

	unsigned long
	read(read_outcome *o, unsigned long limit)
	{
		bio *b = bio_alloc(GFP_KERNEL, 1);
		b->bdev = bd;
		b->sector = 0;
		(void)bio_add_page(b, kernel_pages_alloc(GFP_KERNEL, 0), 4096, 0);
		b->end_io = read_end;
		b->private_data = o;
		const unsigned long start = jiffies;
		submit_bio(READ, b);
		while (!o->calls && jiffies - start < limit)
			msleep(10);
		return jiffies - start;
	}
};

} // namespace

KTEST(blk_timeout, the_timer_moves_only_for_an_expiry_half_a_second_earlier)
{
	ram_queue_fixture *fix = ram_queue_create();
	block_queue *q = fix->queue;
	blk_queue_rq_timed_out(q, leave_it);
	blk_queue_rq_timeout(q, 3000);
	auto *a = static_cast<request *>(kzalloc(sizeof(request), GFP_KERNEL));
	auto *b = static_cast<request *>(kzalloc(sizeof(request), GFP_KERNEL));
	blk_rq_init(q, a);
	blk_rq_init(q, b);
	{
		spin_irq_guard guard(q->lock);
		// The queue's 30 s: a deadline 30 s ahead, the timer at most 5 s (whole) ahead.
		add_request_timer(a);
		KTEST_EXPECT_EQ(a->timeout_at, jiffies + 3000);
		KTEST_EXPECT(timer_pending(&q->timeout_timer));
		KTEST_EXPECT_EQ(q->timeout_timer.expires, round_jiffies_up(jiffies + 500));
		const unsigned long expiry = round_jiffies_up(jiffies + 200);
		static const unsigned long laters[] = {49, 50};
		for (unsigned long later : laters) {
			mod_timer(&q->timeout_timer, expiry + later);
			b->timeout_jiffies = 200;
			add_request_timer(b);
			const unsigned long want = later < 50 ? expiry + later : expiry;
			if (q->timeout_timer.expires != want)
				CASE_FAIL("timer %lu later: at %lu, expected %lu", later,
					  q->timeout_timer.expires, want);
			delete_request_timer(b);
		}
		delete_request_timer(a);
	}
	while (try_to_del_timer_sync(&q->timeout_timer) < 0)
		;
	kfree(a);
	kfree(b);
	ram_queue_destroy(fix);
}

KTEST(blk_timeout, the_drivers_answer_decides_what_becomes_of_a_hung_request)
{
	static const struct {
		const char *name;
		int answers[2];
		unsigned count;
		unsigned timeouts;
		unsigned long at_least;	// jiffies before the read ends
	} cases[] = {
		{"re-armed once, then handled", {BLK_EH_RESET_TIMER, BLK_EH_HANDLED}, 2, 2, 2 * HZ},
		{"handled at once", {BLK_EH_HANDLED, 0}, 1, 1, HZ},
		{"left to the driver", {BLK_EH_NOT_HANDLED, 0}, 1, 1, 2 * HZ},
		{"a bad answer", {7, 0}, 1, 1, 2 * HZ},
	};
	for (const auto &c : cases) {
		irq_disk d;
		KTEST_ASSERT(d.bd);
		tdisk_set_answers(d.t, c.answers, c.count);
		tdisk_hang_next(d.t);
		read_outcome o = {};
		const unsigned long took = d.read(&o, 10 * HZ);
		const tdisk_counts n = d.counts();
		if (o.calls != 1 || o.error != -EIO)
			CASE_FAIL("%s: %d ends, error %d", c.name, o.calls, o.error);
		if (n.timeouts != c.timeouts || n.ends != 1 || n.in_flight)
			CASE_FAIL("%s: %u timeouts, %u ends, %u in flight", c.name, n.timeouts,
				  n.ends, n.in_flight);
		// Deadlines expire on whole seconds: at most one second late each.
		if (took < c.at_least || took > c.at_least + c.timeouts * HZ + HZ)
			CASE_FAIL("%s: ended after %lu jiffies", c.name, took);
	}
}

KTEST(blk_timeout, a_completion_is_handled_once)
{
	static const unsigned ways[] = {0, TDISK_MISBEHAVE_TWICE};
	for (const unsigned how : ways) {
		irq_disk d;
		KTEST_ASSERT(d.bd);
		const int handled = BLK_EH_HANDLED;
		tdisk_set_answers(d.t, &handled, 1);
		tdisk_misbehave(d.t, how);
		read_outcome o = {};
		// The interrupt and the deadline fall on the same whole second.
		(void)d.read(&o, 10 * HZ);
		msleep(2000);
		const tdisk_counts n = d.counts();
		KTEST_EXPECT_EQ(o.calls, 1);
		KTEST_EXPECT_EQ(n.ends, 1u);
		KTEST_EXPECT_EQ(n.in_flight, 0u);
		KTEST_EXPECT(n.timeouts <= 1);
		KTEST_EXPECT_EQ(o.error, n.timeouts ? -EIO : 0);
	}
}

} // namespace kernel
