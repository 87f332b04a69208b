// The micro-assembler against instruction words the architecture defines: every row of its
// table, the field-range checks with the masked values they still encode, and branches
// resolved through labels, also after the code was copied elsewhere.
#include <asm/mm/uasm.h>
#include <kernel/ktest.h>
#include <lib/string.h>

namespace kernel {

namespace {

namespace in = uasm_insn;

// Records the reports the cases below provoke on purpose.
struct warn_recorder {
	unsigned count;
	const char *file;
	const char *message;
};
warn_recorder recorded;

void
record_warning(const char *file, int, const char *message)
{
	recorded.count++;
	recorded.file = file;
	recorded.message = message;
}

// Runs body with the recorder in place of the warning report.
template <typename Body>
void
with_recorder(Body body)
{
	auto saved = uasm_warn_hook;
	recorded = {};
	uasm_warn_hook = record_warning;
	body();
	uasm_warn_hook = saved;
}

struct encoding_case {
	unsigned insn;
	s32 operands[4];	// in field order RS, RT, RD, RE, immediates
	unsigned count;
	u32 word;
};

// Words as an assembler writes them; operands are the raw field values.
const encoding_case encodings[] = {
	{in::addiu, {6, 5, -32768}, 3, 0x24c58000},
	{in::addu, {8, 9, 7}, 3, 0x01093821},
	{in::and_, {11, 12, 10}, 3, 0x016c5024},
	{in::andi, {14, 13, 0xffff}, 3, 0x31cdffff},
	{in::bbit0, {4, 3, 16}, 3, 0xc8830004},
	{in::bbit1, {5, 7, -8}, 3, 0xe8a7fffe},
	{in::beq, {4, 5, 16}, 3, 0x10850004},
	{in::beql, {4, 5, -16}, 3, 0x5085fffc},
	{in::bgez, {6, 32}, 2, 0x04c10008},
	{in::bgezl, {6, -4}, 2, 0x04c3ffff},
	{in::bltz, {7, 8}, 2, 0x04e00002},
	{in::bltzl, {7, 12}, 2, 0x04e20003},
	{in::bne, {8, 9, -32}, 3, 0x1509fff8},
	{in::cache, {4, 0x15, 64}, 3, 0xbc950040},
	{in::daddiu, {6, 5, 100}, 3, 0x64c50064},
	{in::daddu, {8, 9, 7}, 3, 0x0109382d},
	{in::dins, {11, 10, 11, 4}, 4, 0x7d6a5907},
	{in::dinsm, {11, 10, 11, 4}, 4, 0x7d6a5905},
	{in::divu, {12, 13}, 2, 0x018d001b},
	{in::dmfc0, {14, 12, 1}, 3, 0x402e6001},
	{in::dmtc0, {15, 12, 2}, 3, 0x40af6002},
	{in::drotr, {17, 16, 5}, 3, 0x0031817a},
	{in::drotr32, {17, 16, 5}, 3, 0x0031817e},
	{in::dsll, {19, 18, 6}, 3, 0x001391b8},
	{in::dsll32, {19, 18, 6}, 3, 0x001391bc},
	{in::dsra, {21, 20, 7}, 3, 0x0015a1fb},
	{in::dsrl, {23, 22, 8}, 3, 0x0017b23a},
	{in::dsrl32, {23, 22, 8}, 3, 0x0017b23e},
	{in::dsubu, {25, 26, 24}, 3, 0x033ac02f},
	{in::eret, {}, 0, 0x42000018},
	{in::ext, {5, 4, 9, 3}, 4, 0x7ca448c0},
	{in::ins, {5, 4, 12, 3}, 4, 0x7ca460c4},
	{in::j, {0x0abcdef0}, 1, 0x0aaf37bc},
	{in::jal, {0x01234568}, 1, 0x0c48d15a},
	{in::jalr, {25, 31}, 2, 0x0320f809},
	{in::jr, {31}, 1, 0x03e00008},
	{in::lb, {5, 4, -1}, 3, 0x80a4ffff},
	{in::ld, {7, 6, 8}, 3, 0xdce60008},
	{in::ldx, {10, 9, 8}, 3, 0x7d49420a},
	{in::lh, {12, 11, 2}, 3, 0x858b0002},
	{in::ll, {14, 13, 0}, 3, 0xc1cd0000},
	{in::lld, {16, 15, 16}, 3, 0xd20f0010},
	{in::lui, {17, -0x7fc5}, 2, 0x3c11803b},
	{in::lw, {19, 18, -4}, 3, 0x8e72fffc},
	{in::lwx, {22, 21, 20}, 3, 0x7ed5a00a},
	{in::mfc0, {23, 10, 0}, 3, 0x40175000},
	{in::mfhi, {24}, 1, 0x0000c010},
	{in::mflo, {25}, 1, 0x0000c812},
	{in::mtc0, {26, 2, 1}, 3, 0x409a1001},
	{in::mul, {5, 6, 4}, 3, 0x70a62002},
	{in::or_, {8, 9, 7}, 3, 0x01093825},
	{in::ori, {11, 10, 0xf80}, 3, 0x356a0f80},
	{in::pref, {4, 30, 128}, 3, 0xcc9e0080},
	{in::rfe, {}, 0, 0x42000010},
	{in::rotr, {13, 12, 6}, 3, 0x002d6182},
	{in::sc, {15, 14, 0}, 3, 0xe1ee0000},
	{in::scd, {17, 16, 8}, 3, 0xf2300008},
	{in::sd, {4, 0, -8}, 3, 0xfc80fff8},
	{in::sll, {0, 0, 3}, 3, 0x000000c0},
	{in::sllv, {20, 19, 18}, 3, 0x02939004},
	{in::slt, {22, 23, 21}, 3, 0x02d7a82a},
	{in::sltiu, {25, 24, 7}, 3, 0x2f380007},
	{in::sltu, {27, 28, 26}, 3, 0x037cd02b},
	{in::sra, {5, 4, 31}, 3, 0x000527c3},
	{in::srl, {7, 6, 5}, 3, 0x00073142},
	{in::srlv, {10, 9, 8}, 3, 0x01494006},
	{in::subu, {12, 13, 11}, 3, 0x018d5823},
	{in::sw, {4, 0, 12}, 3, 0xac80000c},
	{in::sync, {0}, 1, 0x0000000f},
	{in::syscall, {0x12345}, 1, 0x0048d14c},
	{in::tlbp, {}, 0, 0x42000008},
	{in::tlbr, {}, 0, 0x42000001},
	{in::tlbwi, {}, 0, 0x42000002},
	{in::tlbwr, {}, 0, 0x42000006},
	{in::wait, {0x1f}, 1, 0x420007e0},
	{in::wsbh, {15, 14}, 2, 0x7c0f70a0},
	{in::xor_, {17, 18, 16}, 3, 0x02328026},
	{in::xori, {20, 19, 3}, 3, 0x3a930003},
	{in::yield, {5, 4}, 2, 0x7ca02009},
};
static_assert(sizeof encodings / sizeof encodings[0] == in::count,
	      "one case per instruction of the table");

KTEST(uasm, every_instruction_encodes_as_the_architecture_defines)
{
	with_recorder([&] {
		for (const encoding_case &c : encodings) {
			u32 word = 0, *p = &word;
			uasm_encode_args(&p, c.insn, c.operands, c.count);
			if (word != c.word || p != &word + 1)
				ktest_fail(ktest_self, __FILE__, __LINE__,
					   "instruction %u: %08x, expected %08x", c.insn,
					   unsigned(word), unsigned(c.word));
		}
	});
	KTEST_EXPECT_EQ(recorded.count, 0u);
}

KTEST(uasm, emitters_take_their_operands_in_assembler_order)
{
	using namespace uasm_reg;
	u32 buf[24], *p = buf;
	uasm_emit_addiu(&p, a2, a0, 0x7fff);
	uasm_emit_addu(&p, a0, a1, t9);
	uasm_emit_andi(&p, k0, k1, 0xff8);
	uasm_emit_beq(&p, t3, zero, 8);
	uasm_emit_cache(&p, 0x15, -32, a0);
	uasm_emit_eret(&p);
	uasm_emit_j(&p, 0x00123450);
	uasm_emit_jr(&p, ra);
	uasm_emit_lui(&p, k1, 0x1234);
	uasm_emit_lw(&p, k1, 4, k0);
	uasm_emit_mfc0(&p, k0, 8, 0);
	uasm_emit_mtc0(&p, k0, 31, 2);
	uasm_emit_ori(&p, a2, a0, 0xf80);
	uasm_emit_pref(&p, 30, 128, a0);
	uasm_emit_rotr(&p, k0, k0, 6);
	uasm_emit_sll(&p, 0, 0, 3);
	uasm_emit_srl(&p, k0, k0, 22);
	uasm_emit_sw(&p, at, 0, k0);
	uasm_emit_sd(&p, zero, 8, a0);
	uasm_emit_tlbp(&p);
	uasm_emit_tlbr(&p);
	uasm_emit_tlbwi(&p);
	uasm_emit_tlbwr(&p);
	uasm_emit_xori(&p, t3, t3, 5);
	static const u32 expected[24] = {
		0x24867fff, 0x00b92021, 0x337a0ff8, 0x11600002, 0xbc95ffe0, 0x42000018,
		0x08048d14, 0x03e00008, 0x3c1b1234, 0x8f5b0004, 0x401a4000, 0x409af802,
		0x34860f80, 0xcc9e0080, 0x003ad182, 0x000000c0, 0x001ad582, 0xaf410000,
		0xfc800008, 0x42000008, 0x42000001, 0x42000002, 0x42000006, 0x396b0005,
	};
	KTEST_EXPECT_EQ(p - buf, 24);
	for (unsigned i = 0; i < 24; i++)
		if (buf[i] != expected[i])
			ktest_fail(ktest_self, __FILE__, __LINE__, "word %u: %08x, expected %08x",
				   i, unsigned(buf[i]), unsigned(expected[i]));
}

struct field_case {
	unsigned insn;
	s32 operands[3];
	unsigned count;
	u32 word;		// the masked value is still encoded
	const char *file;	// the unit the report names
	const char *message;
};

const field_case field_errors[] = {
	// An immediate just past the signed range keeps its low half.
	{in::addiu, {0, 0, 0x8000}, 3, 0x24008000, "arch/mips/mm/uasm", "Micro-assembler field overflow\n"},
	{in::addiu, {0, 0, -0x8001}, 3, 0x24007fff, "arch/mips/mm/uasm", "Micro-assembler field overflow\n"},
	{in::andi, {0, 0, 0x10000}, 3, 0x30000000, "arch/mips/mm/uasm", "Micro-assembler field overflow\n"},
	{in::andi, {0, 0, -1}, 3, 0x3000ffff, "arch/mips/mm/uasm", "Micro-assembler field overflow\n"},
	{in::addu, {32, 1, 2}, 3, 0x00011021, "arch/mips/mm/uasm", "Micro-assembler field overflow\n"},
	{in::sll, {0, 0, 33}, 3, 0x00000040, "arch/mips/mm/uasm", "Micro-assembler field overflow\n"},
	{in::mfc0, {1, 12, 8}, 3, 0x40016000, "arch/mips/mm/uasm", "Micro-assembler field overflow\n"},
	{in::syscall, {0x100000}, 1, 0x0000000c, "arch/mips/mm/uasm", "Micro-assembler field overflow\n"},
	// Branch offsets are bytes from the delay slot: 6 is no instruction's address.
	{in::beq, {0, 0, 6}, 3, 0x10000001, "arch/mips/mm/uasm-mips", "Invalid micro-assembler branch target\n"},
	{in::beq, {0, 0, 0x20000}, 3, 0x10000000, "arch/mips/mm/uasm-mips", "Micro-assembler field overflow\n"},
	{in::beq, {0, 0, -0x20004}, 3, 0x1000ffff, "arch/mips/mm/uasm-mips", "Micro-assembler field overflow\n"},
	// A jump target keeps only what fits the 256 MiB region.
	{in::j, {s32(0x80001000)}, 1, 0x08000400, "arch/mips/mm/uasm-mips", "Micro-assembler field overflow\n"},
	{in::j, {0x1002}, 1, 0x08000400, "arch/mips/mm/uasm-mips", "Micro-assembler field overflow\n"},
};

KTEST(uasm, fields_out_of_range_warn_and_encode_the_masked_value)
{
	for (const field_case &c : field_errors) {
		u32 word = 0, *p = &word;
		with_recorder([&] { uasm_encode_args(&p, c.insn, c.operands, c.count); });
		KTEST_EXPECT_EQ(word, c.word);
		KTEST_EXPECT_EQ(recorded.count, 1u);
		KTEST_EXPECT_STREQ(recorded.file, c.file);
		KTEST_EXPECT_STREQ(recorded.message, c.message);
	}
	// The edges of each range are accepted silently.
	with_recorder([] {
		u32 buf[8], *p = buf;
		uasm_emit_addiu(&p, 1, 2, -0x8000);
		uasm_emit_addiu(&p, 1, 2, 0x7fff);
		uasm_emit_ori(&p, 1, 2, 0xffff);
		uasm_emit_beq(&p, 0, 0, 0x1fffc);
		uasm_emit_beq(&p, 0, 0, -0x20000);
		uasm_emit_j(&p, 0x0ffffffc);
		uasm_emit_mtc0(&p, 1, 31, 7);
	});
	KTEST_EXPECT_EQ(recorded.count, 0u);
}

KTEST(uasm, load_addr_folds_the_low_half_into_addiu_only_when_needed)
{
	using namespace uasm_reg;
	struct {
		u32 address;
		unsigned words;
		u32 lui, addiu;
	} cases[] = {
		{0x803a8000, 2, 0x3c1a803b, 0x275a8000},	// lo = -0x8000: hi rounds up
		{0x803a0000, 1, 0x3c1a803a, 0},
		{0x80017ffc, 2, 0x3c1a8001, 0x275a7ffc},
	};
	for (const auto &c : cases) {
		u32 buf[2] = {}, *p = buf;
		uasm_load_addr(&p, k0, c.address);
		KTEST_EXPECT_EQ(unsigned(p - buf), c.words);
		KTEST_EXPECT_EQ(buf[0], c.lui);
		KTEST_EXPECT_EQ(buf[1], c.addiu);
		// The pair rebuilds the address the way the processor computes it.
		KTEST_EXPECT_EQ(u32(uasm_hi16(c.address)) * 0x10000u + u32(uasm_lo16(c.address)),
				c.address);
	}
	u32 word, *p = &word;
	uasm_load_addr_hi(&p, a2, 0x803a8000);
	KTEST_EXPECT_EQ(word, 0x3c06803bu);
}

// A small routine with a backward loop, a forward exit and a branch to itself.
struct branch_fixture {
	u32 code[16];
	uasm_label labels[4];
	uasm_reloc relocs[5];
	u32 *end;

