// Flush and FUA sequencing on RAM test disks with and without a volatile write cache, as the
// disk's request trace shows it: which steps a request becomes, where its data step goes,
// how waiters share one flush, the wait behind data in flight, and what a power cut keeps.
#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/time/timer.h>
#include <ktest/block_bio_test.h>
#include <ktest/tdisk.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#define CASE_FAIL(...) ::kernel::ktest_fail(ktest_self, __FILE__, __LINE__, __VA_ARGS__)

namespace kernel {

namespace {

constexpr u32 RW = BDEV_MODE_READ | BDEV_MODE_WRITE;

struct flush_disk {
	tdisk *t;
	bdev *bd = nullptr;

	explicit flush_disk(bool cache, bool fua)
	{
		tdisk_config c;
		c.write_cache = cache;
		c.fua = fua;
		t = tdisk_create(c);
		if (!t)
			return;
		bdev *b = blkdev_get_by_dev(disk_devt(tdisk_gendisk(t)), RW, nullptr);
		bd = IS_ERR(b) ? nullptr : b;
		tdisk_trace_clear(t);
	}
	~flush_disk()
	{
		if (bd)
			blkdev_put(bd, RW);
		tdisk_destroy(t);
	}
	flush_disk(const flush_disk &) = delete;
	flush_disk &operator=(const flush_disk &) = delete;

	// The trace as words: the operation, its start for data, "u" when it kept FUA.
	const char *
	trace()
	{
		static char text[128];
		return bio_test_trace_words(
			text, sizeof text, tdisk_trace_count(t),
			[this](unsigned i) { return tdisk_trace_at(t, i); }, TDISK_FLUSH, TDISK_WRITE);
	}
};

using outcome = bio_outcome;

// Submits a bio of pages filled with fill at sector (no pages: an empty flush).
void
send(flush_disk &d, u32 rw, u64 sector, unsigned pages, outcome *o, u8 fill = 0x5a)
{
	bio_test_send(d.bd, rw, sector, pages, o, fill);
}

} // namespace

KTEST(blk_flush, each_request_becomes_the_steps_its_queue_needs)
{
	static const struct {
		const char *name;
		bool cache, fua;
		u32 rw;
		unsigned pages;
		const char *steps;
	} cases[] = {
		{"flush, no data, no cache", false, false, WRITE | CMD_FLUSH, 0, ""},
		{"flush, no data, a cache", true, false, WRITE | CMD_FLUSH, 0, "F"},
		{"FUA write, flush without FUA", true, false, WRITE | CMD_FUA, 1, "W8 F"},
		{"FUA write, flush with FUA", true, true, WRITE | CMD_FUA, 1, "W8u"},
		{"FUA write, no cache", false, false, WRITE | CMD_FUA, 1, "W8"},
		{"flush and data", true, false, WRITE | CMD_FLUSH, 1, "F W8"},
		{"flush and FUA data", true, false, WRITE | CMD_FLUSH | CMD_FUA, 1, "F W8 F"},
		{"plain write on a cache", true, true, WRITE, 1, "W8"},
	};
	for (const auto &c : cases) {
		flush_disk d(c.cache, c.fua);
		KTEST_ASSERT(d.bd);
		outcome o = {};
		send(d, c.rw, 8, c.pages, &o);
		if (o.calls != 1 || o.error)
			CASE_FAIL("%s: %d completions, error %d", c.name, o.calls, o.error);
		if (strcmp(d.trace(), c.steps))
			CASE_FAIL("%s: steps \"%s\", expected \"%s\"", c.name, d.trace(), c.steps);
	}
}

KTEST(blk_flush, waiters_share_one_flush_and_data_steps_go_first)
{
	{
		// Three flushes: the first is in flight while two more arrive; one more serves both.
		flush_disk d(true, false);
		KTEST_ASSERT(d.bd);
		tdisk_hold(d.t, true);
		outcome o[3] = {};
		for (outcome &each : o)
			send(d, WRITE | CMD_FLUSH, 0, 0, &each);
		tdisk_hold(d.t, false);
		KTEST_EXPECT_STREQ(d.trace(), "F F");
		for (const outcome &each : o) {
			KTEST_EXPECT_EQ(each.calls, 1);
			KTEST_EXPECT_EQ(each.error, 0);
		}
	}
	{
		// The data step after a pre-flush goes ahead of a write already waiting, and the
		// flush asked for meanwhile waits for that data step.
		flush_disk d(true, true);
		KTEST_ASSERT(d.bd);
		tdisk_hold(d.t, true);
		outcome first = {}, later = {}, flush = {};
		send(d, WRITE | CMD_FLUSH, 8, 1, &first);
		send(d, WRITE | CMD_FLUSH, 0, 0, &flush);
		send(d, WRITE | CMD_FUA, 16, 1, &later);
		tdisk_hold(d.t, false);
		KTEST_EXPECT_STREQ(d.trace(), "F W8 W16u F");
		KTEST_EXPECT_EQ(first.calls + later.calls + flush.calls, 3);
	}
}

KTEST(blk_flush, a_flush_behind_data_in_flight_goes_after_five_seconds)
{
	for (int late = 0; late < 2; late++) {
		flush_disk d(true, false);
		KTEST_ASSERT(d.bd);
		tdisk_hold(d.t, true);
		outcome data = {}, one = {}, two = {};
		send(d, WRITE | CMD_FUA, 8, 1, &data);	// its data step is in flight at once
		send(d, WRITE | CMD_FLUSH, 0, 0, &one);	// waits behind it
		if (late)
			msleep(5001);
		send(d, WRITE | CMD_FLUSH, 0, 0, &two);
		tdisk_hold(d.t, false);
		// Early, one flush after the data serves all three; late, the waiting flushes
		// went out at once and the FUA write's post-flush needs one of its own.
		KTEST_EXPECT_STREQ(d.trace(), late ? "W8 F F" : "W8 F");
		KTEST_EXPECT_EQ(data.calls + one.calls + two.calls, 3);
	}
}

KTEST(blk_flush, a_power_cut_keeps_what_was_flushed)
{
	// With FUA understood, a FUA write commits its own sectors and nothing else.
	flush_disk d(true, true);
	KTEST_ASSERT(d.bd);
	outcome o = {};
	send(d, WRITE, 0, 1, &o, 0x11);
	KTEST_EXPECT_EQ(blkdev_issue_flush(d.bd, GFP_KERNEL, nullptr), 0);
	send(d, WRITE, 8, 1, &o, 0x22);
	send(d, WRITE | CMD_FUA, 16, 1, &o, 0x33);
	tdisk_power_cut(d.t);
	const u8 *ram = tdisk_ram(d.t);
	KTEST_EXPECT_EQ(ram[0], 0x11);
	KTEST_EXPECT_EQ(ram[8 * 512], 0);
	KTEST_EXPECT_EQ(ram[16 * 512], 0x33);
	KTEST_EXPECT_EQ(o.calls, 3);
}

KTEST(blk_flush, issue_flush_needs_a_disk_with_a_queue)
{
	auto *bd = static_cast<bdev *>(kzalloc(sizeof(bdev), GFP_KERNEL));
	auto *disk = static_cast<gendisk *>(kzalloc(sizeof(gendisk), GFP_KERNEL));
	KTEST_EXPECT_EQ(blkdev_issue_flush(bd, GFP_KERNEL, nullptr), -ENXIO);
	bd->disk = disk;
	KTEST_EXPECT_EQ(blkdev_issue_flush(bd, GFP_KERNEL, nullptr), -ENXIO);
	kfree(disk);
	kfree(bd);
}

} // namespace kernel
