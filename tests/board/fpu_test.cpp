// The 24kf profile's FPU, driven through the processor's public face with small kernel
// programs: identification, the usability check, IEEE results (rounding modes, flags, NaNs,
// conversions, compares) and the FP exception, condition-code branches, and the register
// file in both FR modes. The fidelity programs compare long random streams against the
// reference machine; these pin down the rules one case at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus.h"
#include "clock.h"
#include "cpu/cpu.h"
#include "test_engine.h"

using namespace board;

namespace {

constexpr uint32_t st_fr = 1u << 26, st_cu1 = 1u << 29;
constexpr uint32_t vec_general = 0x80000180, prog = 0x80010000, done = 0x80030000;
constexpr uint32_t data = 0x80050000;
constexpr unsigned c_adel = 4, c_ri = 10, c_cpu = 11, c_fpe = 15;

// FCSR fields.
constexpr uint32_t rn = 0, rz = 1, rp = 2, rm = 3, fs_bit = 1u << 24;
constexpr uint32_t x_i = 1, x_u = 2, x_o = 4, x_z = 8, x_v = 16;
constexpr uint32_t cause(uint32_t x) { return x << 12; }
constexpr uint32_t flags(uint32_t x) { return x << 2; }
constexpr uint32_t enables(uint32_t x) { return x << 7; }

// Encodings. General registers: t0-t7 are 8-15.
namespace enc {
constexpr unsigned fmt_s = 16, fmt_d = 17, fmt_w = 20, fmt_l = 21;
constexpr uint32_t cop1(unsigned fmt, unsigned ft, unsigned fs, unsigned fd, unsigned fn)
{
	return 0x44000000 | fmt << 21 | ft << 16 | fs << 11 | fd << 6 | fn;
}
constexpr uint32_t mfc1(unsigned rt, unsigned fs) { return 0x44000000 | rt << 16 | fs << 11; }
constexpr uint32_t mtc1(unsigned rt, unsigned fs) { return 0x44800000 | rt << 16 | fs << 11; }
constexpr uint32_t mfhc1(unsigned rt, unsigned fs) { return 0x44600000 | rt << 16 | fs << 11; }
constexpr uint32_t mthc1(unsigned rt, unsigned fs) { return 0x44e00000 | rt << 16 | fs << 11; }
constexpr uint32_t cfc1(unsigned rt, unsigned fs) { return 0x44400000 | rt << 16 | fs << 11; }
constexpr uint32_t ctc1(unsigned rt, unsigned fs) { return 0x44c00000 | rt << 16 | fs << 11; }
constexpr uint32_t bc1(unsigned cc, bool likely, bool t, int off)
{
	return 0x45000000 | cc << 18 | unsigned(likely) << 17 | unsigned(t) << 16 | (off & 0xffff);
}
constexpr uint32_t c_cond(unsigned fmt, unsigned cond, unsigned cc, unsigned fs, unsigned ft)
{
	return 0x44000030 | fmt << 21 | ft << 16 | fs << 11 | cc << 8 | cond;
}
constexpr uint32_t mem(unsigned op, unsigned ft, int off, unsigned base)
{
	return op << 26 | base << 21 | ft << 16 | (off & 0xffff);
}
constexpr uint32_t lwc1(unsigned ft, int off, unsigned b) { return mem(49, ft, off, b); }
constexpr uint32_t ldc1(unsigned ft, int off, unsigned b) { return mem(53, ft, off, b); }
constexpr uint32_t swc1(unsigned ft, int off, unsigned b) { return mem(57, ft, off, b); }
constexpr uint32_t sdc1(unsigned ft, int off, unsigned b) { return mem(61, ft, off, b); }
constexpr uint32_t lwxc1(unsigned fd, unsigned index, unsigned b)
{
	return 0x4c000000 | b << 21 | index << 16 | fd << 6;
}
constexpr uint32_t madd_s(unsigned fd, unsigned fr, unsigned fs, unsigned ft)
{
	return 0x4c000020 | fr << 21 | ft << 16 | fs << 11 | fd << 6;
}
constexpr uint32_t movci(unsigned rd, unsigned rs, unsigned cc, bool t)
{
	return rs << 21 | cc << 18 | unsigned(t) << 16 | rd << 11 | 1;
}
constexpr uint32_t lw(unsigned rt, int off, unsigned b) { return mem(35, rt, off, b); }
constexpr uint32_t addiu(unsigned rt, unsigned rs, int imm) { return mem(9, rt, imm, rs); }
constexpr uint32_t beq(unsigned rs, unsigned rt, int off) { return 4u << 26 | rs << 21 | rt << 16 | (off & 0xffff); }
constexpr uint32_t j(uint32_t target) { return 2u << 26 | ((target >> 2) & 0x3ffffff); }
constexpr uint32_t nop = 0;
// Arithmetic functions.
constexpr unsigned add = 0, sub = 1, mul = 2, div = 3, sqrt = 4, recip = 21, cvt_s = 32,
		   cvt_d = 33, cvt_w = 36, round_w = 12, trunc_w = 13, ceil_w = 14, floor_w = 15,
		   cvt_l = 37;
} // namespace enc

// A 24kf on 1 MB of RAM in kernel mode with CU1 set. The general vector and `done` are
// breakpoints. Programs pass values in through t0-t7 and out through t0-t7.
struct fpu_rig {
	bus memory{1u << 20};
	board::clock clk;
	cpu core;

