// Partitions on a RAM-backed flash: how table rows are placed, clipped and flagged, the
// run-time overlap rule, widened erases of partial-erase partitions, and the split of
// "rootfs" by "squashfs-split".
#include <kernel/errno.h>
#include <kernel/fstypes/squashfs_fs.h>
#include <kernel/ktest.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_partitions.h>
#include <lib/string.h>

#include "../mtd_test_flash.h"
#include "mtd_part.h"

namespace kernel {

namespace {

constexpr u64 MIB8 = 0x800000;
constexpr u32 BLOCK = 0x10000;

// The registered partition of that name on the master (the board's own partitions may
// carry the same names).
mtd_device *
part_named(const mtd_device *master, const char *name)
{
	mtd_device *found = nullptr;
	mtd_table_lock();
	for (mtd_device *m = __mtd_next_device(0); m && !found; m = __mtd_next_device(m->index + 1))
		if (!strcmp(m->name, name) && mtdpart_get_master(m) == master)
			found = m;
	mtd_table_unlock();
	return found;
}

struct erase_seen {
	int calls;
	u64 addr;
	u8 state;
};

void
record_erase(erase_info *instr)
{
	auto *seen = reinterpret_cast<erase_seen *>(instr->private_data);
	seen->calls++;
	seen->addr = instr->addr;
	seen->state = instr->state;
}

int
erase_range(mtd_device *mtd, u64 addr, u64 len, erase_seen *seen)
{
	erase_info instr = {};
	instr.mtd = mtd;
	instr.addr = addr;
	instr.len = len;
	instr.callback = record_erase;
	instr.private_data = reinterpret_cast<uintptr_t>(seen);
	return mtd_erase(mtd, &instr);
}

void
put_squashfs_head(u8 *at, u32 magic, u64 bytes_used)
{
	squashfs_super_block sb = {};
	sb.magic = magic;
	sb.bytes_used = s64(bytes_used);
	memcpy(at, &sb, SQUASHFS_HEAD_BYTES);
}

} // namespace

KTEST(mtd_part, table_rows_are_placed_clipped_and_flagged)
{
	constexpr u32 RW = MTD_WRITEABLE;
	static const struct {
		const char *title;
		mtd_partition_entry lead;	// size 0: no lead row
		mtd_partition_entry row;
		u64 offset;
		u64 size;
		u32 erasesize;
		u32 flags;	// of MTD_WRITEABLE | MTD_PARTIAL_ERASE
		const char *log;	// null: none of the messages below
	} cases[] = {
		{"next block moves", {"lead", 0x12345, 0}, {"target", 0x10000, MTDPART_OFS_NXTBLK},
		 0x20000, 0x10000, BLOCK, RW, "Moving partition 1: 0x000000012345 -> 0x000000020000"},
		{"next block on a boundary", {"lead", 0x20000, 0}, {"target", 0x10000, MTDPART_OFS_NXTBLK},
		 0x20000, 0x10000, BLOCK, RW, nullptr},
		{"retain with room", {"lead", 0x100000, 0}, {"target", 0x10000, MTDPART_OFS_RETAIN},
		 0x100000, 0x6f0000, BLOCK, RW, nullptr},
		// Disabled, but clipped to the master and given a real erase size.
		{"retain without room", {"lead", 0x7f8000, 0}, {"target", 0x10000, MTDPART_OFS_RETAIN},
		 0x7f8000, 0x8000, 0x8000, RW | MTD_PARTIAL_ERASE,
		 "mtd partition \"target\" doesn't have enough space: 0x8000 < 0x10000, disabled"},
		{"out of reach", {}, {"target", 0x10000, 0x900000}, 0, 0, BLOCK, RW,
		 "mtd: partition \"target\" is out of reach -- disabled"},
		{"small unaligned stays writable", {}, {"target", 0x1000, 0x1000}, 0x1000, 0x1000,
		 0x1000, RW | MTD_PARTIAL_ERASE, nullptr},
		{"large unaligned is read-only", {}, {"target", 0x20000, 0x1000}, 0x1000, 0x20000,
		 BLOCK, MTD_PARTIAL_ERASE, nullptr},
		{"past the end is truncated", {}, {"target", 0x20000, 0x7f0000}, 0x7f0000, 0x10000,
		 BLOCK, RW,
		 "mtd: partition \"target\" extends beyond the end of device \"master\" -- size truncated to 0x10000"},
		{"a size whose sum wraps is truncated", {}, {"target", ~u64(0) - 0x7fff, 0x10000},
		 0x10000, 0x7f0000, BLOCK, RW, "size truncated to 0x7f0000"},
		{"append with size 0 runs to the end", {"lead", 0x40000, 0x20000},
		 {"target", MTDPART_SIZ_FULL, MTDPART_OFS_APPEND}, 0x60000, 0x7a0000, BLOCK, RW, nullptr},
		{"mask flags make it read-only", {}, {"target", 0x10000, 0x10000, MTD_WRITEABLE},
		 0x10000, 0x10000, BLOCK, 0, nullptr},
	};
	for (const auto &c : cases) {
		test_flash f;
		if (!test_flash_init(&f, "master", MIB8, BLOCK, 0, 16)) {
			ktest_fail(ktest_self, __FILE__, __LINE__, "no flash fixture");
			return;
		}
		mtd_partition_entry rows[2] = {c.lead, c.row};
		const bool lead = c.lead.size != 0;
		const u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(mtd_partitions_add(&f.mtd, lead ? rows : rows + 1, lead ? 2 : 1), 0);
		mtd_device *t = part_named(&f.mtd, "target");
		KTEST_EXPECT(t != nullptr);
		if (t) {
			if (mtdpart_get_offset(t) != c.offset || t->size != c.size ||
			    t->erasesize != c.erasesize ||
			    (t->flags & (RW | MTD_PARTIAL_ERASE)) != c.flags)
				ktest_fail(ktest_self, __FILE__, __LINE__,
					   "%s: 0x%llx+0x%llx erase 0x%x flags 0x%x", c.title,
					   static_cast<unsigned long long>(mtdpart_get_offset(t)),
					   static_cast<unsigned long long>(t->size), t->erasesize,
					   t->flags);
			KTEST_EXPECT(mtdpart_get_master(t) == &f.mtd);
		}
		if (c.log && !ktest_logged_since(mark, c.log))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no \"%s\"", c.title, c.log);
		if (!c.log && (ktest_logged_since(mark, "Moving partition") ||
			       ktest_logged_since(mark, "disabled") ||
			       ktest_logged_since(mark, "truncated")))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: unexpected message", c.title);
		KTEST_EXPECT_EQ(mtd_device_unregister(&f.mtd), 0);
		KTEST_EXPECT(part_named(&f.mtd, "target") == nullptr);
		test_flash_release(&f);
	}
}

