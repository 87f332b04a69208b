// The whole machine running a few hand-assembled instructions: console output through the
// UART, the exit status through the software reset, a hang, the instruction limit, the
// interrupt path from the UART through the controller to Cause.IP2, and the boot hand-off.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "board.h"
#include "boot/crc32.h"
#include "boot/loader.h"

#include "mips_encoding.h"
#include "test_engine.h"

using namespace board;

namespace {

struct capture_console : console_port {
	std::string out;
	std::string pending_input;
	bool open = false;
	void output(uint8_t b) override { out += char(b); }
	size_t input(uint8_t *buf, size_t max) override
	{
		size_t n = std::min(max, pending_input.size());
		std::copy(pending_input.begin(), pending_input.begin() + long(n), buf);
		pending_input.erase(0, n);
		return n;
	}
	bool input_open() const override { return open; }
};

constexpr uint32_t load_addr = 0x80010000;

void
load_program(machine &m, const std::vector<uint32_t> &words)
{
	ASSERT_TRUE(m.memory.write_block(load_addr & 0x1fffffff, words.data(),
					 uint32_t(words.size() * 4)));
	handoff_regs regs;
	std::string error;
	ASSERT_TRUE(handoff_prepare(m.memory, {}, regs, error)) << error;
	handoff_enter(m.core, regs, load_addr);
}

// Prints "OK\n" through the UART (a word and a byte store), then writes the software
// reset with status 42.
std::vector<uint32_t>
hello_program()
{
	using namespace mips;
	return {
		lui(t0, 0xbe40),		// UART data register
		ori(t1, zero, 'O'),
		sw(t1, 0, t0),
		ori(t1, zero, 'K'),
		sb(t1, 0, t0),
		ori(t1, zero, '\n'),
		sw(t1, 0, t0),
		lui(t2, 0xb140),		// system registers
		ori(t3, zero, 0x2a01),		// status 42, reset
		sw(t3, 4, t2),
		beq(zero, zero, -1),
		nop,
	};
}

TEST(machine, program_prints_through_the_uart_and_exits_with_its_status)
{
	machine m(test::test_config());
	capture_console con;
	m.attach_console(&con);
	load_program(m, hello_program());
	run_result r = m.run();
	EXPECT_EQ(r.end, run_end::reset);
	EXPECT_EQ(r.status, 42);
	EXPECT_EQ(con.out, "OK\n");
	EXPECT_GE(m.core.stats().instructions, 10u);
}

TEST(machine, a_wait_with_nothing_to_wake_it_is_a_hang)
{
	using namespace mips;
	machine m(test::test_config());
	load_program(m, {wait, beq(zero, zero, -2), nop});
	run_result r = m.run();
	EXPECT_EQ(r.end, run_end::hang);
	EXPECT_EQ(r.status, exit_status::hang);
	EXPECT_NE(r.message.find("hang"), std::string::npos);
}

TEST(machine, the_instruction_limit_ends_a_runaway_program)
{
	using namespace mips;
	machine_config cfg = test::test_config();
	cfg.max_instructions = 1000;
	machine m(cfg);
	load_program(m, {beq(zero, zero, -1), nop});
	run_result r = m.run();
	EXPECT_EQ(r.end, run_end::instruction_limit);
	EXPECT_EQ(r.status, exit_status::instruction_limit);
	EXPECT_EQ(m.core.stats().instructions, 1000u);
}

// Programs 0 into one flash word after the other from offset 0x10000, polling each until the
// chip is ready, for ever.
std::vector<uint32_t>
flash_filler_program()
{
	using namespace mips;
	return {
		lui(t0, 0xb000),		// the flash window, uncached
		ori(t1, zero, 0xaa),
		ori(t2, zero, 0x55),
		ori(t3, zero, 0xa0),
		lui(t4, 0xb001),		// the word to program
		sh(t1, 0xaaa, t0),		// loop: unlock, program command, data
		sh(t2, 0x554, t0),
		sh(t3, 0xaaa, t0),
		sh(zero, 0, t4),
		lhu(t5, 0, t4),			// busy: the status has DQ7 set
		bne(t5, zero, -2),
		nop,
		addiu(t4, t4, 2),
		beq(zero, zero, -9),
		nop,
	};
}

TEST(machine, a_power_cut_stops_the_board_with_the_flash_file_as_programmed)
{
	auto path = std::filesystem::temp_directory_path() /
		    ("vemlo-power-cut-" + std::to_string(::getpid()) + ".bin");
	std::filesystem::remove(path);
	{
		machine_config cfg = test::test_config();
		cfg.flash_file = path.string();
		cfg.max_instructions = 10000000;
		machine m(cfg);
		m.flash->power_cut_after(3);
		load_program(m, flash_filler_program());
		run_result r = m.run();
		EXPECT_EQ(r.end, run_end::power_cut);
		EXPECT_EQ(r.status, exit_status::power_cut);
		EXPECT_EQ(r.message, "power cut after 3 flash operations");
		EXPECT_EQ(m.flash->programs_started(), 4u);
	}
	std::ifstream file(path, std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
	std::filesystem::remove(path);
	ASSERT_EQ(bytes.size(), size_t(adm8668::flash_size));
	EXPECT_EQ(std::vector<char>(bytes.begin() + 0x10000, bytes.begin() + 0x10008),
		  (std::vector<char>{0, 0, 0, 0, 0, 0, char(0xff), char(0xff)}));
	EXPECT_EQ(std::count(bytes.begin(), bytes.end(), char(0xff)), long(bytes.size()) - 6);
}

TEST(machine, polling_the_transmit_flag_paces_output_at_the_baud_rate)
{
	using namespace mips;
	// Writes 40 characters, waiting while the transmit FIFO is full, then exits 0.
	machine m(test::test_config());
	capture_console con;
	m.attach_console(&con);
	load_program(m, {
		lui(t0, 0xbe40),
		ori(t2, zero, 40),
		lw(t1, 0x18, t0),		// loop: flags
		andi(t1, t1, 0x20),		// TX FIFO full?
		bne(t1, zero, -3),
		nop,
		ori(t1, zero, '*'),
		sw(t1, 0, t0),
		addiu(t2, t2, -1),
		bne(t2, zero, -8),
		nop,
		lui(t2, 0xb140),
		ori(t3, zero, 1),
		sw(t3, 4, t2),
		beq(zero, zero, -1),
		nop,
	});
	run_result r = m.run();
	EXPECT_EQ(r.end, run_end::reset);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(con.out, std::string(40, '*'));
	// 40 characters with 17 in flight at the end: at least 23 character times went by.
	EXPECT_GE(m.time.cycles, 23 * m.uart.char_cycles());
}

TEST(machine, console_input_reaches_the_program)
{
	using namespace mips;
	// Waits for one received byte, echoes it, exits with it as the status.
	machine m(test::test_config());
	capture_console con;
	con.open = true;
	con.pending_input = "Z";
	m.attach_console(&con);
	load_program(m, {
		lui(t0, 0xbe40),
		lw(t1, 0x18, t0),		// loop: flags
		andi(t1, t1, 0x10),		// RX FIFO empty?
		bne(t1, zero, -3),
		nop,
		lw(t1, 0, t0),
		sw(t1, 0, t0),
		lui(t2, 0xb140),
		sll(t3, t1, 8),
		ori(t3, t3, 1),
		sw(t3, 4, t2),
		beq(zero, zero, -1),
		nop,
	});
	run_result r = m.run();
	EXPECT_EQ(r.end, run_end::reset);
	EXPECT_EQ(r.status, 'Z');
	EXPECT_EQ(con.out, "Z");
}

TEST(machine, uart_interrupt_reaches_cause_ip2_through_the_controller)
{
	machine m(test::test_config());
	EXPECT_FALSE(m.core.cp0_read(cp0::cause) & (1u << 10));
	// Transmit interrupt enabled with an empty FIFO: UART line 6 high.
	m.uart.write(pl010::reg_cr, pl010::cr_enable | pl010::cr_tie, 4);
	EXPECT_TRUE(m.irqc.raw() & (1u << 6));
	EXPECT_FALSE(m.core.cp0_read(cp0::cause) & (1u << 10));
	m.irqc.write(intc::reg_enable, 1u << 6, 4);
	EXPECT_TRUE(m.core.cp0_read(cp0::cause) & (1u << 10));
	m.irqc.write(intc::reg_disable, 1u << 6, 4);
	EXPECT_FALSE(m.core.cp0_read(cp0::cause) & (1u << 10));
}

TEST(machine, device_windows_are_where_the_kernel_looks)
{
	machine m(test::test_config());
	uint32_t v;
	ASSERT_TRUE(m.memory.read(0x11400000, 4, v));
	EXPECT_EQ(v, 0x86880001u);
	ASSERT_TRUE(m.memory.read(0x1e400fe0, 4, v));
	EXPECT_EQ(v, 0x10u);
	ASSERT_TRUE(m.memory.read(0x1180005c, 4, v));
	EXPECT_EQ(v, 0x3fu);
	ASSERT_TRUE(m.memory.read(0x1e000000, 4, v));
	EXPECT_EQ(v, 0u);
	ASSERT_TRUE(m.memory.read(0x10000000, 4, v));	// flash, erased
	EXPECT_EQ(v, 0xffffffffu);
	ASSERT_TRUE(m.memory.read(0x11a00028, 4, v));	// Ethernet status, both processes stopped
	EXPECT_EQ(v, 0u);
	ASSERT_TRUE(m.memory.read(0x11600028, 4, v));
	EXPECT_EQ(v, 0u);
	// Not mapped yet: the rest of the WLAN window.
	EXPECT_FALSE(m.memory.read(0x11800058, 4, v));
	EXPECT_FALSE(m.memory.read(0x11800060, 4, v));
}

TEST(machine, boot_hand_off_registers)
{
	using namespace mips;
	machine m(test::test_config());
	std::vector<uint32_t> code = hello_program();
	// A legacy image around the program, as mkimage would write it.
	std::vector<uint8_t> data(reinterpret_cast<uint8_t *>(code.data()),
				  reinterpret_cast<uint8_t *>(code.data() + code.size()));
	std::vector<uint8_t> image(64, 0);
	auto be = [&](size_t at, uint32_t v) {
		for (int i = 0; i < 4; i++)
			image[at + i] = uint8_t(v >> (24 - 8 * i));
	};
	be(0, legacy::magic);
	be(12, uint32_t(data.size()));
	be(16, load_addr);
	be(20, load_addr);
	be(24, crc32(data.data(), data.size()));
	image[28] = 5;
	image[29] = legacy::arch_mips;
	image[30] = legacy::type_kernel;
	be(4, crc32(image.data(), 64));
	image.insert(image.end(), data.begin(), data.end());

	std::string error;
	ASSERT_TRUE(m.boot_legacy_image(image, {"console=ttyS0"}, error)) << error;
	EXPECT_EQ(m.core.pc(), load_addr);
	EXPECT_EQ(m.core.gpr(4), 2u);	// a0: argc
	uint32_t block_ptr = 0, ram = 0;
	ASSERT_TRUE(m.memory.read(m.core.gpr(26) & 0x1fffffff, 4, block_ptr));	// k0
	ASSERT_TRUE(m.memory.read((block_ptr & 0x1fffffff) + 28, 4, ram));
	EXPECT_EQ(ram, 16u << 20);
	EXPECT_EQ(m.core.gpr(7), 0u);	// a3
	uint32_t status = m.core.cp0_read(cp0::status);
	EXPECT_TRUE(status & (1u << 28));	// CU0
	EXPECT_EQ(status & 0x7u, 0u);		// IE, EXL, ERL clear
	EXPECT_FALSE(status & (1u << 22));	// BEV clear
	EXPECT_EQ(m.core.cp0_read(cp0::config) & 7u, 3u);

	capture_console con;
	m.attach_console(&con);
	run_result r = m.run();
	EXPECT_EQ(r.status, 42);
	EXPECT_EQ(con.out, "OK\n");
}

TEST(machine, stats_are_one_key_value_per_line)
{
	machine m(test::test_config());
	load_program(m, hello_program());
	(void)m.run();
	char *buf = nullptr;
	size_t len = 0;
	FILE *f = open_memstream(&buf, &len);
	m.print_stats(f);
	std::fclose(f);
	std::string s(buf, len);
	std::free(buf);
	EXPECT_NE(s.find("instructions "), std::string::npos);
	EXPECT_NE(s.find("\ntlb_refills "), std::string::npos);
	EXPECT_NE(s.find("\ninterrupts "), std::string::npos);
	size_t start = 0;
	while (start < s.size()) {
		size_t end = s.find('\n', start);
		ASSERT_NE(end, std::string::npos);
		std::string line = s.substr(start, end - start);
		size_t sp = line.find(' ');
		ASSERT_NE(sp, std::string::npos) << line;
		EXPECT_EQ(line.find(' ', sp + 1), std::string::npos) << line;
		start = end + 1;
	}
}

} // namespace
