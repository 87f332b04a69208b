// The NOR flash chip through its bus window: the CFI query and autoselect as the kernel's probe
// reads them, the AMD command cycles with their status bits in virtual time, the host file
// behind the chip and the injected faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

#include "board.h"
#include "clock.h"
#include "flash/amd_flash.h"
#include "flash/cfi_table.h"
#include "soc/registers.h"

using namespace board;

namespace {

constexpr uint64_t hz = 200000000;
constexpr uint32_t sector_words = cfi::sector_bytes / 2;

struct cycle {
	uint32_t word;		// word address (byte offset / 2)
	uint16_t value;
};

struct flash_fixture : ::testing::Test {
	board::clock time;
	amd_flash chip{time, hz};

	void put(uint32_t w, uint16_t v) { chip.write(w * 2, v, 2); }
	uint16_t get(uint32_t w) { return uint16_t(chip.read(w * 2, 2)); }
	void send(const std::vector<cycle> &cycles)
	{
		for (auto c : cycles)
			put(c.word, c.value);
	}
	void unlock() { send({{0x555, 0xaa}, {0x2aa, 0x55}}); }
	void program(uint32_t w, uint16_t v)
	{
		unlock();
		send({{0x555, 0xa0}, {w, v}});
	}
	void erase_sector(uint32_t sector)
	{
		unlock();
		send({{0x555, 0x80}});
		unlock();
		send({{sector * sector_words, 0x30}});
	}
	// Runs virtual time forward by us microseconds, firing the chip's events.
	void advance_us(uint64_t us)
	{
		time.cycles += us * (hz / 1000000);
		time.run_due();
	}
	void finish() { advance_us(200u * 1000 * 1000); }
	// The kernel's readiness test: two reads of the same address agree.
	bool ready(uint32_t w) { return get(w) == get(w); }
};

TEST_F(flash_fixture, cfi_query_reads_as_the_probe_expects)
{
	send({{0, 0xf0}, {0x55, 0x98}});
	EXPECT_EQ(get(0x10), 'Q');
	EXPECT_EQ(get(0x11), 'R');
	EXPECT_EQ(get(0x12), 'Y');
	EXPECT_EQ(get(0x13) | get(0x14) << 8, 0x0002);	// AMD/Fujitsu command set
	uint32_t pri = get(0x15) | get(0x16) << 8;
	EXPECT_EQ(get(0x17) | get(0x18) << 8, 0);	// no alternate
	EXPECT_EQ(get(0x1f), 4);			// 16 us word program
	EXPECT_EQ(get(0x20), 7);			// buffer program announced
	EXPECT_EQ(get(0x27), 23);			// 8 MiB
	EXPECT_EQ(get(0x2a) | get(0x2b) << 8, 5);	// 32-byte buffer
	ASSERT_EQ(get(0x2c), 1);
	uint32_t desc = get(0x2d) | get(0x2e) << 8 | get(0x2f) << 16 | uint32_t(get(0x30)) << 24;
	EXPECT_EQ(((desc & 0xffff) + 1) * ((desc >> 16) * 256), 8u << 20);
	EXPECT_NE(desc & 0xffff, 0u);			// block erase, not whole-chip only
	// The primary extended table, version 1.3, erase suspend with program, uniform.
	std::string sig{char(get(pri)), char(get(pri + 1)), char(get(pri + 2))};
	EXPECT_EQ(sig, "PRI");
	EXPECT_EQ(get(pri + 3), '1');
	EXPECT_EQ(get(pri + 4), '3');
	EXPECT_EQ(get(pri + 6), 2);
	EXPECT_EQ(get(pri + 15), 4);
	// The same answer at every 256-word alias, the high byte always 0.
	EXPECT_EQ(chip.read(0x110 * 2, 2), uint32_t('Q'));

	// The probe's autoselect, entered from query mode, then query-mode exit F0, FF.
	send({{0, 0xf0}, {0x555, 0xaa}, {0x2aa, 0x55}, {0x555, 0x90}});
	EXPECT_EQ(get(0), cfi::manufacturer_id);
	EXPECT_EQ(get(1), 0x227e);
	EXPECT_EQ((get(0x0e) & 0xff) << 8 | (get(0x0f) & 0xff), 0x0c01);
	send({{0, 0xf0}, {0, 0xff}});
	EXPECT_EQ(get(0x10), 0xffff);
}

TEST_F(flash_fixture, probe_geometries_other_than_one_x16_do_not_answer)
{
	// 2 x8: 0x9898 at byte 0xaa; the signature word would have to be 0x5151.
	chip.write(0, 0xf0f0, 2);
	chip.write(0xaa, 0x9898, 2);
	EXPECT_NE(chip.read(0x20, 2), 0x5151u);
	// 2 x16: 0x98 at byte 0x154 (word 0xaa) is no query command.
	chip.write(0, 0xf0, 2);
	chip.write(0x154, 0x98, 2);
	EXPECT_EQ(chip.read(0x40, 2), 0xffffu);
}

TEST_F(flash_fixture, word_program_is_busy_with_toggling_status_then_holds_the_data)
{
	program(0x1234, 0x1200);
	uint16_t a = get(0x1234), b = get(0x1234);
	EXPECT_NE(a & amd_flash::dq6, b & amd_flash::dq6);
	EXPECT_EQ(a & amd_flash::dq7, amd_flash::dq7);	// complement of data bit 7 (0)
	EXPECT_EQ(a & amd_flash::dq5, 0);
	EXPECT_FALSE(ready(0));				// status anywhere in the chip
	advance_us(8);
	EXPECT_FALSE(ready(0x1234));
	advance_us(8);
	EXPECT_TRUE(ready(0x1234));
	EXPECT_EQ(get(0x1234), 0x1200);
	EXPECT_EQ(chip.read(0x1234 * 2 + 1, 1), 0x12u);
	EXPECT_EQ(chip.finished_operations(), 1u);
}

TEST_F(flash_fixture, programming_only_clears_bits_and_a_rising_bit_reports_dq5)
{
	program(7, 0xf0f0);
	finish();
	program(7, 0x0fff);	// asks bits to rise
	finish();
	uint16_t a = get(7), b = get(7);
	EXPECT_TRUE(a & amd_flash::dq5);
	EXPECT_NE(a, b);	// still toggling: not ready
	put(0, 0xf0);
	EXPECT_EQ(get(7), 0x00f0);
	// A byte write programs only its own lane (the other lane is driven high).
	chip.write(0x555 * 2, 0xaa, 1);
	chip.write(0x2aa * 2, 0x55, 1);
	chip.write(0x555 * 2, 0xa0, 1);
	chip.write(8 * 2 + 1, 0x12, 1);
	finish();
	EXPECT_EQ(get(8), 0x12ff);
}

TEST_F(flash_fixture, broken_sequences_fall_back_to_read_array)
{
	struct bad {
		const char *what;
		std::vector<cycle> cycles;
	};
	const bad cases[] = {
		{"first unlock at a wrong address", {{0x554, 0xaa}, {0x2aa, 0x55}, {0x555, 0xa0}}},
		{"second unlock with a wrong value", {{0x555, 0xaa}, {0x2aa, 0x54}, {0x555, 0xa0}}},
		{"unknown command", {{0x555, 0xaa}, {0x2aa, 0x55}, {0x555, 0x77}}},
		{"program command off 0x555", {{0x555, 0xaa}, {0x2aa, 0x55}, {0x556, 0xa0}}},
		{"erase without second unlock", {{0x555, 0xaa}, {0x2aa, 0x55}, {0x555, 0x80},
						 {0x2aa, 0x55}, {0x10000, 0x30}}},
		{"erase with a wrong confirm", {{0x555, 0xaa}, {0x2aa, 0x55}, {0x555, 0x80},
						{0x555, 0xaa}, {0x2aa, 0x55}, {0x10000, 0x20}}},
		{"chip erase off 0x555", {{0x555, 0xaa}, {0x2aa, 0x55}, {0x555, 0x80},
					  {0x555, 0xaa}, {0x2aa, 0x55}, {0x554, 0x10}}},
		{"reset inside a sequence", {{0x555, 0xaa}, {0x2aa, 0x55}, {0x555, 0xf0}}},
		{"erase resume with nothing suspended", {{0x10000, 0x30}}},
		{"suspend with nothing running", {{0x10000, 0xb0}}},
		{"query at a wrong address", {{0x56, 0x98}}},
	};
	program(0x10000, 0x1234);
	finish();
	for (const bad &c : cases) {
		SCOPED_TRACE(c.what);
		send(c.cycles);
		EXPECT_EQ(get(0x10000), 0x1234);
		EXPECT_EQ(get(0x10), 0xffff);
		EXPECT_EQ(time.next_deadline(), UINT64_MAX);	// nothing started
		// A following sequence starts afresh.
		program(0x20000, 0x0ff0);
		finish();
		EXPECT_EQ(get(0x20000), 0x0ff0);
		erase_sector(0x20000 / sector_words);
		finish();
	}
	EXPECT_EQ(get(0x10000), 0x1234);
}

TEST_F(flash_fixture, sector_erase_sets_one_sector_to_ones_with_erase_status)
{
	program(sector_words - 1, 0);
	program(sector_words, 0);		// first word of sector 1
	finish();
	program(2 * sector_words, 0);
	finish();
	erase_sector(1);
	uint16_t a = get(sector_words + 5), b = get(sector_words + 5);
	EXPECT_EQ(a & amd_flash::dq7, 0);
	EXPECT_TRUE(a & amd_flash::dq3);
	EXPECT_NE(a & (amd_flash::dq6 | amd_flash::dq2), b & (amd_flash::dq6 | amd_flash::dq2));
	uint16_t c = get(0), d = get(0);	// outside: DQ6 toggles, DQ2 does not
	EXPECT_EQ(c & amd_flash::dq2, d & amd_flash::dq2);
	advance_us(500 * 1000);
	EXPECT_FALSE(ready(sector_words));
	advance_us(12 * 1000);
	EXPECT_TRUE(ready(sector_words));
	EXPECT_EQ(get(sector_words), 0xffff);
	EXPECT_EQ(get(sector_words - 1), 0);
	EXPECT_EQ(get(2 * sector_words), 0);
}

TEST_F(flash_fixture, chip_erase_clears_every_sector)
{
	program(0, 0);
	finish();
	program(cfi::chip_bytes / 2 - 1, 0);
	finish();
	unlock();
	send({{0x555, 0x80}});
	unlock();
	send({{0x555, 0x10}});
	advance_us(60ull * 1000 * 1000);
	EXPECT_FALSE(ready(0));
	advance_us(6ull * 1000 * 1000);
	EXPECT_TRUE(ready(0));
	EXPECT_EQ(get(0), 0xffff);
	EXPECT_EQ(get(cfi::chip_bytes / 2 - 1), 0xffff);
}

TEST_F(flash_fixture, buffered_program_writes_a_page_in_one_operation)
{
	uint32_t base = 3 * sector_words + 16;		// one 32-byte page
	unlock();
	put(base, 0x25);
	(void)get(base);				// the driver's read, value unused
	put(base, 15);
	for (uint32_t i = 0; i < 16; i++)
		put(base + i, uint16_t(0x1100 + i));
	put(base, 0x29);
	EXPECT_FALSE(ready(base + 15));
	uint16_t s = get(base + 15);
	EXPECT_EQ(s & amd_flash::dq7, amd_flash::dq7);	// complement of the last word's bit 7
	advance_us(128);
	EXPECT_TRUE(ready(base + 15));
	for (uint32_t i = 0; i < 16; i++)
		EXPECT_EQ(get(base + i), 0x1100 + i);
	EXPECT_EQ(chip.finished_operations(), 1u);
}

TEST_F(flash_fixture, buffer_load_errors_abort_until_the_abort_reset)
{
	struct bad {
		const char *what;
		uint16_t count;
		std::vector<uint32_t> words;	// offsets from the page start
		uint16_t confirm;
		uint32_t count_word;
	};
	uint32_t page = 5 * sector_words;
	const bad cases[] = {
		{"count beyond the buffer", 16, {}, 0x29, page},
		{"count outside the sector", 0, {}, 0x29, page + sector_words},
		{"word outside the page", 1, {0, 16}, 0x29, page},
		{"more words than counted", 0, {0, 1}, 0x29, page},
		{"wrong confirm", 1, {0, 1}, 0x30, page},
	};
	for (const bad &c : cases) {
		SCOPED_TRACE(c.what);
		unlock();
		put(page, 0x25);
		put(c.count_word, c.count);
		for (uint32_t off : c.words)
			put(page + off, 0);
		put(page, c.confirm);
		uint16_t s = get(page);
		EXPECT_TRUE(s & amd_flash::dq1);
		EXPECT_FALSE(ready(page));
		put(0, 0xf0);				// a plain reset is not enough
		EXPECT_TRUE(get(page) & amd_flash::dq1);
		unlock();
		put(0x555, 0xf0);
		EXPECT_EQ(get(page), 0xffff);
		EXPECT_EQ(get(page + 1), 0xffff);
		EXPECT_EQ(time.next_deadline(), UINT64_MAX);
	}
}

TEST_F(flash_fixture, erase_suspend_allows_reads_and_programs_elsewhere_then_resumes)
{
	program(0, 0x5555);
	finish();
	program(sector_words * 2, 0);
	finish();
	erase_sector(2);
	advance_us(200 * 1000);
	put(0, 0xb0);
	EXPECT_EQ(get(0), 0x5555);			// other sectors read as array
	uint16_t a = get(sector_words * 2), b = get(sector_words * 2);
	EXPECT_TRUE(a & amd_flash::dq7);
	EXPECT_EQ(a & amd_flash::dq6, b & amd_flash::dq6);
	EXPECT_NE(a & amd_flash::dq2, b & amd_flash::dq2);
	program(sector_words * 2 + 1, 0);		// refused inside the suspended sector
	EXPECT_EQ(time.next_deadline(), UINT64_MAX);
	program(1, 0x1111);
	advance_us(16);
	EXPECT_EQ(get(1), 0x1111);
	advance_us(10 * 1000 * 1000);			// suspended: time does not erase
	EXPECT_NE(get(sector_words * 2), 0xffff);
	put(0x1234, 0x30);				// resume
	EXPECT_FALSE(ready(sector_words * 2));
	advance_us(300 * 1000);
	EXPECT_FALSE(ready(sector_words * 2));
	advance_us(12 * 1000);
	EXPECT_TRUE(ready(sector_words * 2));
	EXPECT_EQ(get(sector_words * 2), 0xffff);
	EXPECT_EQ(get(sector_words * 2 + 1), 0xffff);
	EXPECT_EQ(get(1), 0x1111);
}

// A worn word fails every program that includes it (a buffer load too), a worn sector every
// erase; its neighbours work. Every started operation counts, failed ones included.
TEST_F(flash_fixture, worn_spots_fail_every_time_and_operations_are_counted)
{
	chip.fail_program_at(2 * 9 + 1);	// the odd byte of word 9
	chip.fail_erase_at(3 * cfi::sector_bytes + 100);
	for (int i = 0; i < 2; i++) {
		program(9, 0x1234);
		finish();
		EXPECT_TRUE(get(9) & amd_flash::dq5);
		put(0, 0xf0);
		EXPECT_EQ(get(9), 0xffff);
	}
	program(10, 0x1234);
	finish();
	EXPECT_EQ(get(10), 0x1234);
	unlock();
	send({{0, 0x25}, {0, 1}, {8, 0x1111}, {9, 0x2222}, {0, 0x29}});
	finish();
	EXPECT_TRUE(get(8) & amd_flash::dq5);
	put(0, 0xf0);
	EXPECT_EQ(get(8), 0xffff);

	erase_sector(3);
	finish();
	EXPECT_TRUE(get(3 * sector_words) & amd_flash::dq5);
	put(0, 0xf0);
	erase_sector(2);
	finish();
	EXPECT_TRUE(ready(2 * sector_words));
	EXPECT_EQ(get(2 * sector_words), 0xffff);
	EXPECT_EQ(chip.programs_started(), 4u);
	EXPECT_EQ(chip.erases_started(), 2u);
}

TEST_F(flash_fixture, injected_failures_report_dq5_and_change_nothing)
{
	program(9, 0x00ff);
	finish();
	chip.fail_next_program();
	program(9, 0x000f);
	finish();
	uint16_t a = get(9), b = get(9);
	EXPECT_TRUE(a & amd_flash::dq5);
	EXPECT_NE(a, b);
	put(0, 0xf0);
	EXPECT_EQ(get(9), 0x00ff);
	program(9, 0x000f);				// only the next one fails
	finish();
	EXPECT_EQ(get(9), 0x000f);

	chip.fail_next_erase();
	erase_sector(0);
	finish();
	EXPECT_TRUE(get(9) & amd_flash::dq5);
	EXPECT_TRUE(get(9) & amd_flash::dq3);
	put(0, 0xf0);
	EXPECT_EQ(get(9), 0x000f);
	erase_sector(0);
	finish();
	EXPECT_EQ(get(9), 0xffff);
}

struct flash_file_fixture : flash_fixture {
	std::string path;
	void SetUp() override
	{
		path = (std::filesystem::temp_directory_path() /
			("flash_test_" + std::to_string(::getpid()) + "_" +
			 ::testing::UnitTest::GetInstance()->current_test_info()->name()))
			       .string();
		std::filesystem::remove(path);
		std::string error;
		ASSERT_TRUE(chip.attach_file(path, error)) << error;
	}
	void TearDown() override { std::filesystem::remove(path); }
};

TEST_F(flash_file_fixture, a_new_file_is_an_erased_chip_and_contents_survive_a_restart)
{
	EXPECT_EQ(std::filesystem::file_size(path), cfi::chip_bytes);
	program(0x100, 0xbeef);
	finish();
	erase_sector(1);
	finish();
	board::clock time2;
	amd_flash again{time2, hz};
	std::string error;
	ASSERT_TRUE(again.attach_file(path, error)) << error;
	EXPECT_EQ(again.read(0x200, 2), 0xbeefu);
	EXPECT_EQ(again.read(0x202, 2), 0xffffu);
}

TEST_F(flash_file_fixture, a_file_of_the_wrong_size_is_refused)
{
	std::filesystem::resize_file(path, cfi::chip_bytes - 1);
	board::clock time2;
	amd_flash other{time2, hz};
	std::string error;
	EXPECT_FALSE(other.attach_file(path, error));
	EXPECT_NE(error.find(path), std::string::npos);
	EXPECT_NE(error.find("8388607"), std::string::npos);
	EXPECT_NE(error.find("8388608"), std::string::npos);
}

TEST_F(flash_file_fixture, a_power_cut_leaves_exactly_the_finished_operations)
{
	chip.power_cut_after(2);
	program(0, 0x0001);
	finish();
	erase_sector(1);		// second: still finishes
	finish();
	program(2, 0x0003);		// after the cut: busy for ever
	finish();
	EXPECT_FALSE(ready(2));
	EXPECT_EQ(chip.finished_operations(), 2u);

	board::clock time2;
	amd_flash again{time2, hz};
	std::string error;
	ASSERT_TRUE(again.attach_file(path, error)) << error;
	EXPECT_EQ(again.read(0, 2), 0x0001u);
	EXPECT_EQ(again.read(4, 2), 0xffffu);
}

// The power goes in the middle of an operation: a buffer program keeps the first half of its
// words, an erase has erased the first half of its sector, and the board hears of it once.
struct power_cut_fixture : flash_file_fixture {
	const uint32_t page = 3 * sector_words + 16;	// one 32-byte page
	int told = 0;

