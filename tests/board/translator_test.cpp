// The translator against the interpreter where their work meets. Each program runs on both
// engines, in runs cut into pieces of every small size, so that a run's budget ends at every
// instruction of it: in a block, between a branch and its delay slot, at a jump to another
// page whose fetch faults, at the end of a page, after di and mtc0, with an interrupt
// pending. Both engines must take every exception at the same cycle with the same registers
// and end in the same state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bus.h"
#include "clock.h"
#include "cpu/cpu.h"

#include "mips_encoding.h"

using namespace board;

namespace {

constexpr uint32_t handler_at = 0x80000180, prog = 0x80010000, done = 0x80030000;

// A processor on 1 MB of RAM in kernel mode, translating everything at first sight or
// interpreting, with its exception log kept in a string.
struct engine_rig {
	bus mem{1u << 20};
	board::clock clk;
	cpu core;
	char *log_text = nullptr;
	size_t log_size = 0;
	FILE *log;

	explicit engine_rig(cpu_engine e) : core(mem, clk, cpu_4kec)
	{
		core.set_engine(e);
		core.set_translate_after(1);
		log = open_memstream(&log_text, &log_size);
		core.set_exception_log(log);
		core.cp0_write(cp0::status, 0, 0);
		core.breakpoint_add(done);
	}
	~engine_rig()
	{
		std::fclose(log);
		std::free(log_text);
	}

	void poke(uint32_t va, const std::vector<uint32_t> &w)
	{
		ASSERT_TRUE(mem.write_block(va & 0x1fffffff, w.data(), uint32_t(w.size() * 4)));
	}

	// Runs from pc to `done` or the budget, in runs of at most `piece` cycles; events run
	// between the runs, as the board runs them.
	void run(uint32_t pc, uint64_t piece, uint64_t budget)
	{
		core.set_pc(pc);
		const uint64_t end = clk.cycles + budget;
		while (clk.cycles < end) {
			clk.stop_at = UINT64_MAX;
			uint64_t until = std::min({end, clk.next_deadline(), clk.cycles + piece});
			stop_reason why = core.run(until);
			clk.run_due();
			if (why == stop_reason::breakpoint)
				return;
			if (why == stop_reason::wait && core.waiting())
				clk.cycles = std::max(clk.cycles, clk.next_deadline());
		}
	}