	explicit fpu_rig(uint32_t status = st_cu1, const cpu_model &m = cpu_24kf)
		: core(memory, clk, m)
	{
		test::use_test_engine(core);
		core.cp0_write(cp0::status, 0, status);
		core.breakpoint_add(vec_general);
		core.breakpoint_add(done);
	}

	// Runs `w` at `prog`, then a jump to `done`; true when it got there.
	bool run(std::vector<uint32_t> w, std::vector<uint32_t> in = {})
	{
		for (unsigned i = 0; i < in.size(); i++)
			core.set_gpr(8 + i, in[i]);
		w.push_back(enc::j(done));
		w.push_back(enc::nop);
		EXPECT_TRUE(memory.write_block(prog & 0x1fffffff, w.data(), uint32_t(w.size() * 4)));
		core.set_pc(prog);
		for (int i = 0; i < 100 && core.run(clk.cycles + 1000) == stop_reason::limit; i++)
			;
		return core.pc() == done;
	}
	uint32_t t(unsigned i) const { return core.gpr(8 + i); }
	unsigned exc_code() const { return (core.cp0_read(cp0::cause) >> 2) & 31; }
};

uint32_t
bits(float f)
{
	uint32_t b;
	std::memcpy(&b, &f, 4);
	return b;
}

// One single-precision instruction $f6 = op($f2, $f4) with FCSR set first: the result (or
// the untouched sentinel), FCSR afterwards and the exception taken (0 for none).
struct outcome {
	uint32_t result, fcsr;
	unsigned exc;
};

outcome
single_op(uint32_t insn, uint32_t a, uint32_t b, uint32_t fcsr)
{
	using namespace enc;
	fpu_rig r;
	bool ok = r.run({mtc1(8, 2), mtc1(9, 4), mtc1(11, 6), ctc1(10, 31), insn, mfc1(8, 6),
			 cfc1(9, 31)},
			{a, b, fcsr, 0xdeadbeef});
	if (ok)
		return {r.t(0), r.t(1), 0};
	// Trapped: read what the trap left.
	unsigned code = r.exc_code();
	EXPECT_TRUE(r.run({mfc1(8, 6), cfc1(9, 31)}));
	return {r.t(0), r.t(1), code};
}

TEST(fpu, identifies_as_a_24kf_with_its_fpu)
{
	using namespace enc;
	fpu_rig r(0);
	EXPECT_EQ(r.core.cp0_read(cp0::prid), 0x00019300u);
	EXPECT_EQ(r.core.cp0_read(cp0::config, 1) & 1, 1u);	// Config1.FP
	r.core.cp0_write(cp0::status, 0, st_cu1 | st_fr);
	EXPECT_EQ(r.core.cp0_read(cp0::status) & (st_cu1 | st_fr), st_cu1 | st_fr);
	ASSERT_TRUE(r.run({cfc1(8, 0)}));
	EXPECT_EQ(r.t(0), 0x00739300u);	// F64, L, W, D, S; implementation 0x93

	fpu_rig plain(0, cpu_4kec);
	plain.core.cp0_write(cp0::status, 0, st_cu1 | st_fr);
	EXPECT_EQ(plain.core.cp0_read(cp0::status) & (st_cu1 | st_fr), 0u);
	EXPECT_EQ(plain.core.cp0_read(cp0::config, 1) & 1, 0u);
	EXPECT_FALSE(plain.run({cfc1(8, 0)}));
	EXPECT_EQ(plain.exc_code(), c_cpu);
}

// With CU1 clear every FPU instruction is coprocessor unusable with CE = 1, in a delay slot
// with BD set and EPC at the branch.
TEST(fpu, unusable_without_cu1)
{
	using namespace enc;
	const struct {
		const char *name;
		uint32_t insn;
	} cases[] = {
		{"lwc1", lwc1(2, 0, 0)}, {"swc1", swc1(2, 0, 0)}, {"ldc1", ldc1(2, 0, 0)},
		{"sdc1", sdc1(2, 0, 0)}, {"lwxc1", lwxc1(2, 0, 0)}, {"mfc1", mfc1(8, 2)},
		{"mtc1", mtc1(8, 2)}, {"cfc1", cfc1(8, 31)}, {"ctc1", ctc1(0, 31)},
		{"add.s", cop1(fmt_s, 4, 2, 6, add)}, {"c.eq.d", c_cond(fmt_d, 2, 0, 2, 4)},
		{"madd.s", madd_s(6, 2, 4, 8)}, {"movt", movci(8, 9, 0, true)},
		{"bc1t", bc1(0, false, true, 2)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fpu_rig r(0);
		EXPECT_FALSE(r.run({c.insn, nop}));
		EXPECT_EQ(r.core.pc(), vec_general);
		EXPECT_EQ(r.exc_code(), c_cpu);
		EXPECT_EQ(r.core.cp0_read(cp0::cause) >> 28 & 3, 1u);
		EXPECT_EQ(r.core.cp0_read(cp0::epc), prog);
		EXPECT_EQ(r.core.cp0_read(cp0::cause) >> 31, 0u);
	}
	fpu_rig r(0);
	EXPECT_FALSE(r.run({beq(0, 0, 2), cop1(fmt_s, 4, 2, 6, add), nop}));
	EXPECT_EQ(r.exc_code(), c_cpu);
	EXPECT_EQ(r.core.cp0_read(cp0::cause) >> 31, 1u);	// BD
	EXPECT_EQ(r.core.cp0_read(cp0::epc), prog);
}

// IEEE results: the rounding modes, the cause and sticky flag bits, NaNs in the legacy
// encoding (quiet: top fraction bit clear; default 0x7fbfffff), conversions and flushing.
TEST(fpu, single_results_and_flags)
{
	using namespace enc;
	const uint32_t one = 0x3f800000, three = 0x40400000, qnan = 0x7f800001,
		       snan = 0x7fc00000, dnan = 0x7fbfffff, max = 0x7f7fffff, inf = 0x7f800000,
		       min_normal = 0x00800000;
	const uint32_t add_s = cop1(fmt_s, 4, 2, 6, add), div_s = cop1(fmt_s, 4, 2, 6, div),
		       mul_s = cop1(fmt_s, 4, 2, 6, mul);
	const struct {
		const char *name;
		uint32_t insn, a, b, fcsr, result, flags_raised;
	} cases[] = {
		// 1/3 rounds down to nearest; 1 + 1.5 * 2^-24 lies between two singles.
		{"div RN", div_s, one, three, rn, 0x3eaaaaab, x_i},
		{"div RZ", div_s, one, three, rz, 0x3eaaaaaa, x_i},
		{"div RP", div_s, one, three, rp, 0x3eaaaaab, x_i},
		{"div RM", div_s, one, three, rm, 0x3eaaaaaa, x_i},
		{"add RN", add_s, one, 0x33c00000, rn, 0x3f800001, x_i},
		{"add RZ", add_s, one, 0x33c00000, rz, 0x3f800000, x_i},
		{"add RP neg", add_s, 0xbf800000, 0xb3c00000, rp, 0xbf800000, x_i},
		{"add RM neg", add_s, 0xbf800000, 0xb3c00000, rm, 0xbf800001, x_i},
		{"exact", add_s, one, one, rn, 0x40000000, 0},
		{"overflow RN", mul_s, max, 0x40000000, rn, inf, x_o | x_i},
		{"overflow RZ", mul_s, max, 0x40000000, rz, max, x_o | x_i},
		{"underflow", mul_s, min_normal, min_normal, rn, 0, x_u | x_i},
		{"exact denormal", mul_s, min_normal, 0x3f000000, rn, 0x00400000, 0},
		{"divide by zero", div_s, one, 0, rn, inf, x_z},
		{"0/0", div_s, 0, 0, rn, dnan, x_v},
		{"inf-inf", cop1(fmt_s, 4, 2, 6, sub), inf, inf, rn, dnan, x_v},
		{"sqrt -1", cop1(fmt_s, 0, 2, 6, sqrt), 0xbf800000, 0, rn, dnan, x_v},
		{"sqrt -0", cop1(fmt_s, 0, 2, 6, sqrt), 0x80000000, 0, rn, 0x80000000, 0},
		{"recip 0", cop1(fmt_s, 0, 2, 6, recip), 0, 0, rn, inf, x_z},
		// NaNs: any NaN result is the default NaN; a signalling operand is Invalid.
		{"quiet NaN", add_s, qnan, one, rn, dnan, 0},
		{"quiet NaN second", add_s, one, 0xffa00000, rn, dnan, 0},
		{"signalling NaN", add_s, one, snan, rn, dnan, x_v},
		{"abs of NaN is a bit copy", cop1(fmt_s, 0, 2, 6, 5), 0xffc00000, 0, rn, snan, 0},
		{"neg", cop1(fmt_s, 0, 2, 6, 7), one, 0, rn, 0xbf800000, 0},
		// Conversions to integers: the mode's rounding; NaN and overflow give 2^31 - 1.
		{"cvt.w 2.5 RN", cop1(fmt_s, 0, 2, 6, cvt_w), 0x40200000, 0, rn, 2, x_i},
		{"cvt.w 2.5 RP", cop1(fmt_s, 0, 2, 6, cvt_w), 0x40200000, 0, rp, 3, x_i},
		{"round.w -2.5", cop1(fmt_s, 0, 2, 6, round_w), 0xc0200000, 0, rz, uint32_t(-2), x_i},
		{"trunc.w -2.7", cop1(fmt_s, 0, 2, 6, trunc_w), bits(-2.7f), 0, rn, uint32_t(-2), x_i},
		{"ceil.w -2.7", cop1(fmt_s, 0, 2, 6, ceil_w), bits(-2.7f), 0, rn, uint32_t(-2), x_i},
		{"floor.w -2.2", cop1(fmt_s, 0, 2, 6, floor_w), bits(-2.2f), 0, rn, uint32_t(-3), x_i},
		{"cvt.w -2^31", cop1(fmt_s, 0, 2, 6, cvt_w), 0xcf000000, 0, rn, 0x80000000, 0},
		{"cvt.w 2^31", cop1(fmt_s, 0, 2, 6, cvt_w), 0x4f000000, 0, rn, 0x7fffffff, x_v},
		{"cvt.w NaN", cop1(fmt_s, 0, 2, 6, cvt_w), qnan, 0, rn, 0x7fffffff, x_v},
		{"cvt.s.w", cop1(fmt_w, 0, 2, 6, cvt_s), 0x01000001, 0, rn, 0x4b800000, x_i},
		// FS: a tiny result becomes zero and raises nothing; operands are not flushed.
		{"FS tiny result", mul_s, min_normal, 0x3f000000, fs_bit, 0, 0},
		{"FS rounded up to normal", mul_s, min_normal, 0x3f7fffff, fs_bit | rp, 0, 0},
		{"FS denormal operand", div_s, one, 1, fs_bit, inf, x_o | x_i},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		outcome o = single_op(c.insn, c.a, c.b, c.fcsr);
		EXPECT_EQ(o.exc, 0u);
		EXPECT_EQ(o.result, c.result) << std::hex << o.result;
		EXPECT_EQ(o.fcsr, c.fcsr | cause(c.flags_raised) | flags(c.flags_raised))
			<< std::hex << o.fcsr;
	}
}

// The sixteen conditions against the four relations; the signalling half (8-15) also
// raises Invalid on a quiet NaN, every condition on a signalling one.
TEST(fpu, compare_conditions)
{
	using namespace enc;
	const char *names[16] = {"f", "un", "eq", "ueq", "olt", "ult", "ole", "ule",
				 "sf", "ngle", "seq", "ngl", "lt", "nge", "le", "ngt"};
	// Truth for (less, equal, greater, unordered), as the architecture tabulates it.
	const char *truth[16] = {"0000", "0001", "0100", "0101", "1000", "1001", "1100", "1101",
				 "0000", "0001", "0100", "0101", "1000", "1001", "1100", "1101"};
	const uint32_t one = 0x3f800000, two = 0x40000000, qnan = 0x7f800001, snan = 0x7fc00000;
	const uint32_t pairs[4][2] = {{one, two}, {two, two}, {two, one}, {one, qnan}};
	for (unsigned cond = 0; cond < 16; cond++) {
		for (unsigned rel = 0; rel < 4; rel++) {
			SCOPED_TRACE(std::string(names[cond]) + " relation " + std::to_string(rel));
			// FCC3 starts set, so a false result shows as a cleared bit.
			outcome o = single_op(c_cond(fmt_s, cond, 3, 2, 4), pairs[rel][0],
					      pairs[rel][1], 1u << 27);
			bool expect = truth[cond][rel] == '1';
			EXPECT_EQ(o.fcsr >> 27 & 1, unsigned(expect));
			bool invalid = rel == 3 && cond >= 8;
			EXPECT_EQ(o.fcsr & cause(x_v), invalid ? cause(x_v) : 0u);
		}
		SCOPED_TRACE(names[cond]);
		outcome o = single_op(c_cond(fmt_s, cond, 3, 2, 4), snan, one, 0);
		EXPECT_EQ(o.fcsr & cause(x_v), cause(x_v));
	}
}

// An enabled cause traps: ExcCode 15, EPC at the instruction (or the branch, with BD, in a
// delay slot), the destination and the sticky flags unchanged, the cause bits set.
TEST(fpu, enabled_exceptions_trap)
{
	using namespace enc;
	const struct {
		const char *name;
		uint32_t insn, a, b, enable, raised;
	} cases[] = {
		{"Z", cop1(fmt_s, 4, 2, 6, div), 0x3f800000, 0, x_z, x_z},
		{"V on compare", c_cond(fmt_s, 8, 0, 2, 4), 0x7f800001, 0, x_v, x_v},
		{"O", cop1(fmt_s, 4, 2, 6, mul), 0x7f7fffff, 0x7f7fffff, x_o, x_o | x_i},
		{"I only", cop1(fmt_s, 4, 2, 6, div), 0x3f800000, 0x40400000, x_i, x_i},
		{"U", cop1(fmt_s, 4, 2, 6, mul), 0x00800000, 0x00800000, x_u, x_u | x_i},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		outcome o = single_op(c.insn, c.a, c.b, enables(c.enable) | 1u << 23);
		EXPECT_EQ(o.exc, c_fpe);
		EXPECT_EQ(o.result, 0xdeadbeefu);
		EXPECT_EQ(o.fcsr, enables(c.enable) | 1u << 23 | cause(c.raised)) << std::hex << o.fcsr;
	}

	fpu_rig r;
	EXPECT_FALSE(r.run({ctc1(8, 31), mtc1(0, 4), beq(0, 0, 2), cop1(fmt_s, 4, 4, 6, div), nop},
			   {enables(x_v)}));
	EXPECT_EQ(r.exc_code(), c_fpe);
	EXPECT_EQ(r.core.cp0_read(cp0::epc), prog + 8);
	EXPECT_EQ(r.core.cp0_read(cp0::cause) >> 31, 1u);

	// A ctc1 that leaves an enabled cause set traps after the write; E needs no enable.
	for (uint32_t v : {enables(x_z) | cause(x_z), cause(32)}) {
		fpu_rig w;
		EXPECT_FALSE(w.run({ctc1(8, 31)}, {v}));
		EXPECT_EQ(w.exc_code(), c_fpe);
		EXPECT_EQ(w.core.cp0_read(cp0::epc), prog);
		EXPECT_TRUE(w.run({cfc1(8, 31)}));
		EXPECT_EQ(w.t(0), v);
	}
}

// bc1t/bc1f on any of the eight condition codes; the likely forms nullify their delay slot
// when they do not branch.
TEST(fpu, branches_on_condition_codes)
{
	using namespace enc;
	for (unsigned cc = 0; cc < 8; cc++) {
		for (bool likely : {false, true}) {
			for (bool set : {false, true}) {
				SCOPED_TRACE(testing::Message() << "cc " << cc << " likely " << likely
								<< " set " << set);
				uint32_t fccr = set ? 1u << cc : 0;
				fpu_rig r;
				// t1 counts the delay slot; t2 the fall-through path.
				ASSERT_TRUE(r.run({ctc1(8, 25), bc1(cc, likely, true, 3),
						   addiu(9, 9, 1), addiu(10, 10, 1), nop},
						  {fccr, 0, 0}));
				EXPECT_EQ(r.t(2), set ? 0u : 1u);	// taken skips the add
				EXPECT_EQ(r.t(1), (set || !likely) ? 1u : 0u);
			}
		}
	}
	fpu_rig r;
	ASSERT_TRUE(r.run({ctc1(8, 25), movci(10, 9, 5, true), movci(11, 9, 4, true)},
			  {1u << 5, 77, 1, 2}));
	EXPECT_EQ(r.t(2), 77u);
	EXPECT_EQ(r.t(3), 2u);
}

// The register file: with FR clear a double is an even/odd pair and odd doubles and the L
// format are reserved; with FR set every register holds 64 bits.
TEST(fpu, register_modes)
{
	using namespace enc;
	{
		fpu_rig r;
		ASSERT_TRUE(r.memory.write_block(data & 0x1fffffff,
						 std::vector<uint32_t>{0x11111111, 0x22222222}.data(), 8));
		ASSERT_TRUE(r.run({ldc1(2, 0, 8), mfc1(9, 2), mfc1(10, 3), mfhc1(11, 2)}, {data}));
		EXPECT_EQ(r.t(1), 0x11111111u);
		EXPECT_EQ(r.t(2), 0x22222222u);
		EXPECT_EQ(r.t(3), 0x22222222u);
		for (uint32_t insn : {cop1(fmt_d, 2, 1, 4, add), cop1(fmt_d, 0, 2, 4, cvt_l),
				      cop1(fmt_l, 0, 2, 4, cvt_d)}) {
			EXPECT_FALSE(r.run({insn}));
			EXPECT_EQ(r.exc_code(), c_ri);
		}
		EXPECT_FALSE(r.run({ldc1(2, 4, 8)}, {data}));
		EXPECT_EQ(r.exc_code(), c_adel);
		EXPECT_EQ(r.core.cp0_read(cp0::badvaddr), data + 4);
	}
	fpu_rig r(st_cu1 | st_fr);
	ASSERT_TRUE(r.run({mtc1(8, 3), mthc1(9, 3), mtc1(0, 4), sdc1(3, 0, 10), lw(11, 0, 10),
			   lw(12, 4, 10), mfc1(13, 4)},
			  {0x00000000, 0x40590000, data}));	// 100.0 in $f3
	EXPECT_EQ(r.t(3), 0u);
	EXPECT_EQ(r.t(4), 0x40590000u);
	ASSERT_TRUE(r.run({cop1(fmt_d, 0, 3, 5, cvt_l), mfc1(8, 5), mfhc1(9, 5),
			   cop1(fmt_d, 3, 3, 7, add), mfhc1(10, 7)}));
	EXPECT_EQ(r.t(0), 100u);
	EXPECT_EQ(r.t(1), 0u);
	EXPECT_EQ(r.t(2), 0x40690000u);	// 200.0
}

} // namespace