	// Sector 1 holds 0x0f0f everywhere, then op runs into the cut; the chip's file is
	// read back by a second chip.
	template <class Op> std::vector<uint16_t> cut_during(Op op, uint32_t first, uint32_t n)
	{
		for (uint32_t w = sector_words; w < 2 * sector_words; w += 256)
			buffer_program(w, 256, 0x0f0f);
		chip.on_power_lost([this] { told++; });
		chip.power_cut_after(chip.finished_operations());
		op();
		finish();
		program(0, 0);		// after the cut nothing finishes
		finish();
		board::clock time2;
		amd_flash again{time2, hz};
		std::string error;
		EXPECT_TRUE(again.attach_file(path, error)) << error;
		EXPECT_EQ(again.read(0, 2), 0xffffu);
		std::vector<uint16_t> words;
		for (uint32_t w = first; w < first + n; w++)
			words.push_back(uint16_t(again.read(w * 2, 2)));
		return words;
	}
	void buffer_program(uint32_t base, uint32_t n, uint16_t v)
	{
		for (uint32_t at = base; at < base + n; at += 16) {
			unlock();
			put(at, 0x25);
			put(at, 15);
			for (uint32_t i = 0; i < 16; i++)
				put(at + i, v);
			put(at, 0x29);
			finish();
		}
	}
};

TEST_F(power_cut_fixture, a_cut_buffer_program_keeps_the_first_half_of_its_words)
{
	auto words = cut_during([this] {
		unlock();
		put(page, 0x25);
		put(page, 15);
		for (uint32_t i = 0; i < 16; i++)
			put(page + i, uint16_t(0x1100 + i));
		put(page, 0x29);
	}, page, 16);
	for (uint32_t i = 0; i < 16; i++)
		EXPECT_EQ(words[i], i < 8 ? 0x1100 + i : 0xffff) << "word " << i;
	EXPECT_EQ(told, 1);
}

TEST_F(power_cut_fixture, a_cut_erase_leaves_the_first_half_of_its_sector_erased)
{
	auto words = cut_during([this] { erase_sector(1); }, sector_words, sector_words);
	for (uint32_t i = 0; i < sector_words; i += 997)
		EXPECT_EQ(words[i], i < sector_words / 2 ? 0xffff : 0x0f0f) << "word " << i;
	EXPECT_EQ(words[sector_words / 2 - 1], 0xffff);
	EXPECT_EQ(words[sector_words / 2], 0x0f0f);
	EXPECT_EQ(told, 1);
}

TEST(flash_machine, the_flash_window_reads_erased_without_a_file)
{
	machine_config cfg;
	machine m(cfg);
	uint32_t v = 0;
	ASSERT_TRUE(m.memory.read(adm8668::flash_base, 4, v));
	EXPECT_EQ(v, 0xffffffffu);
	ASSERT_TRUE(m.memory.read(adm8668::flash_base + adm8668::flash_size - 2, 2, v));
	EXPECT_EQ(v, 0xffffu);
	EXPECT_FALSE(m.memory.read(adm8668::flash_base + adm8668::flash_size, 2, v));
}

} // namespace
