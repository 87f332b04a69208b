// The profiler on hand-assembled programs whose counts per function are known: exact totals,
// the stack through an exception and back, the window, the user program bound to its address
// space by execve, and a run without the profiler that executes exactly what it did.
#include <gtest/gtest.h>

#include <vector>

#include "bus.h"
#include "clock.h"
#include "cpu/cpu.h"
#include "profile/profiler.h"

#include "mips_encoding.h"

using namespace board;

namespace {

constexpr uint32_t main_at = 0x80010000, f_at = 0x80010100, handler_at = 0x80000180;
constexpr uint32_t done = 0x80030000;
constexpr uint32_t user_prog = 0x00400000, user_pa = 0x40000;
constexpr unsigned a0 = 4, v0 = 2, k0 = 26, ra = 31;

constexpr uint32_t jal(uint32_t target) { return 3u << 26 | ((target >> 2) & 0x3ffffff); }

// main calls f, f loops three times and makes a system call, whose handler steps EPC over
// it and returns; f returns to main, which ends at `done`.
//   main: 4 instructions, main;f: 1 + 3 * 3 + 1 + 2 = 13, the handler: 4.
const std::vector<uint32_t> main_code = {jal(f_at), mips::nop, mips::j(done), mips::nop};
const std::vector<uint32_t> f_code = {
	mips::addiu(mips::t0, mips::zero, 3),
	mips::addiu(mips::t0, mips::t0, -1),
	mips::bne(mips::t0, mips::zero, -2),
	mips::nop,
	mips::syscall(),
	mips::jr(ra),
	mips::nop,
};
const std::vector<uint32_t> handler_code = {
	mips::mfc0(k0, cp0::epc), mips::addiu(k0, k0, 4), mips::mtc0(k0, cp0::epc), mips::eret,
};

profile::symbol_table
kernel_symbols()
{
	return profile::symbol_table({{main_at, main_at + 16, "main", {}},
				      {f_at, f_at + 28, "f", {}},
				      {handler_at, handler_at + 16, "handler", {}}});
}

struct rig {
	bus mem{1u << 20};
	board::clock clk;
	cpu core{mem, clk, cpu_4kec};

	rig()
	{
		core.cp0_write(cp0::status, 0, 0);
		core.breakpoint_add(done);
		poke(main_at, main_code);
		poke(f_at, f_code);
		poke(handler_at, handler_code);
	}

	void poke(uint32_t va, const std::vector<uint32_t> &w)
	{
		ASSERT_TRUE(mem.write_block(va & 0x1fffffff, w.data(), uint32_t(w.size() * 4)));
	}

