// Discard, write-same and zero-out through the block ioctls on RAM test disks, judged by
// the requests each disk served: how ranges are cut by the limits and aligned, which
// refusals send nothing, what a refused or failed bio makes of the result, the fallback of
// zero-out to plain writes, and the checks of the range record.
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <ktest/tdisk.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/dev/blk_ioctl.h>

// Runs tables of cases, nearly all on a fresh disk per row, so that a trace holds that row's
// requests alone. A row sets the disk's limits, may arm failures with tdisk_fail, fills the RAM
// with a non-zero pattern where contents matter, and sends one ioctl. The return value, the trace
// rendered by requests() and the bytes in RAM are then compared with the row. CASE_FAIL puts the
// row's name in the report and needs ktest_self in scope, so it belongs in a test body.
#define CASE_FAIL(...) ::kernel::ktest_fail(ktest_self, __FILE__, __LINE__, __VA_ARGS__)

namespace kernel {

namespace {

constexpr u32 RW = BDEV_MODE_READ | BDEV_MODE_WRITE;

// A test disk opened as a program opens its node; both go at the end of the scope.
struct open_tdisk {
	tdisk *t;
	bdev *bd = nullptr;
	u32 mode;

	explicit open_tdisk(const tdisk_config &c, u32 open_mode = RW) : mode(open_mode)
	{
		t = tdisk_create(c);
		if (!t)
			return;
		bdev *b = blkdev_get_by_dev(disk_devt(tdisk_gendisk(t)), mode, nullptr);
		// A failed creation and a failed open both leave bd null, so a test needs to assert only
		// bd.
		bd = IS_ERR(b) ? nullptr : b;
		// Whatever the open itself sent must not count as the command's requests.
		tdisk_trace_clear(t);
	}
	~open_tdisk()
	{
		// The device is put before the disk under it is destroyed.
		if (bd)
			blkdev_put(bd, mode);
		tdisk_destroy(t);
	}
	// A copy would put the device and destroy the disk a second time.
	open_tdisk(const open_tdisk &) = delete;
	open_tdisk &operator=(const open_tdisk &) = delete;

	int
	range(unsigned cmd, u64 start_sector, u64 sectors)
	{
		// The ioctl takes bytes, the tables sectors: start 3 and count 10 become 1536 and 5120.
		blk_range r = {start_sector * 512, sectors * 512};
		return blkdev_ioctl(bd, mode, cmd, reinterpret_cast<uintptr_t>(&r));
	}

	// The traced requests of op as "start+count" words.
	const char *
	requests(unsigned op)
	{
		// One static buffer serves all calls, so a result must be used before the next call. The
		// longest list expected here, 13 requests, takes 111 characters; a longer one would be cut
		// at 255 and fail the comparison.
		static char text[256];
		text[0] = '\0';
		const unsigned n = tdisk_trace_count(t);
		for (unsigned i = 0; i < n; i++) {
			const tdisk_trace_entry e = tdisk_trace_at(t, i);
			if (e.op != op)
				continue;
			const size_t used = strlen(text);
			snprintf(text + used, sizeof text - used, "%s%llu+%u", used ? " " : "",
				 (unsigned long long)e.start, e.count);
		}
		return text;
	}

