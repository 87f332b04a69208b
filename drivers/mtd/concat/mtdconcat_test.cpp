// Concatenated MTD devices over RAM flashes: the combined geometry and its erase regions,
// reads, writes and erases across the seam between two parts, the alignment refusals, and
// the refusal of incompatible parts.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_super.h>
#include <ktest/mtd_ram_fixture.h>
#include <lib/string.h>

#include "../mtd_internal.h"

namespace kernel {

namespace {

constexpr u32 KIB = 1024;

struct concat_fixture {
	ram_flash a, b;
	mtd_device *mtd = nullptr;

	concat_fixture(u32 size_a, u32 erase_a, u32 size_b, u32 erase_b)
	{
		if (!a.init("ktest-concat-a", size_a, erase_a) ||
		    !b.init("ktest-concat-b", size_b, erase_b))
			return;
		mtd_device *parts[] = {&a.mtd, &b.mtd};
		mtd = mtd_concat_create(parts, 2, "ktest-concat");
	}
	~concat_fixture()
	{
		if (mtd)
			mtd_concat_destroy(mtd);
	}
};

int
erase(mtd_device *mtd, u64 addr, u64 len)
{
	erase_info instr = {};
	instr.mtd = mtd;
	instr.addr = addr;
	instr.len = len;
	return mtd_erase_and_wait(&instr);
}

} // namespace

KTEST(mtdconcat, mixed_erase_sizes_give_two_regions)
{
	// Parts of 256 KiB: the geometry of two 4 MiB chips scaled down by 16.
	concat_fixture fx(256 * KIB, 64 * KIB, 256 * KIB, 128 * KIB);
	KTEST_ASSERT(fx.mtd);
	mtd_device *mtd = fx.mtd;
	KTEST_EXPECT_EQ(mtd->size, u64(512 * KIB));
	KTEST_EXPECT_EQ(mtd->erasesize, 128 * KIB);
	KTEST_EXPECT_EQ(mtd->numeraseregions, 2);
	if (mtd->numeraseregions == 2) {
		KTEST_EXPECT_EQ(mtd->erase_regions[0].offset, u64(0));
		KTEST_EXPECT_EQ(mtd->erase_regions[0].erasesize, 64 * KIB);
		KTEST_EXPECT_EQ(mtd->erase_regions[0].numblocks, 4u);
		KTEST_EXPECT_EQ(mtd->erase_regions[1].offset, u64(256 * KIB));
		KTEST_EXPECT_EQ(mtd->erase_regions[1].erasesize, 128 * KIB);
		KTEST_EXPECT_EQ(mtd->erase_regions[1].numblocks, 2u);
	}
	// Its end lies inside the second part's first 128 KiB block.
	KTEST_EXPECT_EQ(erase(mtd, 192 * KIB, 128 * KIB), -EINVAL);
	KTEST_EXPECT_EQ(fx.a.erases + fx.b.erases, 0);
	// One 64 KiB block of the first part and one 128 KiB block of the second.
	KTEST_EXPECT_EQ(erase(mtd, 192 * KIB, 192 * KIB), 0);
	KTEST_EXPECT_EQ(fx.a.erases, 1);
	KTEST_EXPECT_EQ(fx.b.erases, 1);
	KTEST_EXPECT(fx.a.holds(192 * 2, 0xff) && fx.a.holds(511, 0xff) && !fx.a.holds(383, 0xff));
	KTEST_EXPECT(fx.b.holds(0, 0xff) && fx.b.holds(255, 0xff) && !fx.b.holds(256, 0xff));
}

KTEST(mtdconcat, reads_and_writes_cross_the_seam)
{
	concat_fixture fx(64 * KIB, 64 * KIB, 64 * KIB, 64 * KIB);
	KTEST_ASSERT(fx.mtd);
	mtd_device *mtd = fx.mtd;
	KTEST_EXPECT_EQ(mtd->numeraseregions, 0);
	KTEST_EXPECT_EQ(mtd->erasesize, 64 * KIB);
	KTEST_EXPECT_EQ(erase(mtd, 0, 128 * KIB), 0);
	KTEST_EXPECT_EQ(fx.a.erases, 1);
	KTEST_EXPECT_EQ(fx.b.erases, 1);

	static u8 pattern[1000], back[1000];
	for (u32 i = 0; i < sizeof pattern; i++)
		pattern[i] = u8(i * 13 + 1);
	const s64 at = 64 * KIB - 300;
	size_t done = 0;
	KTEST_EXPECT_EQ(mtd_write(mtd, at, sizeof pattern, &done, pattern), 0);
	KTEST_EXPECT_EQ(done, sizeof pattern);
	KTEST_EXPECT(!memcmp(fx.a.data + at, pattern, 300));
	KTEST_EXPECT(!memcmp(fx.b.data, pattern + 300, 700));
	KTEST_EXPECT_EQ(mtd_read(mtd, at, sizeof back, &done, back), 0);
	KTEST_EXPECT_EQ(done, sizeof back);
	KTEST_EXPECT(!memcmp(back, pattern, sizeof back));

	// Unaligned erases and ranges past the end are refused before any part is touched.
	const struct {
		u64 addr, len;
	} refused[] = {{4 * KIB, 64 * KIB}, {0, 32 * KIB}, {64 * KIB, 128 * KIB}};
	for (const auto &r : refused)
		KTEST_EXPECT_EQ(erase(mtd, r.addr, r.len), -EINVAL);
	KTEST_EXPECT_EQ(fx.a.erases + fx.b.erases, 2);
	KTEST_EXPECT_EQ(mtd_read(mtd, 128 * KIB - 1, 2, &done, back), -EINVAL);

	// A part reporting a failed erase fails the whole with its device offset.
	fx.b.fault = ram_flash_fault::erase_reported_failed;
	KTEST_EXPECT_EQ(erase(mtd, 0, 128 * KIB), -EIO);
}

KTEST(mtdconcat, incompatible_parts_are_refused)
{
	ram_flash a, b;
	KTEST_EXPECT(a.init("ktest-concat-a", 64 * KIB, 64 * KIB));
	KTEST_EXPECT(b.init("ktest-concat-b", 64 * KIB, 64 * KIB, MTD_BIT_WRITEABLE));
	mtd_device *parts[] = {&a.mtd, &b.mtd};
	// Differing only in being writable is fine, and the whole is writable.
	mtd_device *mtd = mtd_concat_create(parts, 2, "ktest-concat");
	KTEST_EXPECT(mtd && (mtd->flags & MTD_WRITEABLE));
	if (mtd)
		mtd_concat_destroy(mtd);
	const struct {
		u8 type;
		u32 flags, writesize;
	} bad[] = {
		{MTD_RAM, MTD_WRITEABLE, 1},
		{MTD_NORFLASH, MTD_WRITEABLE, 1},
		{MTD_NORFLASH, MTD_WRITEABLE, 2},
	};
	for (const auto &c : bad) {
		b.mtd.type = c.type;
		b.mtd.flags = c.flags;
		b.mtd.writesize = c.writesize;
		KTEST_EXPECT(!mtd_concat_create(parts, 2, "ktest-concat"));
	}
}

} // namespace kernel
