// Branch emulation on constructed frames: every branch kind, taken and not taken, with its
// new EPC, its link register and its result.
#include <asm/branch.h>
#include <asm/exception_frame.h>
#include <kernel/ktest.h>

namespace kernel {

namespace {

// Encodes branch instructions by hand and checks what the emulator makes of each on a zeroed
// frame. The table test passes the instruction word straight to __compute_return_epc_for_insn, so
// pc is only a number there and nothing is fetched from it. The table compares ra alone, so a
// second test covers a link into another register. The last test goes through branch_return_epc to
// cover the fetch and its errors.
constexpr u32 pc = 0x80200000;
constexpr unsigned t0 = 8, t1 = 9, t9 = 25, ra = 31;

// The mask keeps a negative offset out of the rt and opcode fields: -2 is encoded as 0xfffe, which
// the emulator extends and scales to -8 bytes.
constexpr u32 itype(u32 op, u32 rs, u32 rt, s32 words) { return op << 26 | rs << 21 | rt << 16 | (u32(words) & 0xffff); }
constexpr u32 regimm(u32 rt, u32 rs, s32 words) { return itype(1, rs, rt, words); }
// Bits 28-31 of the target are dropped and come back from pc + 4, so 0x0034567c encoded here lands
// at 0x8034567c.
constexpr u32 jtype(u32 op, u32 target) { return op << 26 | ((target >> 2) & 0x03ffffff); }
constexpr u32 special(u32 func, u32 rs, u32 rd) { return rs << 21 | rd << 11 | func; }

constexpr u32 taken = pc + 4 + 0x40;	// offset 16 words
constexpr u32 fallthrough = pc + 8;
// Differs from pc + 8, so a link written by mistake or left out shows up.
constexpr u32 untouched = 0xdeadbeef;	// ra before the call

struct branch_case {
	const char *name;
	u32 insn;
	s32 rs_value, rt_value;
	u32 want_epc, want_ra;
	// 1 only for a likely branch that is taken; a likely branch not taken gives 0.
	int want_result;
};

const branch_case cases[] = {
	{"beq taken", itype(4, t0, t1, 16), 5, 5, taken, untouched, 0},
	{"beq not taken", itype(4, t0, t1, 16), 5, 6, fallthrough, untouched, 0},
	{"bne taken", itype(5, t0, t1, 16), 5, 6, taken, untouched, 0},
	{"bne not taken", itype(5, t0, t1, 16), 5, 5, fallthrough, untouched, 0},
	{"blez taken", itype(6, t0, 0, 16), 0, 0, taken, untouched, 0},
	{"blez not taken", itype(6, t0, 0, 16), 1, 0, fallthrough, untouched, 0},
	{"bgtz taken", itype(7, t0, 0, 16), 1, 0, taken, untouched, 0},
	{"bgtz not taken", itype(7, t0, 0, 16), 0, 0, fallthrough, untouched, 0},
	{"bltz taken", regimm(0, t0, 16), -5, 0, taken, untouched, 0},
	{"bltz not taken", regimm(0, t0, 16), 0, 0, fallthrough, untouched, 0},
	{"bgez taken", regimm(1, t0, 16), 0, 0, taken, untouched, 0},
	{"bgez not taken", regimm(1, t0, 16), -1, 0, fallthrough, untouched, 0},
	{"bltzal taken", regimm(16, t0, 16), -1, 0, taken, pc + 8, 0},
	{"bltzal not taken links", regimm(16, t0, 16), 1, 0, fallthrough, pc + 8, 0},
	{"bgezal taken", regimm(17, t0, 16), 0, 0, taken, pc + 8, 0},
	{"bgezal not taken links", regimm(17, t0, 16), -1, 0, fallthrough, pc + 8, 0},
	{"backward beq", itype(4, t0, t1, -2), 1, 1, pc + 4 - 8, untouched, 0},
	{"beql taken", itype(20, t0, t1, 16), 3, 3, taken, untouched, 1},
	{"beql not taken", itype(20, t0, t1, 16), 3, 4, fallthrough, untouched, 0},
	{"bgezall taken", regimm(19, t0, 16), 7, 0, taken, pc + 8, 1},
	{"j", jtype(2, 0x0034567c), 0, 0, 0x8034567c, untouched, 0},
	{"jal", jtype(3, 0x00000100), 0, 0, 0x80000100, pc + 8, 0},
	{"jr", special(8, t9, 0), s32(0x80123450), 0, 0x80123450, untouched, 0},
	{"jalr ra, t9", special(9, t9, ra), s32(0x80123450), 0, 0x80123450, pc + 8, 0},
	{"jalr t1, t9", special(9, t9, t1), s32(0x80123450), 0, 0x80123450, untouched, 0},
	// Without an FPU the condition codes read as clear: bc1f is taken, bc1t is not.
	{"bc1f", itype(17, 8, 0, 16), 0, 0, taken, untouched, 0},
	{"bc1t", itype(17, 8, 1, 16), 0, 0, fallthrough, untouched, 0},
	{"not a branch", special(0x21, t0, t1), 0, 0, pc, untouched, 0},
};

} // namespace

KTEST(mips_branch, every_branch_kind_taken_and_not_taken)
{
	for (const branch_case &c : cases) {
		exception_frame frame = {};
		frame.epc = pc;
		const u32 rs = (c.insn >> 21) & 31;
		frame.regs[rs] = u32(c.rs_value);
		// In the REGIMM rows this field is the branch code, not a register: bgezal has 17 there. A
		// zero rt_value therefore writes nothing, and the zeroed frame still reads as 0 where rt
		// is a real operand.
		if (c.rt_value)
			frame.regs[(c.insn >> 16) & 31] = u32(c.rt_value);
		frame.regs[ra] = untouched;
		const int result = __compute_return_epc_for_insn(&frame, c.insn);
		if (frame.epc != c.want_epc || frame.regs[ra] != c.want_ra || result != c.want_result)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: epc %08x ra %08x result %d, want %08x %08x %d", c.name,
				   frame.epc, frame.regs[ra], result, c.want_epc, c.want_ra,
				   c.want_result);
	}
}

KTEST(mips_branch, jalr_links_its_own_register)
{
	exception_frame frame = {};
	frame.epc = pc;
	frame.regs[t9] = 0x80400000;
	KTEST_EXPECT_EQ(__compute_return_epc_for_insn(&frame, special(9, t9, t1)), 0);
	KTEST_EXPECT_EQ(frame.regs[t1], pc + 8);
}

// The branch is read from memory at EPC; an unaligned EPC or an unreadable one is an error.
KTEST(mips_branch, branch_is_read_at_epc)
{
	static u32 code[2] = {itype(5, t0, 0, 3), 0};	// bne t0, $0, +3 words
	exception_frame frame = {};
	frame.epc = u32(uintptr_t(code));
	frame.regs[t0] = 1;
	KTEST_EXPECT_EQ(branch_return_epc(&frame), 0);
	KTEST_EXPECT_EQ(frame.epc, u32(uintptr_t(code)) + 4 + 12);

	// The call above moved EPC to the branch target, so it is set afresh. Offset 2 fails the
	// alignment test before any read; -14 is -EFAULT.
	frame.epc = u32(uintptr_t(code)) + 2;
	KTEST_EXPECT_EQ(branch_return_epc(&frame), -14);
	// This address is aligned, so the error comes from the faulting load instead.
	frame.epc = 0xfff00000;	// an unmapped kernel address
	KTEST_EXPECT_EQ(branch_return_epc(&frame), -14);
}

} // namespace kernel