	// Everything the program can leave behind.
	std::string state()
	{
		std::fflush(log);
		std::string s = std::string(log_text, log_size);
		char line[64];
		for (unsigned i = 1; i < 32; i++) {
			std::snprintf(line, sizeof line, "r%u=%08x ", i, core.gpr(i));
			s += line;
		}
		std::snprintf(line, sizeof line, "hi=%08x lo=%08x pc=%08x cycles=%llu insns=%llu",
			      core.hi(), core.lo(), core.pc(), (unsigned long long)clk.cycles,
			      (unsigned long long)core.stats().instructions);
		return s + line;
	}
};

// Both engines, every piece size from 1 to max_piece and whole: the same log and state.
void
expect_engines_agree(const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> &code,
		     uint32_t entry, uint64_t budget, unsigned max_piece = 24)
{
	std::vector<uint64_t> pieces;
	for (uint64_t p = 1; p <= max_piece; p++)
		pieces.push_back(p);
	pieces.push_back(budget);
	for (uint64_t piece : pieces) {
		std::string result[2];
		for (int i = 0; i < 2; i++) {
			engine_rig r(i ? cpu_engine::translator : cpu_engine::interpreter);
			for (const auto &[at, words] : code)
				r.poke(at, words);
			r.run(entry, piece, budget);
			EXPECT_EQ(r.core.pc(), done) << "piece " << piece << (i ? " translated" : "");
			result[i] = r.state();
		}
		ASSERT_EQ(result[0], result[1]) << "runs of " << piece << " cycles";
	}
}

// The general exception handler: a timer interrupt counts in s0 and sets the next one a
// little later each time, so that interrupts fall on every instruction of the program; a
// fault of a fetch (a jump to a misaligned address, or past RAM) goes on at ra, counted in
// s1.
std::vector<uint32_t>
handler()
{
	using namespace mips;
	return {
		mfc0(k0, cp0::cause),
		andi(k0, k0, 0x7c),		// ExcCode
		bne(k0, zero, 7),
		nop,
		mfc0(k1, cp0::count),		// an interrupt: the timer again soon
		addu(k1, k1, s0),
		addiu(k1, k1, 5),
		mtc0(k1, cp0::compare),
		addiu(s0, s0, 1),
		eret,
		mtc0(ra, cp0::epc),		// a fault: back after the jump
		addiu(s1, s1, 1),
		eret,
	};
}

// A loop with the timer interrupting it, calling code that runs over the end of its page and
// off the end of RAM, jumping to a misaligned address, loading in delay slots, switching interrupts off in a
// delay slot and on again, and a branch-likely that is taken once.
TEST(translator, runs_cut_anywhere_end_as_the_interpreter_ends_them)
{
	using namespace mips;
	constexpr uint32_t far = prog + 0xff8, last = 0x800ffff8, data = 0x80040000;
	std::vector<uint32_t> main_code = {
		lui(t5, data >> 16),
		mfc0(t0, cp0::count),
		addiu(t0, t0, 19),
		mtc0(t0, cp0::compare),
		ori(t0, zero, 0x8001),		// IE with IM7: the timer
		mtc0(t0, cp0::status),
		addiu(t1, zero, 0),
		addiu(t2, zero, 100),
		// loop:
		addiu(t1, t1, 1),
		jal(far),
		nop,
		jal(last),			// falls off RAM: a bus error on the fetch
		nop,
		lui(t9, prog >> 16),
		ori(t9, t9, 2),
		jalr(t9),			// a fetch fault, the handler goes on after it
		lw(t3, 0, t5),
		beq(zero, zero, 1),
		di(t7),				// interrupts off in a delay slot
		ei(t8),
		sw(t1, 4, t5),
		beql(t1, t2, 2),		// taken once, at the end
		addiu(t6, t6, 100),
		bne(t1, t2, -16),		// to loop
		lw(t4, 4, t5),
		j(done),
		nop,
	};
	// At the end of a page, falling into the next one, and back; at the end of RAM.
	std::vector<uint32_t> far_code = {addiu(t6, t6, 1), addiu(t6, t6, 2), jr(ra), nop};
	std::vector<uint32_t> last_code = {addiu(t6, t6, 3), addiu(t6, t6, 4)};
	expect_engines_agree({{handler_at, handler()}, {prog, main_code}, {far, far_code},
			      {last, last_code}}, prog, 100000);
}

// A word loaded and stored back: in RAM, through kseg1 (which the load's fast path does not
// take, nor then may the store's), and in the loop's own code, whose next pass must run the
// rewritten instruction. Branches on bits that an andi picks, taken and not, with the delay
// slot overwriting the andi's result.
TEST(translator, words_stored_where_they_were_loaded_and_bits_tested)
{
	using namespace mips;
	constexpr uint32_t data = 0x80040000, patch = 20;
	std::vector<uint32_t> main_code = {
		lui(t5, data >> 16),
		lui(t6, (data | 0x20000000) >> 16),
		lui(t9, prog >> 16),
		ori(t9, t9, patch * 4),
		mfc0(t0, cp0::count),
		addiu(t0, t0, 23),
		mtc0(t0, cp0::compare),
		ori(t0, zero, 0x8001),		// the timer interrupts the loop
		mtc0(t0, cp0::status),
		addiu(t1, zero, 0),
		addiu(t2, zero, 40),
		// loop (11):
		lw(t0, 0, t5), addiu(t0, t0, 3), sw(t0, 0, t5),
		lw(t3, 8, t6), xor_(t3, t3, t1), sw(t3, 8, t6),
		lw(t4, 0, t9), addiu(t4, t4, 1), sw(t4, 0, t9),	// the next word's immediate
		addiu(s2, s2, 0),				// at patch
		andi(t7, t1, 2),
		beq(t7, zero, 2),
		srl(t7, t1, 1),
		addiu(s3, s3, 1),				// when bit 1 is set
		andi(t8, t1, 5),
		bne(t8, zero, 2),
		sll(t8, t1, 2),
		addiu(s3, s3, 16),				// when bits 0 and 2 are clear
		addiu(t1, t1, 1),
		bne(t1, t2, -20),				// to loop
		nop,
		j(done),
		nop,
	};
	expect_engines_agree({{handler_at, handler()}, {prog, main_code}}, prog, 20000);

	engine_rig r(cpu_engine::translator);
	r.poke(handler_at, handler());
	r.poke(prog, main_code);
	r.run(prog, 20000, 20000);
	EXPECT_EQ(r.core.gpr(s2), 40u * 41 / 2);
	EXPECT_EQ(r.core.gpr(s3), 20u + 16 * 10);
	uint32_t word = 0;
	ASSERT_TRUE(r.mem.read_block(data & 0x1fffffff, &word, 4));
	EXPECT_EQ(word, 3u * 40);
}

// A shift right masked to the bits it filled, a mask one bit wider, a shift in a delay slot
// whose branch skips the mask after it, and sums of two registers into a third, wrapping.
TEST(translator, shifts_masked_and_sums_into_other_registers)
{
	using namespace mips;
	std::vector<uint32_t> main_code = {
		lui(t5, 0x8765),
		ori(t5, t5, 0x4321),
		addiu(t1, zero, 0),
		addiu(t2, zero, 30),
		// loop (4):
		sll(t6, t5, 7),
		xor_(t5, t5, t6),
		srl(t0, t5, 20),
		andi(t0, t0, 0xffc),		// within the 12 bits the shift kept
		srl(t3, t5, 20),
		andi(t3, t3, 0x1ffc),		// one bit past them
		addu(t6, t0, t5),
		addu(t7, t7, t6),
		addu(t7, t7, t3),
		beq(zero, zero, 2),
		srl(t4, t5, 28),
		andi(t4, t4, 3),		// skipped
		addu(t6, t4, t3),
		addiu(t1, t1, 1),
		bne(t1, t2, -15),		// to loop
		addu(t7, t7, t6),
		j(done),
		nop,
	};
	expect_engines_agree({{prog, main_code}}, prog, 2000);
}

// kseg0 and kseg1 reach the same physical page at two addresses: each runs its own code,
// which links and jumps by the address it runs at.
TEST(translator, a_page_at_two_addresses_runs_as_either)
{
	using namespace mips;
	constexpr uint32_t twin = 0x80020000;
	std::vector<uint32_t> twin_code = {
		jal(twin + 0x10),		// ra = the address this copy runs at + 8
		nop,
		nop,
		nop,
		addu(t0, t0, ra),		// at twin + 0x10
		jr(t9),
		nop,
	};
	std::vector<uint32_t> main_code = {
		lui(t9, prog >> 16), ori(t9, t9, 6 * 4),	// return after the first call
		j(twin), nop,
		nop, nop,
		lui(t9, prog >> 16), ori(t9, t9, 12 * 4),	// after the second
		lui(t8, (twin | 0x20000000) >> 16), jr(t8),	// the same page through kseg1
		nop, nop,
		lui(t9, prog >> 16), ori(t9, t9, 18 * 4),
		j(twin), nop,
		nop, nop,
		j(done), nop,
	};
	expect_engines_agree({{prog, main_code}, {twin, twin_code}}, prog, 2000, 4);

	engine_rig r(cpu_engine::translator);
	r.poke(prog, main_code);
	r.poke(twin, twin_code);
	r.run(prog, 2000, 2000);
	EXPECT_EQ(r.core.gpr(t0), 2 * (twin + 8) + (twin | 0x20000000) + 8);
}

} // namespace