KTEST(mtd_part, run_time_partitions_may_not_start_or_end_inside_another)
{
	test_flash a, b;
	if (!test_flash_init(&a, "master-a", MIB8, BLOCK, 0, 16)) {
		ktest_fail(ktest_self, __FILE__, __LINE__, "no flash fixture");
		return;
	}
	if (!test_flash_init(&b, "master-b", MIB8, BLOCK, 0, 16)) {
		ktest_fail(ktest_self, __FILE__, __LINE__, "no flash fixture");
		test_flash_release(&a);
		return;
	}
	KTEST_EXPECT_EQ(mtd_add_partition(&a.mtd, "p1", 0x100000, 0x100000), 0);
	// Starting exactly at p1's end is fine; ending exactly at its start is not.
	KTEST_EXPECT_EQ(mtd_add_partition(&a.mtd, "p2", 0x200000, 0x10000), 0);
	KTEST_EXPECT_EQ(mtd_add_partition(&a.mtd, "p3", 0xf0000, 0x10000), -EINVAL);
	KTEST_EXPECT_EQ(mtd_add_partition(&a.mtd, "p4", 0x150000, 0x10000), -EINVAL);
	KTEST_EXPECT_EQ(mtd_add_partition(&a.mtd, "p5", s64(MTDPART_OFS_APPEND), 0x10000), -EINVAL);
	KTEST_EXPECT_EQ(mtd_add_partition(&a.mtd, "p6", 0x300000, -0x10000), -EINVAL);
	// Overlaps on another master do not count.
	KTEST_EXPECT_EQ(mtd_add_partition(&b.mtd, "q1", 0x100000, 0x10000), 0);
	mtd_device *q1 = part_named(&b.mtd, "q1");
	KTEST_EXPECT(q1 != nullptr);
	if (q1) {
		KTEST_EXPECT_EQ(mtd_del_partition(&a.mtd, q1->index), -EINVAL);
		KTEST_EXPECT_EQ(mtd_is_partition(q1), 1);
		KTEST_EXPECT_EQ(mtd_del_partition(&b.mtd, q1->index), 0);
	}
	KTEST_EXPECT(part_named(&b.mtd, "q1") == nullptr);
	KTEST_EXPECT_EQ(mtd_is_partition(&a.mtd), 0);
	KTEST_EXPECT_EQ(mtd_device_unregister(&a.mtd), 0);
	KTEST_EXPECT_EQ(mtd_device_unregister(&b.mtd), 0);
	KTEST_EXPECT(part_named(&a.mtd, "p1") == nullptr && part_named(&a.mtd, "p2") == nullptr);
	test_flash_release(&a);
	test_flash_release(&b);
}

