// The Intel/Sharp command-set flash chip through its bus window: identifier and CFI query as
// the kernel's probe and driver read them, the single-cycle commands with their status
// register in virtual time, buffered programming, suspend and resume, block locking, the host
// file behind the chip and the injected faults.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "clock.h"
#include "flash/flash_model.h"
#include "flash/intel_cfi_table.h"
#include "flash/intel_flash.h"

using namespace board;

namespace {

constexpr uint64_t hz = 200000000;
constexpr uint32_t block_words = intel_cfi::block_bytes / 2;
constexpr uint16_t ready = intel_flash::sr_ready, program_error = intel_flash::sr_program_error,
		   erase_error = intel_flash::sr_erase_error, locked = intel_flash::sr_locked,
		   erase_suspended = intel_flash::sr_erase_suspended,
		   program_suspended = intel_flash::sr_program_suspended;

struct cycle {
	uint32_t word;		// word address (byte offset / 2)
	uint16_t value;
};

struct intel_fixture : ::testing::Test {
	board::clock time;
	intel_flash chip{time, hz};

	void put(uint32_t w, uint16_t v) { chip.write(w * 2, v, 2); }
	uint16_t get(uint32_t w) { return uint16_t(chip.read(w * 2, 2)); }
	void send(const std::vector<cycle> &cycles)
	{
		for (auto c : cycles)
			put(c.word, c.value);
	}
	uint16_t status(uint32_t w = 0)
	{
		put(w, 0x70);
		return get(w);
	}
	uint16_t array(uint32_t w)
	{
		put(w, 0xff);
		return get(w);
	}
	void program(uint32_t w, uint16_t v) { send({{w, 0x40}, {w, v}}); }
	void erase_block(uint32_t b) { send({{b * block_words, 0x20}, {b * block_words, 0xd0}}); }
	void lock(uint32_t b, bool on) { send({{b * block_words, 0x60}, {b * block_words, uint16_t(on ? 0x01 : 0xd0)}}); }
	void buffer_program(uint32_t w, const std::vector<uint16_t> &data)
	{
		uint32_t b = w / block_words * block_words;
		send({{b, 0xe8}, {b, uint16_t(data.size() - 1)}});
		for (unsigned i = 0; i < data.size(); i++)
			put(w + i, data[i]);
		put(b, 0xd0);
	}
	void advance_us(uint64_t us)
	{
		time.cycles += us * (hz / 1000000);
		time.run_due();
	}
	void finish() { advance_us(100u * 1000 * 1000); }
};

TEST_F(intel_fixture, identifier_and_query_read_as_the_probe_and_driver_expect)
{
	// The probe's AMD-style autoselect cycles: the unknown ones fall to read array, 90 is
	// read identifier for this chip too.
	send({{0, 0xf0}, {0x555, 0xaa}, {0x2aa, 0x55}, {0x555, 0x90}});
	EXPECT_EQ(get(0), 0x0089);
	EXPECT_EQ(get(1), 0x0017);
	EXPECT_EQ(get(2), 0);			// block 0 unlocked
	send({{0, 0xf0}, {0, 0xff}});
	EXPECT_EQ(get(0), 0xffff);

	send({{0, 0xf0}, {0x55, 0x98}});
	EXPECT_EQ(get(0x10), 'Q');
	EXPECT_EQ(get(0x11), 'R');
	EXPECT_EQ(get(0x12), 'Y');
	EXPECT_EQ(get(0x13) | get(0x14) << 8, 0x0001);	// Intel/Sharp command set
	EXPECT_EQ(get(0x1f), 4);
	EXPECT_EQ(get(0x20), 7);			// buffer programming announced
	EXPECT_EQ(get(0x27), 23);			// 8 MiB
	EXPECT_EQ(get(0x2a) | get(0x2b) << 8, 5);	// 32-byte buffer
	ASSERT_EQ(get(0x2c), 1);
	EXPECT_EQ(get(0x2d) | get(0x2e) << 8, 63);	// 64 blocks
	EXPECT_EQ(get(0x2f) | get(0x30) << 8, 0x200);	// of 128 KiB
	EXPECT_EQ(get(0x10 + block_words), 'Q');	// upper address lines ignored

	// The extended table as the driver walks it: version 1.0-1.5, N protection fields
	// (N >= 1), from 1.1 the burst information whose second byte counts what follows.
	uint32_t pri = get(0x15) | get(0x16) << 8;
	EXPECT_EQ(get(pri), 'P');
	EXPECT_EQ(get(pri + 1), 'R');
	EXPECT_EQ(get(pri + 2), 'I');
	EXPECT_EQ(get(pri + 3), '1');
	EXPECT_EQ(get(pri + 4), '1');
	uint32_t features = get(pri + 5) | get(pri + 6) << 8 | get(pri + 7) << 16 | get(pri + 8) << 24;
	EXPECT_TRUE(features & 1u << 1);		// erase suspend
	EXPECT_TRUE(features & 1u << 5);		// instant individual locking
	EXPECT_FALSE(features & 1u << 9);		// no hardware partitions
	EXPECT_EQ(get(pri + 9) & 1, 1);			// program during erase suspend
	EXPECT_EQ(get(pri + 14), 1);
	EXPECT_EQ(get(pri + 19 + 1), 0);
	put(0, 0xff);
	EXPECT_EQ(get(0x10), 0xffff);
}

TEST_F(intel_fixture, word_program_sets_ready_in_virtual_time_and_only_clears_bits)
{
	program(0x100, 0x12f4);
	EXPECT_EQ(get(0x100), 0);			// busy: status, SR.7 clear
	EXPECT_EQ(get(0x3000), 0);			// anywhere on the chip
	put(0, 0xff);					// heard, but the array stays hidden
	EXPECT_EQ(get(0x100), 0);
	advance_us(15);
	EXPECT_EQ(get(0x100), 0);
	advance_us(2);
	EXPECT_EQ(get(0x100), 0x12f4);			// FF took effect at the end
	program(0x100, 0xff0f);				// a 1 over a 0 stays 0, no error
	finish();
	EXPECT_EQ(status(), ready);
	EXPECT_EQ(array(0x100), 0x1204);
	send({{0x101, 0x10}, {0x101, 0xabcd}});		// the alternative setup command
	finish();
	EXPECT_EQ(array(0x101), 0xabcd);
}

TEST_F(intel_fixture, block_erase_sets_the_block_to_ones_in_virtual_time)
{
	for (uint32_t w : {block_words, 2 * block_words - 1, 2 * block_words}) {
		program(w, 0);
		finish();
	}
	erase_block(1);
	EXPECT_EQ(get(0), 0);
	advance_us(1024u * 1000 - 1);
	EXPECT_EQ(status() & ready, 0);
	advance_us(2);
	EXPECT_EQ(status(), ready);
	EXPECT_EQ(array(block_words), 0xffff);
	EXPECT_EQ(array(2 * block_words - 1), 0xffff);
	EXPECT_EQ(array(2 * block_words), 0);		// the next block untouched
}

// Sequences the chip refuses: the status it leaves, and that nothing changed.
TEST_F(intel_fixture, erroneous_sequences_leave_the_error_bits_and_change_nothing)
{
	struct bad {
		const char *what;
		std::vector<cycle> cycles;
		uint16_t status;
	};
	const uint32_t b = 3 * block_words;
	const std::vector<bad> cases = {
		{"erase without confirm", {{b, 0x20}, {b, 0xff}}, program_error | erase_error},
		{"lock setup, bad second cycle", {{b, 0x60}, {b, 0x55}}, program_error | erase_error},
		{"buffer count too large", {{b, 0xe8}, {b, 16}}, program_error | erase_error},
		{"buffer count in another block", {{b, 0xe8}, {b + block_words, 0}},
		 program_error | erase_error},
		{"buffer word outside the page", {{b, 0xe8}, {b, 1}, {b, 0}, {b + 16, 0}, {b, 0xd0}},
		 program_error | erase_error},
		{"buffer without confirm", {{b, 0xe8}, {b, 0}, {b, 0}, {b, 0xff}},
		 program_error | erase_error},
		{"program a locked block", {{b, 0x60}, {b, 0x01}, {b, 0x40}, {b, 0}},
		 program_error | locked},
		{"buffer into a locked block", {{b, 0x60}, {b, 0x01}, {b, 0xe8}, {b, 0}, {b, 0}, {b, 0xd0}},
		 program_error | locked},
		{"erase a locked block", {{b, 0x60}, {b, 0x01}, {b, 0x20}, {b, 0xd0}},
		 erase_error | locked},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		intel_flash fresh{time, hz};
		for (auto [w, v] : c.cycles)
			fresh.write(w * 2, v, 2);
		fresh.write(b * 2, 0x70, 2);
		EXPECT_EQ(fresh.read(b * 2, 2), ready | c.status);
		finish();
		fresh.write(b * 2, 0xff, 2);
		EXPECT_EQ(fresh.read(b * 2, 2), 0xffff);
		EXPECT_EQ(fresh.read(2 * (b + 16), 2), 0xffff);
		// The bits stay until clear status; then the chip works again.
		fresh.write(0, 0x50, 2);
		fresh.write(0, 0x70, 2);
		EXPECT_EQ(fresh.read(0, 2), ready);
		EXPECT_EQ(fresh.finished_operations(), 0u);
	}
}

TEST_F(intel_fixture, error_bits_are_sticky_and_operations_still_run)
{
	send({{0, 0x20}, {0, 0x00}});
	EXPECT_EQ(status(), ready | program_error | erase_error);
	program(5, 0x1234);
	finish();
	EXPECT_EQ(status(), ready | program_error | erase_error);
	EXPECT_EQ(array(5), 0x1234);
	put(0, 0x50);
	EXPECT_EQ(status(), ready);
}

TEST_F(intel_fixture, buffer_program_writes_the_page_at_confirm)
{
	const uint32_t w = 5 * block_words + 0x20;
	put(5 * block_words, 0xe8);
	EXPECT_EQ(get(5 * block_words), ready);		// the buffer is free
	send({{5 * block_words, 15}});
	for (unsigned i = 0; i < 16; i++)
		put(w + i, uint16_t(0x1100 + i));
	EXPECT_EQ(get(w), ready);			// status while loading, nothing runs
	put(5 * block_words, 0xd0);
	EXPECT_EQ(get(w), 0);
	advance_us(129);
	EXPECT_EQ(status(), ready);
	for (unsigned i = 0; i < 16; i++)
		EXPECT_EQ(array(w + i), 0x1100 + i);
	EXPECT_EQ(array(w + 16), 0xffff);
	EXPECT_EQ(chip.finished_operations(), 1u);

	buffer_program(w + 3, {0x00ff});		// a one-word load, mid-page
	finish();
	EXPECT_EQ(array(w + 3), 0x0003);
}

TEST_F(intel_fixture, erase_suspend_allows_reads_and_programs_elsewhere_then_resumes)
{
	program(0, 0x5555);
	finish();
	program(block_words, 0x1111);
	finish();
	erase_block(0);
	advance_us(400u * 1000);
	put(0, 0xb0);
	EXPECT_EQ(status(), ready | erase_suspended);
	EXPECT_EQ(array(block_words), 0x1111);
	program(block_words + 1, 0x2222);		// another block: allowed
	EXPECT_EQ(get(0) & ready, 0);
	finish();
	EXPECT_EQ(status(), ready | erase_suspended);
	EXPECT_EQ(array(block_words + 1), 0x2222);
	program(1, 0);					// the suspended block: refused
	EXPECT_EQ(status(), ready | erase_suspended | program_error);
	put(0, 0x50);
	put(2 * block_words, 0x20);			// no second erase
	EXPECT_EQ(status() & erase_error, erase_error);
	put(0, 0x50);

	advance_us(10u * 1000 * 1000);			// suspended: time does not count
	EXPECT_EQ(array(0), 0x5555);
	put(0, 0xd0);
	EXPECT_EQ(status(), 0);
	advance_us(624u * 1000 - 10);
	EXPECT_EQ(status() & ready, 0);
	advance_us(20);
	EXPECT_EQ(status(), ready);
	EXPECT_EQ(array(0), 0xffff);
	EXPECT_EQ(array(block_words + 1), 0x2222);
}

TEST_F(intel_fixture, program_suspend_nests_inside_erase_suspend)
{
	erase_block(0);
	put(0, 0xb0);
	program(block_words, 0x4321);
	put(0, 0xb0);
	EXPECT_EQ(status(), ready | erase_suspended | program_suspended);
	EXPECT_EQ(array(block_words), 0xffff);
	program(block_words + 1, 0);			// nothing new under a suspended program
	EXPECT_EQ(status() & (program_error | erase_error), program_error | erase_error);
	put(0, 0x50);
	put(0, 0xd0);					// the program resumes first
	EXPECT_EQ(status(), erase_suspended);
	advance_us(20);
	EXPECT_EQ(status(), ready | erase_suspended);
	EXPECT_EQ(array(block_words), 0x4321);
	put(0, 0xd0);
	finish();
	EXPECT_EQ(status(), ready);
	EXPECT_EQ(chip.finished_operations(), 2u);
}

TEST_F(intel_fixture, block_locks_show_in_identifier_mode_and_unlock_per_block)
{
	lock(4, true);
	lock(6, true);
	EXPECT_EQ(status(), ready);			// instant
	put(4 * block_words + 2, 0x90);
	EXPECT_EQ(get(4 * block_words + 2), 1);
	EXPECT_EQ(get(5 * block_words + 2), 0);
	EXPECT_EQ(get(6 * block_words + 2), 1);
	lock(4, false);
	put(0, 0x90);
	EXPECT_EQ(get(4 * block_words + 2), 0);
	EXPECT_EQ(get(6 * block_words + 2), 1);
	program(4 * block_words, 0x0707);
	finish();
	EXPECT_EQ(status(), ready);
	EXPECT_EQ(array(4 * block_words), 0x0707);
}

// Worn spots fail every program of their word and every erase of their block, with the
// chip's error bits; every started operation counts.
TEST_F(intel_fixture, worn_spots_fail_every_time_and_operations_are_counted)
{
	chip.fail_program_at(2 * 9);
	chip.fail_erase_at(5 * intel_cfi::block_bytes);
	for (int i = 0; i < 2; i++) {
		program(9, 0);
		finish();
		EXPECT_EQ(status(), ready | program_error);
		put(0, 0x50);
	}
	buffer_program(8, {0x1111, 0x2222});
	finish();
	EXPECT_EQ(status(), ready | program_error);
	put(0, 0x50);
	EXPECT_EQ(array(9), 0xffff);
	program(10, 0);
	finish();
	EXPECT_EQ(status(), ready);
	EXPECT_EQ(array(10), 0);
	erase_block(5);
	finish();
	EXPECT_EQ(status(), ready | erase_error);
	put(0, 0x50);
	erase_block(0);
	finish();
	EXPECT_EQ(status(), ready);
	EXPECT_EQ(array(10), 0xffff);
	EXPECT_EQ(chip.programs_started(), 4u);
	EXPECT_EQ(chip.erases_started(), 2u);
}

TEST_F(intel_fixture, injected_faults_report_and_change_nothing)
{
	chip.fail_next_program();
	program(9, 0);
	finish();
	EXPECT_EQ(status(), ready | program_error);
	EXPECT_EQ(array(9), 0xffff);
	put(0, 0x50);
	program(9, 0);
	finish();
	chip.fail_next_erase();
	erase_block(0);
	finish();
	EXPECT_EQ(status(), ready | erase_error);
	EXPECT_EQ(array(9), 0);
	EXPECT_EQ(chip.finished_operations(), 3u);
}

TEST_F(intel_fixture, contents_persist_in_the_file_and_a_power_cut_keeps_what_finished)
{
	auto path = std::filesystem::temp_directory_path() /
		    ("vemlo-intel-" + std::to_string(getpid()) + ".bin");
	std::filesystem::remove(path);
	std::string error;
	{
		intel_flash a{time, hz};
		ASSERT_TRUE(a.attach_file(path.string(), error)) << error;
		EXPECT_EQ(std::filesystem::file_size(path), intel_cfi::chip_bytes);
		a.power_cut_after(1);
		a.write(0x40, 0x40, 2), a.write(0x40, 0xbeef, 2);
		finish();
		a.write(0x42, 0x40, 2), a.write(0x42, 0x1234, 2);	// never finishes
		finish();
		EXPECT_EQ(a.read(0x42, 2) & ready, 0);		// busy for ever
		a.write(0x42, 0xb0, 2), a.write(0x42, 0xd0, 2);	// nor after suspend and resume
		finish();
		EXPECT_EQ(a.read(0x42, 2) & ready, 0);
	}
	intel_flash b{time, hz};
	ASSERT_TRUE(b.attach_file(path.string(), error)) << error;
	EXPECT_EQ(b.read(0x40, 2), 0xbeef);
	EXPECT_EQ(b.read(0x42, 2), 0xffff);
	b.write(0x40, 0x60, 2), b.write(0x40, 0x01, 2);	// locks are volatile...
	intel_flash c{time, hz};
	ASSERT_TRUE(c.attach_file(path.string(), error)) << error;
	c.write(0x40, 0x90, 2);
	EXPECT_EQ(c.read(0x04, 2), 0);			// ...every block unlocked at power-on
	std::filesystem::remove(path);
}

TEST(flash_model, names_select_the_chip)
{
	EXPECT_EQ(flash_model_named("amd"), flash_model::amd);
	EXPECT_EQ(flash_model_named("intel"), flash_model::intel);
	EXPECT_FALSE(flash_model_named("sharp"));
	board::clock time;
	auto chip = make_flash(flash_model::intel, time, hz);
	chip->write(0, 0x90, 2);
	EXPECT_EQ(chip->read(0, 2), 0x0089);
	chip = make_flash(flash_model::amd, time, hz);
	chip->write(0xaa, 0x98, 2);
	EXPECT_EQ(chip->read(0x26, 2), 0x0002);		// AMD command set in its query
}

} // namespace
