// The schedulers on a holding RAM driver: what order requests leave in under deadline's
// tunables and under noop, front merging, the tunable files, and switching the scheduler
// through the "scheduler" file while requests are queued.
#include <kernel/ktest.h>
#include <lib/string.h>

#include "../core/blk_queue_test_fixture.h"

namespace kernel {

namespace {

// Drives a scheduler from outside: bios are submitted while the RAM driver holds back, then the
// driver is released and its log shows the order in which requests arrived. The deadline cases set
// tunables first and compare that order, the number of requests or the text of the files. The
// elevator cases change the scheduler of a live queue and check what the queue reports and that
// the data still arrives. Each fixture is built fresh and destroyed by its test, so no tunable
// leaks from one test to another.
struct submission {
	u64 sector;
	bool write;
};

void
set_tunable(ram_queue_fixture *fix, const char *name, const char *value)
{
	(void)sched_attr_store(fix->queue, name, value, strlen(value));
}

// Submits to a holding driver, lets it go, and checks the order the driver saw.
template <size_t N, size_t M>
bool
dispatch_order_is(ram_queue_fixture *fix, const submission (&in)[N], const u64 (&order)[M])
{
	// Holding lets the requests gather in the scheduler, so that the logged order is its choice
	// and not that of the submissions.
	bio_outcome outcome = {};
	fix->hold = true;
	for (const submission &s : in)
		submit_bio(s.write ? WRITE : READ, ram_queue_bio(fix, s.sector, 1, &outcome));
	ram_queue_release(fix);
	// A merge would leave fewer log entries than M. Each bio covers 8 sectors and the sectors used
	// here lie at least 16 apart, so none touch.
	if (fix->logged != M || outcome.calls != int(N))
		return false;
	for (size_t i = 0; i < M; i++)
		if (fix->log[i].sector != order[i])
			return false;
	return true;
}

} // namespace

KTEST(deadline, dispatch_follows_sweep_expiry_and_starvation)
{
	// From 100 the sweep finds 200 and ends; 50 lies below and waits for a new batch at the
	// oldest. With an expiry of 0, 50 is already overdue when the second batch is chosen and goes
	// before 200.
	const submission reads[] = {{100, false}, {50, false}, {200, false}};
	// With writes_starved at 2, the batches for 8 and 24 raise the count to 2, then no read is
	// left and 100 and 116 follow. At 1, sector 8 raises it to 1, the writes get 100 and the count
	// restarts, so 24 goes before 116.
	const submission mixed[] = {{8, false}, {24, false}, {100, true}, {116, true}};
	const struct {
		const char *name;
		const char *read_expire, *fifo_batch, *writes_starved;
		const submission *in;
		bool use_mixed;
		u64 order[4];
	} cases[] = {
		// The sweep runs upward from the oldest; its end starts a batch at the oldest.
		{"sweep", "500", "16", "2", reads, false, {100, 200, 50}},
		{"sweep with batches of one", "500", "1", "2", reads, false, {100, 200, 50}},
		// Expired requests are taken in arrival order when a batch starts.
		{"expired", "0", "1", "2", reads, false, {100, 50, 200}},
		{"two read batches before writes", "500", "1", "2", mixed, true, {8, 24, 100, 116}},
		{"one read batch before writes", "500", "1", "1", mixed, true, {8, 100, 24, 116}},
	};
	for (const auto &c : cases) {
		ram_queue_fixture *fix = ram_queue_create();
		// Set before anything is submitted, because a request takes its expiry when it is added.
		set_tunable(fix, "read_expire", c.read_expire);
		set_tunable(fix, "fifo_batch", c.fifo_batch);
		set_tunable(fix, "writes_starved", c.writes_starved);
		bool ok;
		if (c.use_mixed) {
			// dispatch_order_is takes its lengths from the array types, so the expected order is
			// copied into an array of the exact size.
			const u64 order[4] = {c.order[0], c.order[1], c.order[2], c.order[3]};
			ok = dispatch_order_is(fix, mixed, order);
		} else {
			const u64 order[3] = {c.order[0], c.order[1], c.order[2]};
			ok = dispatch_order_is(fix, reads, order);
		}
		if (!ok)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: order %llu %llu %llu", c.name,
				   fix->log[0].sector, fix->log[1].sector, fix->log[2].sector);
		ram_queue_destroy(fix);
	}
}

KTEST(deadline, front_merges_follow_their_tunable)
{
	for (int front_merges = 0; front_merges < 2; front_merges++) {
		ram_queue_fixture *fix = ram_queue_create();
		set_tunable(fix, "front_merges", front_merges ? "1" : "0");
		fix->hold = true;
		bio_outcome outcome = {};
		submit_bio(READ, ram_queue_bio(fix, 100, 1, &outcome));
		submit_bio(READ, ram_queue_bio(fix, 200, 1, &outcome));
		// Ends where the second request starts; the merge hint is the first.
		submit_bio(READ, ram_queue_bio(fix, 192, 1, &outcome));
		// A merged bio takes no request of its own: two requests with merging, three without. All
		// three bios complete either way.
		KTEST_EXPECT_EQ(fix->queue->root_list.class_count[1], front_merges ? 2 : 3);
		ram_queue_release(fix);
		KTEST_EXPECT_EQ(outcome.calls, 3);
		ram_queue_destroy(fix);
	}
}