	stop_reason go(uint32_t pc)
	{
		core.set_pc(pc);
		return core.run(clk.cycles + 10000);
	}
};

TEST(profiler, counts_each_function_and_stack_exactly_through_an_exception_and_back)
{
	rig r;
	profile::profiler prof(kernel_symbols());
	prof.attach(r.core);
	r.core.set_observer(&prof);
	ASSERT_EQ(r.go(main_at), stop_reason::breakpoint);
	EXPECT_EQ(r.core.pc(), done);
	EXPECT_EQ(prof.collapsed(), "main 4\n"
				    "main;f 13\n"
				    "main;f;[syscall];handler 4\n");
	EXPECT_EQ(prof.flat(), "13 f\n4 handler\n4 main\n");
	EXPECT_EQ(prof.total(), 21u);
	EXPECT_EQ(prof.total(), r.core.stats().instructions);
}

TEST(profiler, a_window_covers_only_its_stretch)
{
	const uint32_t bne_at = f_at + 8;
	struct window_case {
		const char *what;
		std::optional<uint32_t> from, until;
		const char *collapsed;
	} cases[] = {
		{"from a function to its return", f_at, std::nullopt,
		 "f 13\nf;[syscall];handler 4\n"},
		{"from a function to a place", f_at, handler_at, "f 11\n"},
		{"from an address inside a function to its return", bne_at, std::nullopt,
		 "f 11\nf;[syscall];handler 4\n"},
		{"from the start to a place", std::nullopt, f_at + 16, "main 2\nmain;f 10\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		rig r;
		profile::profiler prof(kernel_symbols());
		prof.set_window(c.from, c.until);
		prof.attach(r.core);
		r.core.set_observer(&prof);
		ASSERT_EQ(r.go(main_at), stop_reason::breakpoint);
		EXPECT_EQ(prof.collapsed(), c.collapsed);
	}
	auto symbols = kernel_symbols();
	EXPECT_EQ(profile::resolve_place(symbols, "f"), f_at);
	EXPECT_EQ(profile::resolve_place(symbols, "0x80010108"), bne_at);
	EXPECT_EQ(profile::resolve_place(symbols, "g"), std::nullopt);
}

TEST(profiler, off_the_processor_runs_the_same_instructions)
{
	rig plain, watched;
	profile::profiler prof(kernel_symbols());
	prof.attach(watched.core);
	watched.core.set_observer(&prof);
	ASSERT_EQ(plain.go(main_at), stop_reason::breakpoint);
	ASSERT_EQ(watched.go(main_at), stop_reason::breakpoint);
	EXPECT_EQ(plain.core.stats().instructions, watched.core.stats().instructions);
	EXPECT_EQ(plain.clk.cycles, watched.clk.cycles);
	for (unsigned i = 0; i < 32; i++)
		EXPECT_EQ(plain.core.gpr(i), watched.core.gpr(i)) << "register " << i;
	EXPECT_EQ(plain.core.pc(), watched.core.pc());
}

// A user program execs /bin/b: its system-call handler "loads" it by returning to its
// entry, from where the address space is named with b's symbols.
TEST(profiler, names_user_code_from_the_program_execve_started)
{
	rig r;
	// Entry 0 maps the user page onto user_pa (global, valid, dirty).
	auto lo = [](uint32_t pa) { return (pa >> 12) << 6 | 3u << 3 | 7u; };
	r.core.cp0_write(cp0::index, 0, 0);
	r.core.cp0_write(cp0::entrylo0, 0, lo(user_pa));
	r.core.cp0_write(cp0::entrylo1, 0, lo(user_pa + 0x1000));
	r.core.cp0_write(cp0::pagemask, 0, 0);
	r.core.cp0_write(cp0::entryhi, 0, user_prog);
	r.poke(main_at, {mips::tlbwi, mips::j(done), mips::nop});
	ASSERT_EQ(r.go(main_at), stop_reason::breakpoint);

	const uint32_t b_entry = user_prog + 0x20, path_at = user_prog + 0x100;
	r.poke(0x80000000 | user_pa, {
		mips::lui(a0, path_at >> 16), mips::ori(a0, a0, path_at & 0xffff),
		mips::addiu(v0, mips::zero, 4011), mips::syscall(),
	});
	r.poke(0x80000000 | (user_pa + 0x20), {mips::addiu(mips::t0, mips::t0, 1),
					       mips::addiu(mips::t0, mips::t0, 1)});
	const char path[8] = "/bin/b";
	ASSERT_TRUE(r.mem.write_block(user_pa + 0x100, path, sizeof path));
	r.poke(handler_at, {mips::lui(k0, b_entry >> 16), mips::ori(k0, k0, b_entry & 0xffff),
			    mips::mtc0(k0, cp0::epc), mips::eret});
	r.core.breakpoint_add(b_entry + 8);

	profile::profiler prof(kernel_symbols());
	prof.add_program("/bin/b", profile::symbol_table({{b_entry, b_entry + 16, "b_main", {}}},
							 b_entry));
	prof.add_program("/bin/other", profile::symbol_table({{user_prog, user_prog + 16, "x", {}}},
							     user_prog));
	prof.attach(r.core);
	r.core.set_observer(&prof);
	r.core.cp0_write(cp0::status, 0, 1u << 4);	// user mode
	ASSERT_EQ(r.go(user_prog), stop_reason::breakpoint);
	EXPECT_EQ(r.core.pc(), b_entry + 8);
	EXPECT_EQ(prof.collapsed(), "[user] 4\n"
				    "[user];[syscall];handler 4\n"
				    "b_main 2\n");
}

} // namespace
