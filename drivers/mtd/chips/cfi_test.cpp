// The CFI probe and both command sets on the board's real flash window: the geometry and the
// boot line the probe prints, then one table of chip-level cases (bytes inside bus words,
// equal data, write-buffer boundaries, erase, worn cells, block locks) whose expectations
// differ only where the command sets do. The bus writes are logged through the map's write
// accessor, so the cases see the command cycles the chip was given.
//
// The suite changes the last 512 KiB of the flash and needs the board's worn spots
// (--flash-fail-program 0x7e0100 --flash-fail-erase 0x7f0000), so it runs only when the boot
// arguments name it ("ktest=cfi"), on either chip (--flash-chip amd or intel).
#include <asm/mm/ioremap.h>
#include <kernel/sched/completion.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/time/jiffies.h>
#include <kernel/init/init.h>
#include <kernel/kbench.h>
#include <kernel/sched/kthread.h>
#include <kernel/ktest.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_chips.h>
#include <kernel/time/timer.h>
#include <lib/string.h>

#include "cfi_internal.h"

namespace kernel {

namespace {

constexpr u32 FLASH_PHYS = 0x10000000;
constexpr u32 FLASH_SIZE = 0x800000;
constexpr u32 AREA = 0x7c0000;	// 128 KiB: two AMD sectors, one Intel block
constexpr u32 AREA_SIZE = 0x20000;
constexpr u32 WORN_PROGRAM = 0x7e0100;	// the board's worn spots
constexpr u32 WORN_ERASE = 0x7f0000;

flash_map test_map = {
	.name = "cfi-test",
	.size = FLASH_SIZE,
	.phys_addr = FLASH_PHYS,
	.virt_addr = nullptr,
	.cached_addr = nullptr,
	.swap = 0,
	.bank_width = 2,
};

struct bus_write {
	unsigned long ofs;
	u32 value;
};
constexpr int WRITE_LOG = 256;
bus_write write_log[WRITE_LOG];
int writes;
void (*bus_write_through)(flash_map *map, u32 value, unsigned long ofs);

void
logged_write(flash_map *map, u32 value, unsigned long ofs)
{
	if (writes < WRITE_LOG)
		write_log[writes] = {ofs, value};
	writes++;
	bus_write_through(map, value, ofs);
}

int
writes_of(unsigned long ofs, u32 value)
{
	int n = 0;
	for (int i = 0; i < writes && i < WRITE_LOG; i++)
		n += write_log[i].ofs == ofs && write_log[i].value == value;
	return n;
}

int
writes_of_value(u32 value)
{
	int n = 0;
	for (int i = 0; i < writes && i < WRITE_LOG; i++)
		n += write_log[i].value == value;
	return n;
}

mtd_device *probed;
u32 probe_mark;

// The device of the whole flash, probed once (the boot lines are logged after probe_mark).
mtd_device *
test_device()
{
	if (probed)
		return probed;
	test_map.virt_addr = ioremap_nocache(FLASH_PHYS, FLASH_SIZE);
	simple_map_init(&test_map);
	bus_write_through = test_map.write;
	test_map.write = logged_write;
	probe_mark = ktest_log_mark();
	probed = do_map_probe("cfi_probe", &test_map);
	return probed;
}

// The device for a case; null when the suite was not asked for, or (failing the case) when
// the probe found nothing.
mtd_device *
case_device(ktest_result *self)
{
	if (!ktest_named_alone("cfi"))
		return nullptr;
	mtd_device *mtd = test_device();
	if (!mtd)
		ktest_fail(self, __FILE__, __LINE__, "the probe found no chip");
	return mtd;
}

bool
is_intel()
{
	return cfi_of(&test_map)->manufacturer_id == 0x0089;
}

int
erase_range(mtd_device *mtd, u32 ofs, u32 len)
{
	erase_info instr{};
	instr.mtd = mtd;
	instr.addr = ofs;
	instr.len = len;
	instr.fail_address = ~u64(0);
	return mtd_erase(mtd, &instr);
}

bool
reads_back(mtd_device *mtd, u32 ofs, const u8 *want, size_t len)
{
	u8 got[256];
	size_t n = 0;
	if (len > sizeof got || mtd_read(mtd, ofs, len, &n, got) || n != len)
		return false;
	return !memcmp(got, want, len);
}

bool
all_ones(mtd_device *mtd, u32 ofs, u32 len)
{
	static u8 block[1024];
	for (u32 at = ofs; at < ofs + len; at += sizeof block) {
		size_t n = 0;
		if (mtd_read(mtd, at, sizeof block, &n, block) || n != sizeof block)
			return false;
		for (u8 b : block)
			if (b != 0xff)
				return false;
	}
	return true;
}

} // namespace

KTEST(cfi, the_probe_finds_one_x16_chip_and_names_it_on_the_console)
{
	mtd_device *mtd = case_device(ktest_self);
	if (!mtd)
		return;
	const cfi_chipset *cfi = cfi_of(&test_map);
	KTEST_EXPECT_EQ(cfi->interleave, 1);
	KTEST_EXPECT_EQ(cfi->device_width, 2);
	KTEST_EXPECT_EQ(cfi->chip_count, 1);
	KTEST_EXPECT_EQ(cfi->chip_shift, 23u);
	KTEST_EXPECT_EQ(mtd->type, MTD_NORFLASH);
	KTEST_EXPECT_EQ(mtd->size, u64(FLASH_SIZE));
	KTEST_EXPECT_EQ(mtd->numeraseregions, 1);
	KTEST_EXPECT_EQ(mtd->write_buffer_size, 32u);
	KTEST_EXPECT_STREQ(test_map.chip_driver->name,
			   is_intel() ? "cfi_cmdset_0001" : "cfi_cmdset_0002");
	if (is_intel()) {
		KTEST_EXPECT_EQ(mtd->erasesize, 0x20000u);
		KTEST_EXPECT_EQ(mtd->erase_regions[0].numblocks, 64u);
		KTEST_EXPECT(mtd->flags & MTD_POWERUP_LOCK);
		KTEST_EXPECT(mtd->ops.point && mtd->ops.writev && mtd->ops.is_locked);
		KTEST_EXPECT(ktest_logged_since(probe_mark,
			"cfi-test: Found 1 x16 devices at 0x0 in 16-bit bank. Manufacturer ID 0x000089 "
			"Chip ID 0x000017"));
		KTEST_EXPECT(ktest_logged_since(probe_mark, "Intel/Sharp Extended Query Table at 0x0031"));
		KTEST_EXPECT(ktest_logged_since(probe_mark, "Using buffer write method"));
	} else {
		KTEST_EXPECT_EQ(mtd->erasesize, 0x10000u);
		KTEST_EXPECT_EQ(mtd->erase_regions[0].numblocks, 128u);
		KTEST_EXPECT(!mtd->ops.lock && !mtd->ops.point && !mtd->ops.writev);
		// The autoselect prefix 0x7e gives way to the id at 0x0e and 0x0f.
		KTEST_EXPECT(ktest_logged_since(probe_mark,
			"cfi-test: Found 1 x16 devices at 0x0 in 16-bit bank. Manufacturer ID 0x000001 "
			"Chip ID 0x000c01"));
		KTEST_EXPECT(ktest_logged_since(probe_mark, "Amd/Fujitsu Extended Query version 1.3."));
		KTEST_EXPECT(ktest_logged_since(probe_mark, "number of CFI chips: 1"));
	}
}

namespace {

// One write and what the chip must have been told. The programs are the data cycles at
// the word addresses listed (0 entries: none); buffer loads count the load commands.
struct write_case {
	const char *name;
	u32 ofs;
	u32 len;
	u8 fill;	// data: fill + i
	int amd_buffer_loads, intel_buffer_loads;
	u32 programmed_word;	// a word address that must get exactly one data cycle, or 0
	u32 programmed_value;
	int amd_data_cycles_there, intel_data_cycles_there;
};

constexpr write_case write_cases[] = {
	// One byte at an odd address: one cycle of the word with 0xff (the erased old byte, or
	// the Intel set's "leave alone") below it. The Intel set writes through its buffer.
	{"odd byte", AREA + 1, 1, 0x5a, 0, 1, AREA, 0x5aff, 1, 1},
	// The same word again with equal data: the AMD set sees it already there.
	{"equal data", AREA, 2, 0xff, 0, 1, AREA, 0x5aff, 0, 1},
	// Two bytes before a 32-byte buffer boundary: one load of those, one from the boundary.
	{"buffer boundary", AREA + 0x3e, 6, 0x61, 2, 2, AREA + 0x40, 0x6463, 1, 1},
	// An odd start, whole buffers and a tail (the AMD set programs head and tail by word).
	{"unaligned long", AREA + 0x101, 100, 0x11, 4, 4, AREA + 0x164, 0xff74, 1, 1},
};

void
write_pattern(u8 *buf, const write_case &c)
{
	for (u32 i = 0; i < c.len; i++)
		buf[i] = u8(c.fill + i);
	// The second case rewrites what the first one left.
	if (!strcmp(c.name, "equal data"))
		buf[0] = 0xff, buf[1] = 0x5a;
}

} // namespace

KTEST(cfi, writes_give_the_chip_the_cycles_they_need_and_read_back)
{
	mtd_device *mtd = case_device(ktest_self);
	if (!mtd)
		return;
	KTEST_EXPECT_EQ(erase_range(mtd, AREA, AREA_SIZE), 0);
	KTEST_EXPECT(all_ones(mtd, AREA, AREA_SIZE));
	const bool intel = is_intel();
	const u32 buffer_cmd = intel ? 0xe8 : 0x25;
	for (const write_case &c : write_cases) {
		u8 data[128];
		write_pattern(data, c);
		writes = 0;
		size_t done = 0;
		const int ret = mtd_write(mtd, c.ofs, c.len, &done, data);
		if (ret || done != c.len)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: result %d, %u bytes", c.name,
				   ret, unsigned(done));
		if (!reads_back(mtd, c.ofs, data, c.len))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: reads back otherwise", c.name);
		const int loads = writes_of_value(buffer_cmd);
		if (loads != (intel ? c.intel_buffer_loads : c.amd_buffer_loads))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d buffer loads", c.name, loads);
		if (c.programmed_word) {
			const int cycles = writes_of(c.programmed_word, c.programmed_value);
			if (cycles != (intel ? c.intel_data_cycles_there : c.amd_data_cycles_there))
				ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d data cycles", c.name,
					   cycles);
		}
	}
	// Erasing what was written leaves all ones again.
	KTEST_EXPECT_EQ(erase_range(mtd, AREA, AREA_SIZE), 0);
	KTEST_EXPECT(all_ones(mtd, AREA, AREA_SIZE));
	// Ends inside an erase block are refused before the chip hears anything.
	writes = 0;
	KTEST_EXPECT_EQ(erase_range(mtd, AREA + 0x100, AREA_SIZE), -EINVAL);
	KTEST_EXPECT_EQ(writes, 0);
}