	bool
	all_zero(u64 from, u64 sectors)
	{
		const u8 *ram = tdisk_ram(t);
		for (u64 i = from * 512; i < (from + sectors) * 512; i++) {
			if (ram[i])
				return false;
		}
		return true;
	}
};

// max is in sectors but granularity in bytes. Discarded sectors read back as zero, which lets
// all_zero check where the discards landed.
tdisk_config
discard_disk(u32 max, u32 granularity, bool secure = false)
{
	tdisk_config c;
	c.max_discard_sectors = max;
	c.discard_granularity = granularity;
	c.secure_discard = secure;
	c.discard_zeroes = true;
	return c;
}

} // namespace

KTEST(blk_lib, discards_are_cut_by_the_limits_and_refused_without_them)
{
	struct fixture {
		const char *what;
		tdisk_config config;
		unsigned cmd;
		u64 start;
		u64 sectors;
		int result;
		const char *bios;
		u32 flags;	// command flags every discard request carries
	};
	// In the first row 4096 bytes are 8 sectors: a piece of 8 from sector 3 would end at 11, so it
	// is cut to 5 to end at 8, and the last 5 follow. In the second, a maximum of 4 rounded down
	// to a multiple of 8 is 0, hence the refusal.
	const fixture cases[] = {
		{"max 8, granularity 4096: the first piece ends on a boundary",
		 discard_disk(8, 4096), BLOCK_DISCARD, 3, 10, 0, "3+5 8+5", 0x81},
		{"a piece below the granularity", discard_disk(4, 4096), BLOCK_DISCARD, 0, 16,
		 -EOPNOTSUPP, "", 0},
		{"secure on a disk without it", discard_disk(8, 512), BLOCK_SECURE_DISCARD, 0, 8,
		 -EOPNOTSUPP, "", 0},
		{"secure on a disk with it", discard_disk(8, 512, true), BLOCK_SECURE_DISCARD, 0,
		 16, 0, "0+8 8+8", 0x181},
		{"no discard at all", tdisk_config(), BLOCK_DISCARD, 0, 8, -EOPNOTSUPP, "", 0},
	};
	for (const fixture &f : cases) {
		open_tdisk d(f.config);
		KTEST_ASSERT(d.bd);
		// The pattern proves that zeroes come from the discard; 64 sectors reach past every row's
		// range.
		memset(tdisk_ram(d.t), 0xff, 64 * 512);
		const int ret = d.range(f.cmd, f.start, f.sectors);
		if (ret != f.result)
			CASE_FAIL("%s: result %d", f.what, ret);
		if (strcmp(d.requests(TDISK_DISCARD), f.bios))
			CASE_FAIL("%s: discards \"%s\"", f.what, d.requests(TDISK_DISCARD));
		for (unsigned i = 0; i < tdisk_trace_count(d.t); i++) {
			const tdisk_trace_entry e = tdisk_trace_at(d.t, i);
			// Only the bits in 0x181 are compared; the plain and secure rows differ in 0x100.
			if (e.op == TDISK_DISCARD && (e.flags & 0x181) != f.flags)
				CASE_FAIL("%s: flags 0x%x", f.what, e.flags);
		}
		if (!f.result && !d.all_zero(f.start, f.sectors))
			CASE_FAIL("%s: the range does not read back zero", f.what);
	}
}

KTEST(blk_lib, failed_bios_decide_the_result)
{
	struct fixture {
		const char *what;
		tdisk_config config;
		unsigned cmd;
		unsigned fail_ops;
		int error;
		int result;
	};
	tdisk_config same;
	same.max_write_same_sectors = 64;
	// The batch keeps only whether it failed, so a write refused with -EOPNOTSUPP comes back as
	// -EIO. In the last row zero-out drops the write-same result, and the -EIO is that of the
	// fallback writes.
	const fixture cases[] = {
		// A device that turns a discard down loses nothing.
		{"a discard refused", discard_disk(8, 512), BLOCK_DISCARD, TDISK_DISCARD,
		 -EOPNOTSUPP, 0},
		{"a discard failed", discard_disk(8, 512), BLOCK_DISCARD, TDISK_DISCARD, -EIO,
		 -EIO},
		// A refused write wrote nothing: that is no success.
		{"a zeroing write refused", tdisk_config(), BLOCK_ZERO_OUT, TDISK_WRITE,
		 -EOPNOTSUPP, -EIO},
		{"a zeroing write failed", tdisk_config(), BLOCK_ZERO_OUT, TDISK_WRITE, -EIO, -EIO},
		{"write-same and the fallback writes refused", same, BLOCK_ZERO_OUT,
		 TDISK_WRITE | TDISK_WRITE_SAME, -EOPNOTSUPP, -EIO},
	};
	for (const fixture &f : cases) {
		open_tdisk d(f.config);
		KTEST_ASSERT(d.bd);
		tdisk_fail(d.t, f.fail_ops, 20, f.error);
		const int ret = d.range(f.cmd, 16, 16);
		if (ret != f.result)
			CASE_FAIL("%s: result %d, not %d", f.what, ret, f.result);
	}
}

KTEST(blk_lib, zero_out_by_plain_writes_follows_the_request_size)
{
	struct fixture {
		u32 max_sectors;
		const char *writes;
	};
	// A bio holds at most 256 pages of 8 sectors, so 2048 go first and 952 remain. With 31 pages a
	// bio, 12 bios of 248 cover 2976 sectors and the last takes 24.
	const fixture cases[] = {
		{2048, "100+2048 2148+952"},
		// 255 sectors a request take 31 pages of 8 sectors.
		{0, "100+248 348+248 596+248 844+248 1092+248 1340+248 1588+248 1836+248 "
		    "2084+248 2332+248 2580+248 2828+248 3076+24"},
	};
	for (const fixture &f : cases) {
		tdisk_config c;
		c.sectors = 4096;
		c.max_sectors = f.max_sectors;
		open_tdisk d(c);
		KTEST_ASSERT(d.bd);
		memset(tdisk_ram(d.t), 0xa5, 4096 * 512);
		KTEST_EXPECT_EQ(d.range(BLOCK_ZERO_OUT, 100, 3000), 0);
		KTEST_EXPECT_STREQ(d.requests(TDISK_WRITE), f.writes);
		KTEST_EXPECT(d.all_zero(100, 3000));
		// The bytes just outside the range, 51199 and 1587200, must keep the pattern.
		KTEST_EXPECT_EQ(tdisk_ram(d.t)[100 * 512 - 1], 0xa5);
		KTEST_EXPECT_EQ(tdisk_ram(d.t)[3100 * 512], 0xa5);
	}
}

KTEST(blk_lib, zero_out_by_write_same_and_its_fallback)
{
	struct fixture {
		const char *what;
		unsigned fail_ops;
		int error;
		bool message;
		const char *same;
		const char *writes;
	};
	// Pieces of 64 cut 100 sectors into 64 and 36. Both are sent even when the first fails, and
	// the fallback then writes the whole range again, not just the failed part.
	const fixture cases[] = {
		{"write-same does it", 0, 0, false, "8+64 72+36", ""},
		{"a failed write-same falls back", TDISK_WRITE_SAME, -EIO, true, "8+64 72+36",
		 "8+100"},
		{"a refused write-same falls back too", TDISK_WRITE_SAME, -EOPNOTSUPP, true,
		 "8+64 72+36", "8+100"},
	};
	for (const fixture &f : cases) {
		tdisk_config c;
		c.max_write_same_sectors = 64;
		c.max_sectors = 1024;
		open_tdisk d(c);
		KTEST_ASSERT(d.bd);
		memset(tdisk_ram(d.t), 0x5a, 256 * 512);
		tdisk_fail(d.t, f.fail_ops, 80, f.error);
		// Marked before the command, so a message logged by an earlier row cannot satisfy this
		// one.
		const u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(d.range(BLOCK_ZERO_OUT, 8, 100), 0);
		char line[64];
		snprintf(line, sizeof line, "%s: WRITE SAME failed. Manually zeroing.",
			 tdisk_gendisk(d.t)->disk_name);
		if (ktest_logged_since(mark, line) != f.message)
			CASE_FAIL("%s: the message is %s", f.what, f.message ? "missing" : "there");
		if (strcmp(d.requests(TDISK_WRITE_SAME), f.same))
			CASE_FAIL("%s: write-same \"%s\"", f.what, d.requests(TDISK_WRITE_SAME));
		if (strcmp(d.requests(TDISK_WRITE), f.writes))
			CASE_FAIL("%s: writes \"%s\"", f.what, d.requests(TDISK_WRITE));
		if (!d.all_zero(8, 100) || tdisk_ram(d.t)[8 * 512 - 1] != 0x5a ||
		    tdisk_ram(d.t)[108 * 512] != 0x5a)
			CASE_FAIL("%s: not exactly the range reads back zero", f.what);
	}
}

KTEST(blk_lib, range_records_are_checked_before_anything_is_sent)
{
	struct fixture {
		const char *what;
		u64 start;	// bytes
		u64 len;
		int result;
	};
	constexpr u64 size = 2048 * 512;
	// The wrapping length is 2^64 - 512, a multiple of 512, so the alignment check lets it
	// through; added to 512 it gives 0, which a plain comparison with the end would accept.
	const fixture cases[] = {
		{"a start of 513 bytes", 513, 512, -EINVAL},
		{"a length of 513 bytes", 512, 513, -EINVAL},
		{"a range to the exact end", size - 4096, 4096, 0},
		{"one sector past the end", size - 4096, 4096 + 512, -EINVAL},
		{"a range that wraps", 512, ~u64(0) - 511, -EINVAL},
		{"a length of 2^63", 0, 1ull << 63, -EINVAL},
	};
	static constexpr unsigned commands[] = {BLOCK_DISCARD, BLOCK_ZERO_OUT};
	for (unsigned cmd : commands) {
		for (const fixture &f : cases) {
			open_tdisk d(discard_disk(8, 512));
			KTEST_ASSERT(d.bd);
			// Filled in directly, because range() multiplies by 512 and cannot express 513 bytes.
			blk_range r = {f.start, f.len};
			const int ret = blkdev_ioctl(d.bd, d.mode, cmd, reinterpret_cast<uintptr_t>(&r));
			if (ret != f.result)
				CASE_FAIL("0x%x, %s: %d", cmd, f.what, ret);
			if (f.result && tdisk_trace_count(d.t))
				CASE_FAIL("0x%x, %s: requests were sent", cmd, f.what);
		}
	}
	// The range is valid here, so -EBADF can come only from the read-only mode.
	open_tdisk ro(discard_disk(8, 512), BDEV_MODE_READ);
	KTEST_ASSERT(ro.bd);
	KTEST_EXPECT_EQ(ro.range(BLOCK_DISCARD, 0, 8), -EBADF);
	KTEST_EXPECT_EQ(ro.range(BLOCK_ZERO_OUT, 0, 8), -EBADF);
	open_tdisk rw(discard_disk(8, 512));
	KTEST_ASSERT(rw.bd);
	// The argument is the address of the record, and 0x10 is not one that can be read.
	KTEST_EXPECT_EQ(blkdev_ioctl(rw.bd, RW, BLOCK_ZERO_OUT, 0x10), -EFAULT);
	KTEST_EXPECT_EQ(tdisk_trace_count(rw.t), 0u);
}

} // namespace kernel