KTEST(mtd_part, partial_erase_takes_the_master_block_and_restores_the_neighbour)
{
	test_flash f;
	if (!test_flash_init(&f, "master", 0x100000, BLOCK, 0, 0x20000)) {
		ktest_fail(ktest_self, __FILE__, __LINE__, "no flash fixture");
		return;
	}
	memset(test_flash_at(&f, 0), 0xa5, 0x1000);	// the neighbour's bytes
	memset(test_flash_at(&f, 0x1000), 0x3c, 0xf000);
	const mtd_partition_entry rows[] = {
		{"neighbour", 0x1000, 0},
		{"partial", 0xf000, MTDPART_OFS_APPEND},
	};
	KTEST_EXPECT_EQ(mtd_partitions_add(&f.mtd, rows, 2), 0);
	mtd_device *p = part_named(&f.mtd, "partial");
	KTEST_EXPECT(p != nullptr);
	if (!p) {
		test_flash_release(&f);
		return;
	}
	KTEST_EXPECT_EQ(p->erasesize, 0xf000u);
	KTEST_EXPECT(p->flags & MTD_WRITEABLE);

	erase_seen seen = {};
	KTEST_EXPECT_EQ(erase_range(p, 0, 0xf000, &seen), 0);
	KTEST_EXPECT_EQ(f.last_erase_addr, 0u);
	KTEST_EXPECT_EQ(f.last_erase_len, u64(BLOCK));
	KTEST_EXPECT_EQ(seen.calls, 1);
	KTEST_EXPECT_EQ(seen.addr, 0u);
	KTEST_EXPECT_EQ(seen.state, MTD_ERASE_DONE);
	KTEST_EXPECT_EQ(*test_flash_at(&f, 0), 0xa5);
	KTEST_EXPECT_EQ(*test_flash_at(&f, 0xfff), 0xa5);
	KTEST_EXPECT_EQ(*test_flash_at(&f, 0x1000), 0xff);
	KTEST_EXPECT_EQ(*test_flash_at(&f, 0xffff), 0xff);

	// A lost restore write fails the request instead of reporting a clean erase.
	f.fail_write = true;
	seen = {};
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(erase_range(p, 0, 0xf000, &seen), 0);
	KTEST_EXPECT_EQ(seen.calls, 1);
	KTEST_EXPECT_EQ(seen.state, MTD_ERASE_FAILED);
	KTEST_EXPECT(ktest_logged_since(mark, "after an erase failed"));
	f.fail_write = false;

	// A failed erase is not programmed over.
	f.erase_state = MTD_ERASE_FAILED;
	seen = {};
	const int writes = f.writes;
	KTEST_EXPECT_EQ(erase_range(p, 0, 0xf000, &seen), 0);
	KTEST_EXPECT_EQ(f.writes, writes);
	KTEST_EXPECT_EQ(seen.state, MTD_ERASE_FAILED);
	KTEST_EXPECT_EQ(seen.addr, 0u);
	f.erase_state = MTD_ERASE_DONE;

	// Both ends inside one master block: widened on one side only, so the master refuses.
	KTEST_EXPECT_EQ(mtd_add_partition(&f.mtd, "inner", 0x11000, 0x1000), 0);
	mtd_device *inner = part_named(&f.mtd, "inner");
	KTEST_EXPECT(inner != nullptr);
	if (inner) {
		const int erases = f.erases;
		seen = {};
		KTEST_EXPECT_EQ(erase_range(inner, 0, 0x1000, &seen), -EINVAL);
		KTEST_EXPECT_EQ(f.erases, erases);
		KTEST_EXPECT_EQ(seen.calls, 0);
	}
	KTEST_EXPECT_EQ(mtd_device_unregister(&f.mtd), 0);
	test_flash_release(&f);
}