namespace {

struct background_erase {
	mtd_device *mtd;
	u32 ofs;
	int result;
	completion done;
};

int
erase_in_background(void *data)
{
	auto *job = static_cast<background_erase *>(data);
	job->result = erase_range(job->mtd, job->ofs, job->mtd->erasesize);
	complete(&job->done);
	return 0;
}

} // namespace

// A read while another task erases: the Intel set suspends the erase (B0), reads and resumes
// it (D0) at once; the AMD set never suspends, so the read waits for the erase to end.
KTEST(cfi, a_read_during_an_erase_suspends_it_or_waits_for_it)
{
	mtd_device *mtd = case_device(ktest_self);
	if (!mtd)
		return;
	static const u8 pattern[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
	const u32 other = AREA - AREA_SIZE;
	size_t done = 0;
	KTEST_EXPECT_EQ(erase_range(mtd, other, AREA_SIZE), 0);
	KTEST_EXPECT_EQ(mtd_write(mtd, other, sizeof pattern, &done, pattern), 0);
	KTEST_EXPECT_EQ(mtd_write(mtd, AREA, sizeof pattern, &done, pattern), 0);

	background_erase job{mtd, AREA, 1, {}};
	init_completion(&job.done);
	KTEST_EXPECT(!IS_ERR(kthread_run(erase_in_background, &job, "cfi-erase")));
	msleep(20);	// the erase has started and sleeps
	// Power management is refused while the erase runs, and the erase goes on.
	const int suspend_during_erase = mtd->ops.suspend(mtd);
	writes = 0;
	const unsigned long start = jiffies;
	KTEST_EXPECT(reads_back(mtd, other, pattern, sizeof pattern));
	const unsigned long took = jiffies - start;
	const int suspends = writes_of_value(0xb0);
	wait_for_completion(&job.done);
	KTEST_EXPECT_EQ(suspend_during_erase, -EAGAIN);
	KTEST_EXPECT_EQ(job.result, 0);
	KTEST_EXPECT(all_ones(mtd, AREA, 0x400));
	if (is_intel()) {
		KTEST_EXPECT_EQ(suspends, 1);
		KTEST_EXPECT(writes_of_value(0xd0) >= 1);
		KTEST_EXPECT(took < 5);
	} else {
		KTEST_EXPECT_EQ(suspends, 0);
		KTEST_EXPECT(took >= 10);
	}
}

KTEST(cfi, worn_cells_fail_the_program_or_erase_with_eio)
{
	mtd_device *mtd = case_device(ktest_self);
	if (!mtd)
		return;
	static const u8 data[32] = {0x12, 0x34, 0x56, 0x78};
	size_t done = 0;
	// A single word goes through word programming, 32 bytes through the write buffer.
	KTEST_EXPECT_EQ(mtd_write(mtd, WORN_PROGRAM, 2, &done, data), -EIO);
	KTEST_EXPECT_EQ(mtd_write(mtd, WORN_PROGRAM, sizeof data, &done, data), -EIO);
	KTEST_EXPECT_EQ(erase_range(mtd, WORN_ERASE & ~(mtd->erasesize - 1), mtd->erasesize),
			-EIO);
	// The chip is usable afterwards.
	KTEST_EXPECT_EQ(mtd_write(mtd, AREA, 4, &done, data), 0);
	KTEST_EXPECT(reads_back(mtd, AREA, data, 4));
}

KTEST(cfi, locked_blocks_refuse_programs_where_the_chip_has_locks)
{
	mtd_device *mtd = case_device(ktest_self);
	if (!mtd)
		return;
	static const u8 data[2] = {0x00, 0x00};
	size_t done = 0;
	if (!is_intel()) {
		KTEST_EXPECT_EQ(mtd_lock(mtd, AREA, AREA_SIZE), -EOPNOTSUPP);
		return;
	}
	KTEST_EXPECT_EQ(erase_range(mtd, AREA, AREA_SIZE), 0);
	KTEST_EXPECT_EQ(mtd_lock(mtd, AREA, AREA_SIZE), 0);
	KTEST_EXPECT_EQ(mtd_is_locked(mtd, AREA, AREA_SIZE), 1);
	KTEST_EXPECT_EQ(mtd_is_locked(mtd, AREA - AREA_SIZE, AREA_SIZE), 0);
	KTEST_EXPECT_EQ(mtd_write(mtd, AREA, 2, &done, data), -EROFS);
	KTEST_EXPECT_EQ(erase_range(mtd, AREA, AREA_SIZE), -EROFS);
	KTEST_EXPECT(all_ones(mtd, AREA, 0x400));
	KTEST_EXPECT_EQ(mtd_unlock(mtd, AREA, AREA_SIZE), 0);
	KTEST_EXPECT_EQ(mtd_is_locked(mtd, AREA, AREA_SIZE), 0);
	KTEST_EXPECT_EQ(mtd_write(mtd, AREA, 2, &done, data), 0);
	KTEST_EXPECT(reads_back(mtd, AREA, data, 2));
}

// The panic path of the AMD set programs without the chip mutex or sleeping, keeping the
// old bytes of partly written words; the Intel set has none.
KTEST(cfi, the_panic_write_programs_partial_words_without_sleeping)
{
	mtd_device *mtd = case_device(ktest_self);
	if (!mtd)
		return;
	static const u8 data[5] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5};
	size_t done = 0;
	if (is_intel()) {
		KTEST_EXPECT_EQ(mtd_panic_write(mtd, AREA + 0x201, 5, &done, data), -EOPNOTSUPP);
		return;
	}
	KTEST_EXPECT_EQ(mtd_panic_write(mtd, AREA + 0x201, 5, &done, data), 0);
	KTEST_EXPECT_EQ(done, 5u);
	static const u8 around[8] = {0xff, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xff, 0xff};
	KTEST_EXPECT(reads_back(mtd, AREA + 0x200, around, sizeof around));
}

