// mtdblock's erase-block cache on the RAM flash fixture: how many times the flash is touched
// for a run of sector writes, what reads see, and what a failed erase or write-back leaves
// behind.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <ktest/mtd_ram_fixture.h>
#include <lib/string.h>

#include "mtdblock.h"

namespace kernel {

namespace {

// Drives the open, write, read, flush and release functions of the cache directly, with no disk,
// queue or worker in between. A fixture ties a RAM flash of four erase blocks to one mtdblock
// device and holds it open; the cases write sectors filled with one byte, then compare the flash's
// operation counters and contents with what the cache returns. A sector not yet written is
// expected to hold its own number, so old and new data can be told apart.
constexpr u32 ERASE_BYTES = 16384;
constexpr u32 BLOCKS = 4;
constexpr u32 SECTORS_PER_BLOCK = ERASE_BYTES / 512;
// Opened once on construction. The destructor releases whatever opens remain, so a case may
// release early or open again without unbalancing the count.
struct cache_fixture {
	ram_flash flash;
	mtdblock_device blk;

	explicit cache_fixture(u32 flags = MTD_WRITEABLE)
	{
		(void)flash.init("cachetest", ERASE_BYTES * BLOCKS, ERASE_BYTES, flags);
		// Zeroing matters beyond open_users: mtdblock_open sets cache_size only for a device that
		// erases, so without erase the 0 from here is what selects uncached access.
		blk = {};
		blk.mbd.mtd = &flash.mtd;
		blk.mbd.open_mode = 0x2;
		open();
	}

	~cache_fixture()
	{
		while (blk.open_users)
			release();
	}

	void open() { (void)mtdblock_open(&blk.mbd); }
	void release() { mtdblock_release(&blk.mbd); }
	int flush() { return mtdblock_flush(&blk.mbd); }

	int
	write(unsigned long sector, u8 fill)
	{
		u8 buf[512];
		memset(buf, fill, sizeof buf);
		return mtdblock_cached_write(&blk, u32(sector * 512), buf);
	}

