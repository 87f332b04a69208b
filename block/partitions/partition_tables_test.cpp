// The MBR and GPT parsers on tables written into a RAM test disk and re-read through the
// re-read ioctl: the partitions made, their UUIDs and volume names, the console line, the
// refusals, the damaged tables (cut chains, bad CRCs, headers that disagree), tables that
// reach past the disk, read errors, and finding partitions by UUID.
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <ktest/tdisk.h>
#include <lib/digest/crc32.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/dev/blk_ioctl.h>

#include "partition_fixtures.h"
#include "partition_tables.h"

// A failed row of a table of cases, with the row's own description.
#define CASE_FAIL(...) ::kernel::ktest_fail(ktest_self, __FILE__, __LINE__, __VA_ARGS__)

namespace kernel {

namespace {

// The re-read of the disk's table through its ioctl, as blockdev --rereadpt does it.
int
reread(tdisk *t)
{
	// The whole disk is open only for the ioctl. An error from the open and one from the re-read
	// come back the same way, as a negative number.
	bdev *bd = blkdev_get_by_dev(disk_devt(tdisk_gendisk(t)), BDEV_MODE_READ, nullptr);
	if (IS_ERR(bd))
		return int(PTR_ERR(bd));
	const int ret = blkdev_ioctl(bd, BDEV_MODE_READ, BLOCK_REREAD_PARTITIONS, 0);
	blkdev_put(bd, BDEV_MODE_READ);
	return ret;
}

// A copy of what the tests compare, so that no reference to the partition outlives part_of. The
// uuid field has room for 36 characters and the terminator.
struct part_view {
	u64 start;
	u64 size;
	char uuid[37];
	char volname[64];
};

// Partition n as the disk now has it; false when there is none.
bool
part_of(tdisk *t, int n, part_view *v)
{
	disk_part *part = disk_get_part(tdisk_gendisk(t), n);
	if (!part)
		return false;
	v->start = part->start_sect;
	v->size = part->nr_sects;
	// A partition without info reads as two empty strings, which lets a table of cases expect ""
	// for it.
	v->uuid[0] = v->volname[0] = '\0';
	if (part->info) {
		memcpy(v->uuid, part->info->uuid, sizeof v->uuid);
		memcpy(v->volname, part->info->volname, sizeof v->volname);
	}
	// Gives back the reference disk_get_part took, only after the fields and the info have been
	// copied.
	put_device(part_to_dev(part));
	return true;
}

// Counts from 1, as number 0 is the whole disk, and probes each number because numbers may have
// gaps: an MBR disk can have p3 and p5 without p4.
int
part_count(tdisk *t)
{
	int n = 0;
	part_view v;
	for (int i = 1; i < DISK_MAX_PARTS; i++)
		n += part_of(t, i, &v);
	return n;
}

// Whether a record since mark holds text; records keep no closing newline.
bool
logged(u32 mark, const char *text)
{
	char needle[160];
	strlcpy(needle, text, sizeof needle);
	const size_t len = strlen(needle);
	if (len && needle[len - 1] == '\n')
		needle[len - 1] = '\0';
	return ktest_logged_since(mark, needle);
}

// Whether the newest scan line since mark is exactly " tdisk0:" followed by rest.
bool
scan_line_logged(u32 mark, tdisk *t, const char *rest)
{
	// The whole record is built and compared with strcmp, so an extra partition at the end of the
	// line fails the test, which a search for a substring would let through.
	char line[160];
	snprintf(line, sizeof line, " %s:%s", tdisk_gendisk(t)->disk_name, rest);
	const size_t len = strlen(line);
	if (len && line[len - 1] == '\n')
		line[len - 1] = '\0';
	char head[40];
	snprintf(head, sizeof head, " %s:", tdisk_gendisk(t)->disk_name);
	// The head, disk name and colon included, picks out the scan line among other records, such as
	// the "beyond EOD" warnings, which have no leading space.
	const char *record = ktest_logged_record(mark, head, false);
	return record && !strcmp(record, line);
}

} // namespace

// Runs one layout with 512-byte and 4096-byte logical blocks. The table counts in logical blocks
// and the partitions in 512-byte sectors, so at scale 8 p5 moves from sector 257 to 2056.
KTEST(blk_tables, mbr_primaries_extended_chain_and_uuids)
{
	static constexpr unsigned scales[] = {1, 8};
	for (unsigned scale : scales) {
		tdisk_config c;
		// Growing the disk with the scale keeps it at 2048 logical blocks, so the extended
		// partition, which ends at block 1256, fits in both runs.
		c.sectors = 2048ull * scale;
		c.logical_block = 512 * scale;
		tdisk *t = tdisk_create(c);
		KTEST_ASSERT(t);
		write_seven_partitions(tdisk_ram(t), scale);
		const u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(reread(t), 0);
		KTEST_EXPECT(scan_line_logged(mark, t, " p1 p2 p3 < p5 p6 p7 >\n"));
		// Starts and sizes in logical blocks, except p3's size. Logical partitions are numbered
		// from 5, and each starts one block after its boot record: 256 + 1, 356 + 1, 456 + 1. The
		// UUID is the disk signature 0x2a as eight hex digits, then the partition number.
		const struct {
			int n;
			u64 start;
			u64 size;
			const char *uuid;
		} want[] = {
			{1, 64, 64, "0000002a-01"},
			{2, 128, 64, "0000002a-02"},
			{3, 256, 2, ""},	// the extended slot shows its first sectors only
			{5, 257, 50, "0000002a-05"},
			{6, 357, 50, "0000002a-06"},
			{7, 457, 50, "0000002a-07"},
		};
		for (const auto &w : want) {
			part_view v;
			KTEST_EXPECT(part_of(t, w.n, &v));
			KTEST_EXPECT_EQ(v.start, w.start * scale);
			// The extended partition shows one logical block but at least two sectors: 2 at scale
			// 1, 8 at scale 8.
			KTEST_EXPECT_EQ(v.size, w.n == 3 ? (scale > 2 ? scale : 2) : w.size * scale);
			KTEST_EXPECT_STREQ(v.uuid, w.uuid);
		}
		// Three primary rows and three logicals; number 4 stays empty, so the highest number is 7
		// but the count is 6.
		KTEST_EXPECT_EQ(part_count(t), 6);
		tdisk_destroy(t);
	}
}

// Each case writes its sectors on a new disk and names the exact scan line and the number of
// partitions. An empty table that is recognised ends its line right after the colon, while a
// refused one says "unknown partition table"; both give no partitions.
KTEST(blk_tables, mbr_refusals_and_empty_tables)
{
	struct fixture {
		const char *what;
		void (*write)(u8 *ram);
		const char *line;	// after " tdiskN:"
		int partitions;
	};
	static const fixture cases[] = {
		{"a signature and four empty rows",
		 [](u8 *ram) { write_boot_record(ram, 0, 7, {{}}); }, "\n", 0},
		{"only a protective row: left to GPT, which finds no header",
		 [](u8 *ram) { write_boot_record(ram, 0, 7, {{{0, 0xee, 1, 100}, {}, {}, {}}}); },
		 " unknown partition table\n", 0},
		{"no signature", [](u8 *) {}, " unknown partition table\n", 0},
		{"a FAT boot sector without a table",
		 [](u8 *ram) {
			 // 0x4e is no valid boot indicator, so the rows can't be taken for a table. The three
			 // FAT fields set next (reserved sectors, number of FATs, media byte) are what gets
			 // the disk recognised with no partitions; the next case has a bad indicator without
			 // them and is refused.
			 write_boot_record(ram, 0, 0, {{{0x4e, 0x20, 0, 0}, {}, {}, {}}});
			 put_le16(ram + 14, 1);
			 ram[16] = 2;
			 ram[21] = 0xf8;
		 },
		 "\n", 0},
		{"a bad boot indicator without FAT fields",
		 [](u8 *ram) { write_boot_record(ram, 0, 0, {{{0x4e, 0x83, 1, 10}, {}, {}, {}}}); },
		 " unknown partition table\n", 0},
		{"an AIX label",
		 [](u8 *ram) {
			 // The label needs both marks, the four bytes at the start of sector 0 and "_LVM" in
			 // sector 7. write_boot_record leaves bytes 0 to 3 alone, so the marks can be added
			 // after it.
			 write_boot_record(ram, 0, 0, {{{0, 0x07, 1, 10}, {}, {}, {}}});
			 static const u8 ipl[4] = {0xc9, 0xc2, 0xd4, 0xc1};
			 memcpy(ram, ipl, 4);
			 memcpy(ram + 7 * 512, "_LVM", 4);
		 },
		 " [AIX] unknown partition table\n", 0},
		{"the AIX marker with a row of type 0x83 is an MBR",
		 [](u8 *ram) {
			 // Differs from the case before only in the row's type, 0x83 instead of 0x07, and that
			 // alone turns the label into an ordinary MBR.
			 write_boot_record(ram, 0, 0, {{{0, 0x83, 1, 10}, {}, {}, {}}});
			 static const u8 ipl[4] = {0xc9, 0xc2, 0xd4, 0xc1};
			 memcpy(ram, ipl, 4);
			 memcpy(ram + 7 * 512, "_LVM", 4);
		 },
		 " p1\n", 1},
		{"DM and EZD rows are marked, RAID rows recorded",
		 [](u8 *ram) {
			 // Types 0x54 and 0x55 add their marks to the line; 0xfd adds none and prints as a
			 // plain p3.
			 write_boot_record(ram, 0, 0,
					   {{{0, 0x54, 1, 10}, {0, 0x55, 20, 10}, {0, 0xfd, 40, 10},
					     {}}});
		 },
		 " p1[DM] p2[EZD] p3\n", 3},
	};
	for (const fixture &f : cases) {
		tdisk *t = tdisk_create(tdisk_config());
		KTEST_ASSERT(t);
		f.write(tdisk_ram(t));
		const u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(reread(t), 0);
		if (!scan_line_logged(mark, t, f.line))
			CASE_FAIL("%s: the line \"%s\" is missing", f.what, f.line);
		if (part_count(t) != f.partitions)
			CASE_FAIL("%s: %d partitions", f.what, part_count(t));
		tdisk_destroy(t);
	}
}

// One disk serves all the steps, so each step must rewrite the records it depends on.
KTEST(blk_tables, mbr_chains_are_cut)
{
	tdisk *t = tdisk_create(tdisk_config());
	KTEST_ASSERT(t);
	// Writes through this pointer bypass the page cache. The next re-read still sees them, because
	// it drops the whole disk's cache before it scans.
	u8 *ram = tdisk_ram(t);

	// A boot record that links to itself and holds nothing: 100 links, then the end.
	write_boot_record(ram, 0, 1, {{{0, 0x83, 8, 8}, {0, 0x05, 256, 512}, {}, {}}});
	// Links count from the start of the extended partition, not from the record that holds them.
	// The link 100 here leads to 256 + 100 = 356, and the same link in record 356 leads back to
	// 356.
	write_boot_record(ram, 256, 0, {{{0, 0x83, 1, 50}, {0, 0x05, 100, 100}, {}, {}}});
	write_boot_record(ram, 356, 0, {{{0, 0x05, 100, 100}, {}, {}, {}}});
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(reread(t), 0);
	KTEST_EXPECT(scan_line_logged(mark, t, " p1 p2 < p5 >\n"));

	// One that links to itself with a data row fills every slot and stops at the limit.
	write_boot_record(ram, 356, 0, {{{0, 0x83, 1, 10}, {0, 0x05, 100, 100}, {}, {}}});
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(reread(t), 0);
	KTEST_EXPECT(scan_line_logged(mark, t,
				      " p1 p2 < p5 p6 p7 p8 p9 p10 p11 p12 p13 p14 p15 >\n"));
	part_view v;
	// Each pass through record 356 yields the same data row, 356 + 1 = 357, so p6 to p15 are all
	// alike; the last one shows that the slots were filled to the end.
	KTEST_EXPECT(part_of(t, 15, &v) && v.start == 357 && v.size == 10);

	// Links without data count up to 100: a data row in the 100th record of such a run is
	// found, one in the 101st is not.
	static constexpr int run_lengths[] = {100, 101};
	for (int records : run_lengths) {
		// Clears sectors 256 to 455, which covers the longest run (256 to 356) and removes the
		// self-linking record left at 356.
		memset(ram + 256 * 512, 0, 200 * 512);
		write_boot_record(ram, 0, 1, {{{0, 0x83, 8, 8}, {0, 0x05, 256, 512}, {}, {}}});
		// Record i links to i + 1, counted from sector 256, so the records sit in consecutive
		// sectors.
		for (int i = 0; i < records - 1; i++)
			write_boot_record(ram, 256 + u64(i), 0, {{{0, 0x05, u32(i + 1), 1}, {}, {}, {}}});
		// The end of the run, with the only data row and no link: sector 355 for 100 records, 356
		// for 101.
		write_boot_record(ram, 256 + u64(records - 1), 0, {{{0, 0x83, 1, 1}, {}, {}, {}}});
		mark = ktest_log_mark();
		KTEST_EXPECT_EQ(reread(t), 0);
		KTEST_EXPECT(scan_line_logged(mark, t, records == 100 ? " p1 p2 < p5 >" : " p1 p2 < >"));
	}
	// Restores p5 at 257 and the self-linking record at 356, so that the failing sectors below lie
	// on the path of the scan.
	write_boot_record(ram, 0, 1, {{{0, 0x83, 8, 8}, {0, 0x05, 256, 512}, {}, {}}});
	write_boot_record(ram, 256, 0, {{{0, 0x83, 1, 50}, {0, 0x05, 100, 100}, {}, {}}});
	write_boot_record(ram, 356, 0, {{{0, 0x83, 1, 10}, {0, 0x05, 100, 100}, {}, {}}});

	// A read error inside the chain keeps what was found before it.
	tdisk_fail(t, TDISK_READ, 356, -EIO);
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(reread(t), 0);
	// p5 was found in record 256 before the read of 356 failed; the re-read still returns 0 and
	// the line is closed as usual.
	KTEST_EXPECT(scan_line_logged(mark, t, " p1 p2 < p5 >\n"));
	KTEST_EXPECT_EQ(part_count(t), 3);

	// A read error at sector 0 leaves the disk without a table.
	tdisk_fail(t, TDISK_READ, 0, -EIO);
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(reread(t), -EIO);
	KTEST_EXPECT(scan_line_logged(mark, t, " unable to read partition table\n"));
	// The partitions of the previous re-read are gone too, since they are dropped before the scan
	// starts.
	KTEST_EXPECT_EQ(part_count(t), 0);
	tdisk_destroy(t);
}

// On a disk of 3 sectors p1 (start 1, size 100) is cut to 3 - 1 = 2 sectors, p2 (start 10) is
// skipped, and p3 (start 2, size 1) ends exactly at the capacity and is left as it is.
KTEST(blk_tables, partitions_past_the_end_are_cut_or_skipped)
{
	tdisk_config c;
	c.sectors = 3;
	tdisk *t = tdisk_create(c);
	KTEST_ASSERT(t);
	write_boot_record(tdisk_ram(t), 0, 0,
			  {{{0, 0x83, 1, 100}, {0, 0x83, 10, 5}, {0, 0x05, 2, 1}, {}}});
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(reread(t), 0);
	char line[80];
	snprintf(line, sizeof line, "%s: p1 size 100 extends beyond EOD, ",
		 tdisk_gendisk(t)->disk_name);
	KTEST_EXPECT(ktest_logged_since(mark, line));
	snprintf(line, sizeof line, "%s: p2 start 10 is beyond EOD, ",
		 tdisk_gendisk(t)->disk_name);
	KTEST_EXPECT(ktest_logged_since(mark, line));
	// Printed by disk_unlock_native_capacity when it has nothing to unlock; it finishes the
	// warnings that end in a comma.
	KTEST_EXPECT(logged(mark, "truncated"));
	// p2 is listed although it is never made: the scan prints its line before the slots are
	// compared with the capacity.
	KTEST_EXPECT(scan_line_logged(mark, t, " p1 p2 p3 < >\n"));
	part_view v;
	KTEST_EXPECT(part_of(t, 1, &v) && v.start == 1 && v.size == 2);
	KTEST_EXPECT(!part_of(t, 2, &v));
	KTEST_EXPECT(part_of(t, 3, &v) && v.start == 2 && v.size == 1);
	tdisk_destroy(t);
}

// GPT entries on disks with 512-byte and 4096-byte blocks: positions scale to sectors, the unique
// GUID becomes the partition's UUID, and the UTF-16 name becomes the volume name.
KTEST(blk_tables, gpt_entries_uuids_and_volume_names)
{
	static constexpr unsigned block_sizes[] = {512, 4096};
	for (unsigned lbs : block_sizes) {
		tdisk_config c;
		c.sectors = 2048;
		c.logical_block = lbs;
		tdisk *t = tdisk_create(c);
		KTEST_ASSERT(t);
		const unsigned scale = lbs / 512;
		// The disk stays at 2048 sectors, so its last block is 2047 or 255. The third row ends 40
		// blocks before that, which keeps it clear of the alternate entry array in both runs.
		const u64 last = 2048 / scale - 1;
		gpt_row rows[3] = {row(40, 99, "boot", 0x10), row(100, 199, "", 0x20),
				   row(200, last - 40, "x", 0x30)};
		rows[1].name[0] = 0x00e9;	// é keeps its low byte
		rows[2].name[0] = 0x0007;	// a control character shows as "!"
		rows[2].name[1] = u16('y');
		write_gpt(t, lbs, rows, 3, gpt_shape());
		const u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(reread(t), 0);
		KTEST_EXPECT(scan_line_logged(mark, t, " p1 p2 p3\n"));
		part_view v;
		KTEST_EXPECT(part_of(t, 1, &v));
		KTEST_EXPECT_EQ(v.start, rows[0].first * scale);
		// Both ends of an entry are inclusive, hence the + 1: 40 to 99 is 60 blocks, or 480
		// sectors with 4096-byte blocks.
		KTEST_EXPECT_EQ(v.size, (rows[0].last - rows[0].first + 1) * scale);
		// The stored bytes run from 0x10 to 0x1f. The first three groups of a GPT GUID are
		// little-endian and print reversed; the last two print in stored order.
		KTEST_EXPECT_STREQ(v.uuid, "13121110-1514-1716-1819-1a1b1c1d1e1f");
		KTEST_EXPECT_STREQ(v.volname, "boot");
		KTEST_EXPECT(part_of(t, 2, &v));
		// The cast matters where char is signed, since 0xe9 would otherwise compare as a negative
		// number.
		KTEST_EXPECT_EQ(u8(v.volname[0]), 0xe9);
		KTEST_EXPECT_EQ(v.volname[1], '\0');
		KTEST_EXPECT(part_of(t, 3, &v));
		KTEST_EXPECT_STREQ(v.volname, "!y");
		KTEST_EXPECT_EQ(part_count(t), 3);
		tdisk_destroy(t);
	}
}

// Each damaged case changes one thing in a good table with two partitions, then checks the count
// and the messages. A refused GPT falls through to the MBR parser, which refuses the lone
// protective row, so the disk reads as unknown.
KTEST(blk_tables, gpt_headers_checked_and_compared)
{
	struct fixture {
		const char *what;
		gpt_shape shape;
		bool forced;
		int partitions;		// 0: the disk reads as unknown
		// Places a case leaves out are null and are skipped by the check below.
		const char *messages[4];
	};
	auto shape = [](auto change) {
		gpt_shape s;
		change(s);
		return s;
	};
	// 0x2000000 entries of 128 bytes make 2^32 bytes, one more than 32 bits can hold. The wrong
	// array CRC goes in before the header's own CRC is taken, so the header still verifies and
	// only the array fails. The corrupted primary is changed after its CRC was written, so the
	// header itself fails. alternate_back = 1 puts the alternate header at block 2046 of a disk
	// ending at 2047.
	const fixture cases[] = {
		{"a good table", gpt_shape(), false, 2, {}},
		{"header size 91", shape([](gpt_shape &s) { s.header_size = 91; }), false, 0, {}},
		{"header size 92 is enough", shape([](gpt_shape &s) { s.header_size = 92; }), false,
		 2, {}},
		{"entry size 256", shape([](gpt_shape &s) { s.entry_size = 256; }), false, 0, {}},
		{"entry array CRC off", shape([](gpt_shape &s) { s.entry_crc_off = true; }), false,
		 0, {}},
		{"entries whose array would not fit 32 bits",
		 shape([](gpt_shape &s) { s.entries = 0x2000000; }), false, 0, {}},
		{"a protective row at LBA 2", shape([](gpt_shape &s) { s.pmbr_start = 2; }), false,
		 0, {}},
		{"a protective row at LBA 2 with gpt", shape([](gpt_shape &s) { s.pmbr_start = 2; }),
		 true, 2, {}},
		{"primary corrupted", shape([](gpt_shape &s) { s.primary_corrupt = true; }), false,
		 0, {}},
		{"primary corrupted with gpt", shape([](gpt_shape &s) { s.primary_corrupt = true; }),
		 true, 2, {"Primary GPT is invalid, using alternate GPT.\n"}},
		{"alternate with another disk GUID",
		 shape([](gpt_shape &s) { s.alternate_guid_differs = true; }), false, 2,
		 {"GPT:disk_guids don't match.\n", "GPT: Use GNU Parted to correct GPT errors.\n"}},
		{"alternate not at the end", shape([](gpt_shape &s) { s.alternate_back = 1; }),
		 false, 2,
		 {"GPT:Primary header thinks Alt. header is not at the end of the disk.\n",
		  "GPT:Alternate GPT header not at the end of the disk.\n", "GPT:2046 != 2047\n",
		  "GPT: Use GNU Parted to correct GPT errors.\n"}},
	};
	for (const fixture &f : cases) {
		tdisk *t = tdisk_create(tdisk_config());
		KTEST_ASSERT(t);
		const gpt_row rows[2] = {row(40, 99, "a", 1), row(100, 199, "b", 2)};
		write_gpt(t, 512, rows, 2, f.shape);
		gpt_forced = f.forced;
		const u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(reread(t), 0);
		// The flag is global, so it is cleared right after the re-read, before it can affect
		// another case or test.
		gpt_forced = false;
		if (part_count(t) != f.partitions)
			CASE_FAIL("%s: %d partitions", f.what, part_count(t));
		if (!f.partitions && !scan_line_logged(mark, t, " unknown partition table\n"))
			CASE_FAIL("%s: not reported as unknown", f.what);
		for (const char *m : f.messages) {
			if (m && !logged(mark, m))
				CASE_FAIL("%s: \"%s\" missing", f.what, m);
		}
		// A case that gives partitions and expects no message must also log no "GPT:" line, so a
		// false report of disagreeing headers fails here.
		if (f.partitions && !f.messages[0] && ktest_logged_since(mark, "GPT:"))
			CASE_FAIL("%s: a disagreement reported", f.what);
		tdisk_destroy(t);
	}
}

KTEST(blk_tables, gpt_entries_bounded_by_slots_and_disk)
{
	tdisk *t = tdisk_create(tdisk_config());
	KTEST_ASSERT(t);
	// Static because 128 rows of 120 bytes, 15360 in all, are too much for a kernel stack.
	static gpt_row rows[128];
	for (int i = 0; i < 128; i++)
		rows[i] = row(40 + 8 * u64(i), 40 + 8 * u64(i) + 7, "", u8(i));
	write_gpt(t, 512, rows, 128, gpt_shape());
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(reread(t), 0);
	KTEST_EXPECT(scan_line_logged(mark, t,
				      " p1 p2 p3 p4 p5 p6 p7 p8 p9 p10 p11 p12 p13 p14 p15\n"));
	// The table has 128 entries, but the disk has 16 minors and one is the whole disk, which
	// leaves 15 slots.
	KTEST_EXPECT_EQ(part_count(t), 15);

	// An entry may end at the last block; one past it, or one ending before it starts,
	// is skipped.
	const gpt_row edges[3] = {row(2000, 2047, "end", 1), row(1990, 2048, "past", 2),
				  row(1900, 1800, "backwards", 3)};
	// write_gpt clears its entry array first, so none of the 128 earlier rows remain.
	write_gpt(t, 512, edges, 3, gpt_shape());
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(reread(t), 0);
	KTEST_EXPECT(scan_line_logged(mark, t, " p1\n"));
	part_view v;
	// 2047 - 2000 + 1 = 48. The entry is taken although the header gives 2014 as the last usable
	// block: the bound is the end of the disk.
	KTEST_EXPECT(part_of(t, 1, &v) && v.start == 2000 && v.size == 48);
	KTEST_EXPECT_EQ(part_count(t), 1);
	tdisk_destroy(t);
}

KTEST(blk_tables, partitions_found_by_uuid)
{
	tdisk *t = tdisk_create(tdisk_config());
	KTEST_ASSERT(t);
	write_seven_partitions(tdisk_ram(t), 1);
	KTEST_EXPECT_EQ(reread(t), 0);
	const u32 disk = disk_devt(tdisk_gendisk(t));
	// Returns a plain device number, so the partition's reference can be dropped at once; 0 means
	// there is no such partition.
	auto devt_of = [&](int n) {
		disk_part *part = disk_get_part(tdisk_gendisk(t), n);
		const u32 d = part ? part_devt(part) : 0;
		if (part)
			put_device(part_to_dev(part));
		return d;
	};
	KTEST_EXPECT(disk != 0);
	// With with_offset set, the result is the partition whose number is offset higher than the one
	// the UUID names: -05 with 2 gives p7, while -07 with 1 finds nothing. The second row also
	// shows that the case of hex digits does not matter.
	const struct {
		const char *uuid;
		bool with_offset;
		int offset;
		int partno;	// -1: nothing found
	} cases[] = {
		{"0000002a-02", false, 0, 2},
		{"0000002A-01", true, 1, 2},
		{"0000002a-05", true, 2, 7},
		{"0000002a-07", true, 1, -1},
		{"0000002a-09", false, 0, -1},
		{"", false, 0, -1},
	};
	for (const auto &c : cases) {
		// A failed lookup is expected to give 0, so -1 is turned into 0 here and never reaches
		// devt_of.
		const u32 want = c.partno < 0 ? 0 : devt_of(c.partno);
		KTEST_EXPECT_EQ(block_partuuid_lookup(c.uuid, c.with_offset, c.offset), want);
	}
	tdisk_destroy(t);
}

} // namespace kernel