namespace {

int fixture_bad_block = -1;	// master block that block_isbad reports
int fixture_reserved_block = -1;
u32 fixture_read_flips;	// corrected flips a master read adds to its counter

int
block_isbad(mtd_device *mtd, s64 ofs)
{
	return div_u64(u64(ofs), mtd->erasesize) == u64(fixture_bad_block);
}

int
block_isreserved(mtd_device *mtd, s64 ofs)
{
	return div_u64(u64(ofs), mtd->erasesize) == u64(fixture_reserved_block);
}

int
counting_read(mtd_device *mtd, s64, size_t len, size_t *retlen, u8 *buf)
{
	memset(buf, 0xff, len);
	*retlen = len;
	mtd->corrected_bits += fixture_read_flips;
	return 0;
}

} // namespace

KTEST(mtd_part, erase_size_bad_blocks_and_ecc_counts_follow_the_master)
{
	// A boot-block chip: eight 8 KiB blocks, then 64 KiB blocks.
	static mtd_erase_region regions[] = {
		{0, 0x2000, 8, nullptr},
		{0x10000, 0x10000, 15, nullptr},
	};
	static const struct {
		u64 offset;
		u64 size;
		u32 erasesize;
	} cases[] = {
		{0, 0x4000, 0x2000},
		{0x8000, 0x10000, 0x10000},	// reaches into the large blocks
		{0x20000, 0x20000, 0x10000},
	};
	for (const auto &c : cases) {
		test_flash f;
		if (!test_flash_init(&f, "master", 0x100000, 0x10000, 0, 16)) {
			ktest_fail(ktest_self, __FILE__, __LINE__, "no flash fixture");
			return;
		}
		f.mtd.numeraseregions = 2;
		f.mtd.erase_regions = regions;
		const mtd_partition_entry row = {"target", c.size, c.offset};
		KTEST_EXPECT_EQ(mtd_partitions_add(&f.mtd, &row, 1), 0);
		mtd_device *t = part_named(&f.mtd, "target");
		KTEST_EXPECT(t != nullptr);
		if (t)
			KTEST_EXPECT_EQ(t->erasesize, c.erasesize);
		KTEST_EXPECT_EQ(mtd_device_unregister(&f.mtd), 0);
		test_flash_release(&f);
	}

	test_flash f;
	if (!test_flash_init(&f, "master", 0x100000, 0x10000, 0, 16)) {
		ktest_fail(ktest_self, __FILE__, __LINE__, "no flash fixture");
		return;
	}
	f.mtd.ops.block_isbad = block_isbad;
	f.mtd.ops.block_isreserved = block_isreserved;
	f.mtd.ops.read = counting_read;
	fixture_bad_block = 3;
	fixture_reserved_block = 5;
	const mtd_partition_entry rows[] = {{"low", 0x30000, 0}, {"high", 0x40000, 0x30000}};
	KTEST_EXPECT_EQ(mtd_partitions_add(&f.mtd, rows, 2), 0);
	mtd_device *low = part_named(&f.mtd, "low");
	mtd_device *high = part_named(&f.mtd, "high");
	KTEST_EXPECT(low && high);
	if (low && high) {
		KTEST_EXPECT_EQ(low->bad_blocks + low->bbt_blocks, 0u);
		KTEST_EXPECT_EQ(high->bad_blocks, 1u);
		KTEST_EXPECT_EQ(high->bbt_blocks, 1u);
		// The master's counter growth during the read is the partition's.
		fixture_read_flips = 2;
		f.mtd.corrected_bits = 10;
		u8 buf[16];
		size_t done = 0;
		KTEST_EXPECT_EQ(mtd_read(high, 0, sizeof buf, &done, buf), 0);
		KTEST_EXPECT_EQ(high->corrected_bits, 2u);
		KTEST_EXPECT_EQ(low->corrected_bits, 0u);
	}
	fixture_bad_block = fixture_reserved_block = -1;
	fixture_read_flips = 0;
	KTEST_EXPECT_EQ(mtd_device_unregister(&f.mtd), 0);
	test_flash_release(&f);
}