KTEST(cfi, power_management_and_the_reboot_reset_then_map_destroy)
{
	mtd_device *mtd = case_device(ktest_self);
	if (!mtd)
		return;
	// Suspend parks the idle chips, resume gives them back (a locked block stays locked
	// where the lock states are restored), sync passes through.
	if (is_intel())
		KTEST_EXPECT_EQ(mtd_lock(mtd, AREA, AREA_SIZE), 0);
	KTEST_EXPECT_EQ(mtd->ops.suspend(mtd), 0);
	KTEST_EXPECT_EQ(cfi_of(&test_map)->chips[0].state, chip_state::PM_SUSPENDED);
	mtd->ops.resume(mtd);
	// (The Intel set's unlocking of blocks saved unlocked leaves its chip showing status.)
	KTEST_EXPECT(cfi_of(&test_map)->chips[0].state != chip_state::PM_SUSPENDED);
	if (is_intel()) {
		KTEST_EXPECT_EQ(mtd_is_locked(mtd, AREA, AREA_SIZE), 1);
		KTEST_EXPECT_EQ(mtd_is_locked(mtd, AREA - AREA_SIZE, AREA_SIZE), 0);
		KTEST_EXPECT_EQ(mtd_unlock(mtd, AREA, AREA_SIZE), 0);
	}
	mtd->ops.sync(mtd);
	u8 byte;
	size_t done = 0;
	KTEST_EXPECT_EQ(mtd_read(mtd, AREA, 1, &done, &byte), 0);
	// After the reboot reset the chips take nothing more.
	KTEST_EXPECT_EQ(mtd->reboot_entry.notifier_call(&mtd->reboot_entry, 0, nullptr), 0);
	KTEST_EXPECT_EQ(mtd_read(mtd, AREA, 1, &done, &byte), -EIO);
	map_destroy(mtd);
	probed = nullptr;
	KTEST_EXPECT(!test_map.chip_private);
	iounmap(test_map.virt_addr);
	test_map.virt_addr = nullptr;
}

// Throughput of the chip driver on the erased 64 KiB below the test area.
KBENCH(cfi_read_per_kib, "KiB")
{
	static u8 buf[4096];
	mtd_device *mtd = test_device();
	if (!mtd)
		return 1;
	kbench_setup_done();
	for (u32 at = 0; at < 0x10000; at += sizeof buf) {
		size_t n;
		(void)mtd_read(mtd, AREA - 0x10000 + at, sizeof buf, &n, buf);
	}
	return 64;
}

KBENCH(cfi_write_per_kib, "KiB")
{
	static u8 buf[4096];
	mtd_device *mtd = test_device();
	if (!mtd)
		return 1;
	for (u32 i = 0; i < sizeof buf; i++)
		buf[i] = u8(i * 7);
	(void)erase_range(mtd, AREA - 0x10000, 0x10000);
	kbench_setup_done();
	size_t n;
	(void)mtd_write(mtd, AREA - 0x10000, sizeof buf, &n, buf);
	return 4;
}

} // namespace kernel