	branch_fixture()
	{
		using namespace uasm_reg;
		memset(code, 0, sizeof code);
		memset(labels, 0, sizeof labels);
		memset(relocs, 0, sizeof relocs);
		u32 *p = code;
		uasm_label *l = labels;
		uasm_reloc *r = relocs;
		uasm_label_at(&l, p, 1);			// loop:
		uasm_emit_addiu(&p, a0, a0, 4);
		uasm_branch_bnez(&p, &r, a1, 2);		// -> out (forward)
		uasm_emit_nop(&p);
		uasm_branch_bne(&p, &r, a0, a2, 1);		// -> loop (backward)
		uasm_emit_nop(&p);
		uasm_label_at(&l, p, 3);			// self:
		uasm_branch_beqz(&p, &r, a3, 3);		// -> self
		uasm_emit_nop(&p);
		uasm_label_at(&l, p, 2);			// out:
		uasm_branch_bltz(&p, &r, t0, 9);		// no such label
		uasm_emit_jr(&p, ra);
		end = p;
	}
};

KTEST(uasm, branches_resolve_to_their_labels)
{
	branch_fixture f;
	uasm_reloc_resolve(f.relocs, f.labels);
	KTEST_EXPECT_EQ(f.code[1], 0x14a00005u);	// bnez a1: 5 words past the slot
	KTEST_EXPECT_EQ(f.code[3], 0x1486fffcu);	// bne a0, a2: back to word 0
	KTEST_EXPECT_EQ(f.code[5], 0x10e0ffffu);	// beqz a3 to itself: offset -4
	KTEST_EXPECT_EQ(f.code[7], 0x05000000u);	// unresolved: offset stays 0
	// Resolving again changes nothing.
	u32 once[16];
	memcpy(once, f.code, sizeof once);
	uasm_reloc_resolve(f.relocs, f.labels);
	KTEST_EXPECT(memcmp(once, f.code, sizeof once) == 0);
}

KTEST(uasm, copied_code_resolves_to_the_same_branch_words)
{
	branch_fixture in_place, moved;
	uasm_reloc_resolve(in_place.relocs, in_place.labels);
	u32 target[16] = {};
	uasm_copy_code(moved.relocs, moved.labels, moved.code, moved.end, target + 3);
	uasm_reloc_resolve(moved.relocs, moved.labels);
	const unsigned words = unsigned(in_place.end - in_place.code);
	KTEST_EXPECT(memcmp(target + 3, in_place.code, words * 4) == 0);
	KTEST_EXPECT_EQ(target[0], 0u);
	KTEST_EXPECT(moved.labels[0].addr == target + 3);
	KTEST_EXPECT(moved.relocs[0].addr == target + 4);
	// The original is left as it was emitted.
	KTEST_EXPECT_EQ(moved.code[1], 0x14a00000u);
}

} // namespace

} // namespace kernel