KTEST(mtd_split, rootfs_data_starts_on_the_first_block_behind_the_image)
{
	static const struct {
		const char *title;
		u64 part_offset;
		u64 part_size;	// 0: to the end of the flash
		u32 magic;
		u64 bytes_used;
		u64 data_offset;	// on the master; 0: no "rootfs_data"
		u64 data_size;
		const char *log;
	} cases[] = {
		{"image ends inside a block", 0x1a0000, 0, SQUASHFS_MAGIC, 0x2a1000, 0x450000, 0x3b0000,
		 "1 squashfs-split partitions found on MTD device rootfs"},
		{"image ends on a boundary", 0x1a0000, 0, SQUASHFS_MAGIC, 0x2a0000, 0x440000, 0x3c0000,
		 nullptr},
		{"partition short of the end", 0x1b0000, 0x650000, SQUASHFS_MAGIC, 0x100, 0x1c0000,
		 0x640000, nullptr},
		{"no block left behind the image", 0x1a0000, 0x20000, SQUASHFS_MAGIC, 0x1f000, 0, 0,
		 "mtdsplit: no room for \"rootfs_data\" partition in \"rootfs\""},
		{"only high bits of bytes used", 0x1a0000, 0, SQUASHFS_MAGIC, 0x100000000ull, 0, 0,
		 "mtdsplit: squashfs is empty in \"rootfs\""},
		{"magic in the other byte order", 0x1a0000, 0, 0x68737173, 0x1000, 0, 0,
		 "mtdsplit: no squashfs found in \"rootfs\""},
		// offset + length wraps in 32 bits back inside the flash.
		{"bytes used that wrap", 0x1a0000, 0, SQUASHFS_MAGIC, 0xfffff000, 0, 0,
		 "mtdsplit: squashfs has invalid size in \"rootfs\""},
	};
	for (const auto &c : cases) {
		test_flash f;
		if (!test_flash_init(&f, "master", MIB8, BLOCK, c.part_offset, 64)) {
			ktest_fail(ktest_self, __FILE__, __LINE__, "no flash fixture");
			return;
		}
		put_squashfs_head(test_flash_at(&f, c.part_offset), c.magic, c.bytes_used);
		const mtd_partition_entry row = {"rootfs", c.part_size, c.part_offset};
		mtd_rootfs_split_rearm();
		const u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(mtd_partitions_add(&f.mtd, &row, 1), 0);
		mtd_device *rootfs = part_named(&f.mtd, "rootfs");
		mtd_device *data = part_named(&f.mtd, "rootfs_data");
		KTEST_EXPECT(rootfs != nullptr);
		if (c.data_offset && (!data || !rootfs || data->index != rootfs->index + 1 ||
				      mtdpart_get_offset(data) != c.data_offset ||
				      data->size != c.data_size))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: rootfs_data 0x%llx+0x%llx",
				   c.title,
				   static_cast<unsigned long long>(data ? mtdpart_get_offset(data) : 0),
				   static_cast<unsigned long long>(data ? data->size : 0));
		if (!c.data_offset && data)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: rootfs_data made", c.title);
		if (c.log && !ktest_logged_since(mark, c.log))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no \"%s\"", c.title, c.log);
		KTEST_EXPECT_EQ(mtd_device_unregister(&f.mtd), 0);
		test_flash_release(&f);
	}
}

KTEST(mtd_split, signatures_are_recognised_and_searched_block_by_block)
{
	test_flash f;
	if (!test_flash_init(&f, "master", 0x100000, BLOCK, 0, 0x40000)) {
		ktest_fail(ktest_self, __FILE__, __LINE__, "no flash fixture");
		return;
	}
	static const struct {
		u32 word;
		int result;
		u32 type;
	} cases[] = {
		{SQUASHFS_MAGIC, 0, MTDSPLIT_PART_TYPE_SQUASHFS},
		{0x19852003, 0, MTDSPLIT_PART_TYPE_JFFS2},
		{0x23494255, 0, MTDSPLIT_PART_TYPE_UBI},
		{0x68737173, -EINVAL, 0},
	};
	for (const auto &c : cases) {
		memcpy(test_flash_at(&f, 0x100), &c.word, 4);
		u32 type = 0;
		KTEST_EXPECT_EQ(mtd_check_rootfs_magic(&f.mtd, 0x100, &type), c.result);
		KTEST_EXPECT_EQ(type, c.type);
	}
	// From an unaligned start the search goes on at the next block boundaries.
	const u32 jffs2 = 0x19852003;
	memcpy(test_flash_at(&f, 0x30000), &jffs2, 4);
	u64 at = 0;
	u32 type = 0;
	KTEST_EXPECT_EQ(mtd_find_rootfs_from(&f.mtd, 0x10010, 0x40000, &at, &type), 0);
	KTEST_EXPECT_EQ(at, 0x30000u);
	KTEST_EXPECT_EQ(type, MTDSPLIT_PART_TYPE_JFFS2);
	KTEST_EXPECT_EQ(mtd_find_rootfs_from(&f.mtd, 0x30001, 0x40000, &at, nullptr), -ENODEV);
	test_flash_release(&f);
}

} // namespace kernel
