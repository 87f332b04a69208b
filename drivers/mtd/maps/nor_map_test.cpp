// The board map's layout search and boot-loader header update on a RAM-backed flash whose
// window holds the header, the kernel bytes and the squashfs head: the rows it rewrites,
// when the header is rewritten, and that a failed erase or write leaves the old header.
#include <kernel/fstypes/squashfs_fs.h>
#include <kernel/ktest.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_partitions.h>
#include <lib/digest/crc32.h>
#include <lib/string.h>

#include "../mtd_test_flash.h"
#include "nor_map.h"

namespace kernel {

namespace {

constexpr u64 MIB8 = 0x800000;
constexpr u32 KERNEL_OFS = 0x40000;
constexpr u32 WINDOW = 0x30000;	// header, kernel and the squashfs head
constexpr u32 IMAGE_AT = 0x60000;
constexpr u32 FITTING_SIZE = IMAGE_AT - KERNEL_OFS - 64;

void
put_be32(u8 *at, u32 value)
{
	at[0] = u8(value >> 24);
	at[1] = u8(value >> 16);
	at[2] = u8(value >> 8);
	at[3] = u8(value);
}

u32
get_be32(const u8 *at)
{
	return u32(at[0]) << 24 | u32(at[1]) << 16 | u32(at[2]) << 8 | at[3];
}

u32
ieee_crc(const u8 *data, size_t len)
{
	return ~crc32_le(~u32(0), data, len);
}

// A flash with a header claiming data_size and a squashfs head at image_at (0: none).
bool
board_flash(test_flash *f, u32 erasesize, u32 magic, u32 data_size, u32 image_at)
{
	if (!test_flash_init(f, "adm8668-nor", MIB8, erasesize, KERNEL_OFS, WINDOW))
		return false;
	u8 *h = test_flash_at(f, KERNEL_OFS);
	for (u32 i = 64; i < WINDOW; i++)
		h[i] = u8(i * 7);
	memset(h, 0, 64);
	put_be32(h, magic);
	put_be32(h + 12, data_size);
	put_be32(h + 24, 0x12345678);
	memcpy(h + 32, "kernel", 7);
	if (image_at) {
		squashfs_super_block sb = {};
		sb.magic = SQUASHFS_MAGIC;
		sb.bytes_used = 0x2a1000;
		memcpy(test_flash_at(f, image_at), &sb, SQUASHFS_HEAD_BYTES);
	}
	return true;
}

void
board_rows(mtd_partition_entry *rows)
{
	rows[NOR_ROW_KERNEL] = {"vemlo", 0x7c0000, 0x40000};
	rows[NOR_ROW_ROOTFS] = {"rootfs", 0x140000, 0xe0000};
	rows[NOR_ROW_ENV] = {"uboot_env", 0x20000, 0x20000};
}

const u8 *
window_of(test_flash *f)
{
	return reinterpret_cast<const u8 *>(uintptr_t(f->ram) - uintptr_t(f->ram_base));
}

} // namespace

KTEST(nor_map, the_image_search_rewrites_the_rows)
{
	static const struct {
		const char *title;
		u32 erasesize;
		u32 image_at;
		u64 rootfs_offset;
		u64 rootfs_size;
		const char *log;
	} cases[] = {
		{"image found", 0x10000, IMAGE_AT, IMAGE_AT, MIB8 - IMAGE_AT,
		 "adm8668-nor: Filesystem type: squashfs, size=2692kB"},
		{"no image keeps the table", 0x10000, 0, 0xe0000, 0x140000,
		 "adm8668-nor: Couldn't find root filesystem"},
		// Small erase blocks still search in 64 KiB steps from the kernel partition.
		{"image off the 64 KiB steps", 0x2000, IMAGE_AT + 0x8000, 0xe0000, 0x140000,
		 "Couldn't find root filesystem"},
	};
	for (const auto &c : cases) {
		test_flash f;
		KTEST_EXPECT(board_flash(&f, c.erasesize, 0x27051956, FITTING_SIZE, c.image_at));
		mtd_partition_entry rows[NOR_ROWS];
		board_rows(rows);
		const u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(nor_layout_apply(&f.mtd, u32(MIB8), rows, window_of(&f)), NOR_ROWS);
		if (rows[NOR_ROW_ROOTFS].offset != c.rootfs_offset ||
		    rows[NOR_ROW_ROOTFS].size != c.rootfs_size)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: rootfs 0x%llx+0x%llx", c.title,
				   static_cast<unsigned long long>(rows[NOR_ROW_ROOTFS].offset),
				   static_cast<unsigned long long>(rows[NOR_ROW_ROOTFS].size));
		KTEST_EXPECT_EQ(rows[NOR_ROW_KERNEL].offset, 0x40000u);
		KTEST_EXPECT_EQ(rows[NOR_ROW_KERNEL].size, 0x7c0000u);
		KTEST_EXPECT_EQ(rows[NOR_ROW_ENV].offset, 0x20000u);
		if (!ktest_logged_since(mark, c.log))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no \"%s\"", c.title, c.log);
		KTEST_EXPECT_EQ(f.erases + f.writes, 0);
		test_flash_release(&f);
	}
}