KTEST(deadline, tunable_files_clamp_what_they_store)
{
	// The rows share one queue, so those that only show a default come before any store to the
	// same file. The 500 jiffies of write_expire show as 5000 ms.
	const struct {
		const char *name, *store, *shown;
	} cases[] = {
		{"write_expire", nullptr, "5000\n"},
		{"read_expire", nullptr, "500\n"},
		{"read_expire", "-5", "0\n"},
		{"front_merges", "7", "1\n"},
		{"fifo_batch", "abc", "0\n"},
		{"writes_starved", "-3", "-3\n"},
	};
	ram_queue_fixture *fix = ram_queue_create();
	char page[64];
	for (const auto &c : cases) {
		if (c.store)
			KTEST_EXPECT_EQ(sched_attr_store(fix->queue, c.name, c.store, strlen(c.store)),
					ssize_t(strlen(c.store)));
		ssize_t len = sched_attr_show(fix->queue, c.name, page);
		KTEST_EXPECT(len > 0);
		// Terminates the text for strcmp; on an error the page becomes an empty string.
		page[len > 0 ? len : 0] = 0;
		if (strcmp(page, c.shown))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s shows %s", c.name, page);
	}
	ram_queue_destroy(fix);
}

KTEST(elevator, the_scheduler_file_shows_and_switches)
{
	ram_queue_fixture *fix = ram_queue_create();
	char page[64];
	// Each row starts from the scheduler the row before left, so their order matters: the failed
	// switch to bogus has to leave noop selected. A successful result is the full length written,
	// 7 for noop with its blanks and newline.
	const struct {
		const char *store;
		ssize_t result;
		const char *shown, *logged;
	} cases[] = {
		{nullptr, 0, "noop [deadline] \n", nullptr},
		{"deadline", 8, "noop [deadline] \n", nullptr},
		{" noop \n", 7, "[noop] deadline \n", nullptr},
		{"bogus", -EINVAL, "[noop] deadline \n", "elevator: type bogus not found"},
		{"deadline\n", 9, "noop [deadline] \n", nullptr},
	};
	for (const auto &c : cases) {
		u32 mark = ktest_log_mark();
		if (c.store)
			KTEST_EXPECT_EQ(scheduler_attr_store(fix->queue, c.store, strlen(c.store)),
					c.result);
		if (c.logged) {
			KTEST_EXPECT(ktest_logged_since(mark, c.logged));
			KTEST_EXPECT(ktest_logged_since(mark, "elevator: switch to bogus failed"));
		}
		ssize_t len = scheduler_attr_show(fix->queue, page);
		page[len > 0 ? len : 0] = 0;
		if (strcmp(page, c.shown))
			ktest_fail(ktest_self, __FILE__, __LINE__, "after %s: %s", c.store, page);
	}
	ram_queue_destroy(fix);
}

KTEST(elevator, noop_dispatches_in_arrival_order)
{
	ram_queue_fixture *fix = ram_queue_create();
	KTEST_EXPECT_EQ(elevator_change(fix->queue, "noop"), 0);
	// Deadline would send 200 before 50 here, so arrival order shows that no sweep took place.
	const submission reads[] = {{100, false}, {50, false}, {200, false}};
	const u64 order[] = {100, 50, 200};
	KTEST_EXPECT(dispatch_order_is(fix, reads, order));
	ram_queue_destroy(fix);
}

KTEST(elevator, switching_with_requests_queued_loses_none)
{
	ram_queue_fixture *fix = ram_queue_create();
	fix->hold = true;
	bio_outcome outcome = {};
	for (unsigned i = 0; i < 3; i++)
		submit_bio(WRITE, ram_queue_bio(fix, 40 * (i + 1), 1, &outcome, u8(0x10 + i)));
	// The writes at 40, 80 and 120 do not touch, so three separate requests wait in the scheduler.
	KTEST_EXPECT_EQ(fix->queue->sorted_count, 3u);
	// The driver takes requests again, but nobody ran the queue: the switch drains it.
	fix->hold = false;
	// The old scheduler has to be empty by the time it goes, as deadline_exit panics on queued
	// requests.
	KTEST_EXPECT_EQ(elevator_change(fix->queue, "noop"), 0);
	KTEST_EXPECT_EQ(outcome.calls, 3);
	KTEST_EXPECT_EQ(outcome.error, 0);
	// Each write has its own fill byte, 0x10 to 0x12, and the last of its 4096 bytes is checked:
	// for sector 40 that is byte 24575.
	for (unsigned i = 0; i < 3; i++)
		KTEST_EXPECT_EQ(fix->ram[40 * (i + 1) * 512 + 4095], 0x10 + i);
	KTEST_EXPECT(!strcmp(fix->queue->scheduler->type->name, "noop"));
	ram_queue_destroy(fix);
}

} // namespace kernel