	u8
	read_first_byte(unsigned long sector)
	{
		u8 buf[512];
		// Preset to the error value, so a read that reports success without filling the buffer
		// shows up as well.
		buf[0] = 0x5a;
		if (mtdblock_cached_read(&blk, u32(sector * 512), buf))
			return 0x5a;
		return buf[0];
	}
};

} // namespace

KTEST(mtdblock, rewriting_one_erase_block_erases_and_writes_once_at_flush)
{
	cache_fixture f;
	for (unsigned long s = 0; s < SECTORS_PER_BLOCK; s++)
		KTEST_EXPECT_EQ(f.write(s, 0xa0), 0);
	// The first write reads the block in; the other 31 find it cached.
	KTEST_EXPECT_EQ(f.flash.reads, 1);
	KTEST_EXPECT_EQ(f.flash.erases, 0);
	KTEST_EXPECT_EQ(f.flash.writes, 0);
	KTEST_EXPECT(f.flash.holds(3, 3));

	KTEST_EXPECT_EQ(f.flush(), 0);
	KTEST_EXPECT_EQ(f.flash.erases, 1);
	KTEST_EXPECT_EQ(f.flash.writes, 1);
	KTEST_EXPECT(f.flash.holds(0, 0xa0) && f.flash.holds(SECTORS_PER_BLOCK - 1, 0xa0));
	KTEST_EXPECT(f.flash.holds(SECTORS_PER_BLOCK, u8(SECTORS_PER_BLOCK)));

	// Nothing dirty is left: a second flush and the close touch nothing.
	KTEST_EXPECT_EQ(f.flush(), 0);
	f.release();
	KTEST_EXPECT_EQ(f.flash.erases, 1);
	KTEST_EXPECT_EQ(f.flash.writes, 1);
}

KTEST(mtdblock, a_write_to_another_block_writes_the_dirty_one_back)
{
	cache_fixture f;
	KTEST_EXPECT_EQ(f.write(5, 0x11), 0);
	// Sector 34 lies in the block at 16384, so block 0 has to be written back before the cache can
	// be reused.
	KTEST_EXPECT_EQ(f.write(SECTORS_PER_BLOCK + 2, 0x22), 0);
	KTEST_EXPECT_EQ(f.flash.erases, 1);
	KTEST_EXPECT_EQ(f.flash.writes, 1);
	KTEST_EXPECT(f.flash.holds(5, 0x11));
	KTEST_EXPECT(f.flash.holds(4, 4));
	KTEST_EXPECT_EQ(f.blk.cache_offset, ERASE_BYTES);
	KTEST_EXPECT(f.blk.cache_state == mtdblock_cache_state::dirty);

	// The dirty block is read from the cache, every other from the flash.
	const int reads = f.flash.reads;
	KTEST_EXPECT_EQ(f.read_first_byte(SECTORS_PER_BLOCK + 2), 0x22);
	KTEST_EXPECT_EQ(f.read_first_byte(SECTORS_PER_BLOCK + 3), u8(SECTORS_PER_BLOCK + 3));
	KTEST_EXPECT_EQ(f.flash.reads, reads);
	KTEST_EXPECT(f.flash.holds(SECTORS_PER_BLOCK + 2, u8(SECTORS_PER_BLOCK + 2)));
	// A read miss goes straight to the flash and does not load the cache, so the dirty block stays
	// in place.
	KTEST_EXPECT_EQ(f.read_first_byte(5), 0x11);
	KTEST_EXPECT_EQ(f.flash.reads, reads + 1);

	// After the flush the block is read from the flash again.
	KTEST_EXPECT_EQ(f.flush(), 0);
	// A successful write-back leaves the cache empty, not clean, hence one more flash read.
	KTEST_EXPECT_EQ(f.read_first_byte(SECTORS_PER_BLOCK + 2), 0x22);
	KTEST_EXPECT_EQ(f.flash.reads, reads + 2);
}

KTEST(mtdblock, a_failed_erase_fails_the_flush_and_keeps_the_flash_and_the_cache)
{
	static const ram_flash_fault faults[] = {ram_flash_fault::erase_refused,
						 ram_flash_fault::erase_reported_failed};
	for (ram_flash_fault fault : faults) {
		cache_fixture f;
		KTEST_EXPECT_EQ(f.write(7, 0x00), 0);
		f.flash.fault = fault;
		const u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(f.flush(), -EIO);
		// The length is the whole erase block, 0x4000 = 16384, though one sector was written.
		KTEST_EXPECT(ktest_logged_since(
			mark, "mtdblock: erase of region [0x0, 0x4000] on \"cachetest\" failed"));
		KTEST_EXPECT_EQ(f.flash.writes, 0);
		KTEST_EXPECT(f.flash.holds(7, 7));
		KTEST_EXPECT_EQ(f.read_first_byte(7), 0x00);

		// The data stayed dirty: the next flush writes it.
		f.flash.fault = ram_flash_fault::none;
		KTEST_EXPECT_EQ(f.flush(), 0);
		KTEST_EXPECT(f.flash.holds(7, 0x00));
	}
}

KTEST(mtdblock, a_failed_erase_fails_the_sector_write_that_evicts)
{
	cache_fixture f;
	KTEST_EXPECT_EQ(f.write(0, 0x33), 0);
	f.flash.fault = ram_flash_fault::erase_reported_failed;
	// The eviction fails before the new block is loaded, so block 0 stays cached and dirty and
	// 0x44 is stored nowhere.
	KTEST_EXPECT_EQ(f.write(SECTORS_PER_BLOCK, 0x44), -EIO);
	KTEST_EXPECT_EQ(f.flash.writes, 0);
	KTEST_EXPECT_EQ(f.read_first_byte(0), 0x33);
	KTEST_EXPECT(f.flash.holds(SECTORS_PER_BLOCK, u8(SECTORS_PER_BLOCK)));
	// Cleared so that the destructor's release can write block 0 back.
	f.flash.fault = ram_flash_fault::none;
}

KTEST(mtdblock, every_close_writes_back_and_the_last_frees_the_cache)
{
	cache_fixture f;
	f.open();
	KTEST_EXPECT_EQ(f.write(1, 0x55), 0);
	f.release();
	KTEST_EXPECT_EQ(f.flash.erases, 1);
	KTEST_EXPECT(f.flash.holds(1, 0x55));
	KTEST_EXPECT(f.blk.cache_data != nullptr);

	// The earlier release emptied the cache but kept its buffer, so this write loads the block
	// again and costs a second erase.
	KTEST_EXPECT_EQ(f.write(2, 0x66), 0);
	f.release();
	KTEST_EXPECT_EQ(f.flash.erases, 2);
	KTEST_EXPECT(f.flash.holds(2, 0x66));
	KTEST_EXPECT(f.blk.cache_data == nullptr);
}

KTEST(mtdblock, a_failed_write_back_at_the_last_close_is_reported)
{
	cache_fixture f;
	KTEST_EXPECT_EQ(f.write(9, 0x77), 0);
	f.flash.fault = ram_flash_fault::erase_refused;
	const u32 mark = ktest_log_mark();
	f.release();
	// The offset is the cached block's start, not sector 9's own 0x1200.
	KTEST_EXPECT(ktest_logged_since(mark, "mtdblock: \"cachetest\": cached sectors at 0x0 "
					      "lost on close: -5"));
	KTEST_EXPECT(f.flash.holds(9, 9));
	f.flash.fault = ram_flash_fault::none;
}

KTEST(mtdblock, a_device_without_erase_writes_each_sector_directly)
{
	cache_fixture f(MTD_WRITEABLE | MTD_NO_ERASE);
	KTEST_EXPECT_EQ(f.write(3, 0x01), 0);
	KTEST_EXPECT_EQ(f.write(4, 0x02), 0);
	KTEST_EXPECT_EQ(f.flash.writes, 2);
	KTEST_EXPECT_EQ(f.flash.erases, 0);
	KTEST_EXPECT_EQ(f.flash.reads, 0);
	KTEST_EXPECT(f.flash.holds(3, 0x01));
}

} // namespace kernel