KTEST(nor_map, the_header_is_rewritten_only_when_its_size_is_stale)
{
	enum fault { NONE, BLOCK_UNREADABLE, ERASE_FAILS, ERASE_REFUSED, WRITE_FAILS };
	static const struct {
		const char *title;
		u32 magic;
		u32 data_size;
		fault inject;
		bool rewritten;	// the flash holds the new header afterwards
		int erases;
		int writes;
		const char *log;
	} cases[] = {
		{"size fits", 0x27051956, FITTING_SIZE, NONE, false, 0, 0, nullptr},
		{"stale size", 0x27051956, 0x1000, NONE, true, 1, 1, "Done"},
		{"wrong magic", 0x27051957, 0x1000, NONE, false, 0, 0, nullptr},
		// Reported, and the partitions are still registered (the rows come back).
		{"first block unreadable", 0x27051956, 0x1000, BLOCK_UNREADABLE, false, 0, 0,
		 "Error copying first eraseblock"},
		// A failed erase must not be written over, and is reported.
		{"erase ends failed", 0x27051956, 0x1000, ERASE_FAILS, false, 1, 0,
		 "erase of region [0x40000, 0x10000] on \"adm8668-nor\" failed"},
		{"erase refused", 0x27051956, 0x1000, ERASE_REFUSED, false, 0, 0,
		 "Updating U-boot image failed: -5"},
		{"write fails", 0x27051956, 0x1000, WRITE_FAILS, false, 1, 1,
		 "Updating U-boot image failed: -5"},
	};
	for (const auto &c : cases) {
		test_flash f;
		KTEST_EXPECT(board_flash(&f, 0x10000, c.magic, c.data_size, IMAGE_AT));
		f.erase_state = c.inject == ERASE_FAILS ? MTD_ERASE_FAILED : MTD_ERASE_DONE;
		f.refuse_erase = c.inject == ERASE_REFUSED;
		f.fail_write = c.inject == WRITE_FAILS;
		f.fail_reads_over = c.inject == BLOCK_UNREADABLE ? 64 : 0;
		u8 before[64];
		memcpy(before, test_flash_at(&f, KERNEL_OFS), 64);
		mtd_partition_entry rows[NOR_ROWS];
		board_rows(rows);
		const u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(nor_layout_apply(&f.mtd, u32(MIB8), rows, window_of(&f)), NOR_ROWS);
		KTEST_EXPECT_EQ(f.erases, c.erases);
		KTEST_EXPECT_EQ(f.writes, c.writes);
		const u8 *h = test_flash_at(&f, KERNEL_OFS);
		if (c.rewritten) {
			KTEST_EXPECT_EQ(get_be32(h), 0x27051956u);
			KTEST_EXPECT_EQ(get_be32(h + 12), FITTING_SIZE);
			KTEST_EXPECT_EQ(get_be32(h + 24), ieee_crc(h + 64, FITTING_SIZE));
			u8 zeroed[64];
			memcpy(zeroed, h, 64);
			memset(zeroed + 4, 0, 4);
			KTEST_EXPECT_EQ(get_be32(h + 4), ieee_crc(zeroed, 64));
			KTEST_EXPECT(!memcmp(h + 8, before + 8, 4) && !memcmp(h + 28, before + 28, 36));
			// The rest of the erase block came back as it was.
			KTEST_EXPECT_EQ(h[0xffff], u8(0xffff * 7));
		} else if (c.inject != WRITE_FAILS) {
			KTEST_EXPECT(!memcmp(h, before, 64));
		}
		if (c.log && !ktest_logged_since(mark, c.log))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no \"%s\"", c.title, c.log);
		if (!c.rewritten && ktest_logged_since(mark, "Done"))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: reported done", c.title);
		test_flash_release(&f);
	}
}

} // namespace kernel
