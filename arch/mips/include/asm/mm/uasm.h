// The micro-assembler: writes MIPS instructions at boot for the processor found (the TLB
// handlers, the page routines, the jumps at the exception vectors). Each emitter encodes its
// operands into one 32-bit word at *p, checks every field against its width, and advances
// *p by one word. Branches to code not yet written go through labels and relocations.
//
// Field errors do not stop assembly: a value that does not fit warns "Micro-assembler field
// overflow" and is encoded masked; a branch offset that is not a multiple of 4 warns
// "Invalid micro-assembler branch target". The emitters do not check the end of the buffer:
// each caller checks its own space after emitting.
//
// Jump targets (j, jal) are the low 28 bits of an address in the same 256 MiB region as the
// delay slot: pass address & 0x0fffffff.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Instruction numbers of the encoder's table, in table order from 1.
namespace uasm_insn {
enum : unsigned {
	invalid = 0,
	addiu, addu, and_, andi, bbit0, bbit1, beq, beql, bgez, bgezl, bltz, bltzl, bne, cache,
	daddiu, daddu, dins, dinsm, divu, dmfc0, dmtc0, drotr, drotr32, dsll, dsll32, dsra,
	dsrl, dsrl32, dsubu, eret, ext, ins, j, jal, jalr, jr, lb, ld, ldx, lh, ll, lld, lui,
	lw, lwx, mfc0, mfhi, mflo, mtc0, mul, or_, ori, pref, rfe, rotr, sc, scd, sd, sll,
	sllv, slt, sltiu, sltu, sra, srl, srlv, subu, sw, sync, syscall, tlbp, tlbr, tlbwi,
	tlbwr, wait, wsbh, xor_, xori, yield,
	count = yield,
};
static_assert(count == 79);
}

// Operand fields of an instruction, in the order uasm_encode consumes them.
namespace uasm_field {
constexpr u32 RS = 0x1, RT = 0x2, RD = 0x4, RE = 0x8, SIMM = 0x10, UIMM = 0x20, BIMM = 0x40,
	      JIMM = 0x80, FUNC = 0x100, SET = 0x200, SCIMM = 0x400;
}

// Registers the generated code names.
namespace uasm_reg {
constexpr unsigned zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8,
		   t1 = 9, t2 = 10, t3 = 11, t9 = 25, k0 = 26, k1 = 27, sp = 29, ra = 31;
}

struct uasm_label {
	u32 *addr;
	u32 lab;	// 0 ends an array
};
struct uasm_reloc {
	u32 *addr;	// the branch to patch
	u32 type;	// R_MIPS_PC16 only
	u32 lab;	// 0 ends an array
};
static_assert(sizeof(void *) != 4 || (sizeof(uasm_label) == 8 && sizeof(uasm_reloc) == 12));

constexpr u32 R_MIPS_PC16 = 10;

// Where field errors are reported: a warning report by default. Tests that provoke errors
// on purpose put a recorder in for the duration.
extern void (*uasm_warn_hook)(const char *file, int line, const char *message);

// The general encoder over an array of operands in field order; panics on an unknown
// instruction number.
void uasm_encode_args(u32 **p, unsigned insn, const s32 *operands, unsigned count);

template <typename... Operands>
inline void
uasm_encode(u32 **p, unsigned insn, Operands... operands)
{
	const s32 values[] = {s32(operands)..., 0};
	uasm_encode_args(p, insn, values, sizeof...(Operands));
}

// Emitters with their operands in assembler order.
void uasm_emit_addiu(u32 **p, unsigned rt, unsigned rs, s32 imm);
void uasm_emit_addu(u32 **p, unsigned rd, unsigned rs, unsigned rt);
void uasm_emit_andi(u32 **p, unsigned rt, unsigned rs, s32 imm);
void uasm_emit_beq(u32 **p, unsigned rs, unsigned rt, s32 offset);
void uasm_emit_bne(u32 **p, unsigned rs, unsigned rt, s32 offset);
void uasm_emit_bltz(u32 **p, unsigned rs, s32 offset);
void uasm_emit_cache(u32 **p, unsigned op, s32 offset, unsigned base);
void uasm_emit_eret(u32 **p);
void uasm_emit_j(u32 **p, u32 target);
void uasm_emit_jal(u32 **p, u32 target);
void uasm_emit_jr(u32 **p, unsigned rs);
void uasm_emit_lui(u32 **p, unsigned rt, s32 imm);
void uasm_emit_lw(u32 **p, unsigned rt, s32 offset, unsigned base);
void uasm_emit_mfc0(u32 **p, unsigned rt, unsigned reg, unsigned sel);
void uasm_emit_mtc0(u32 **p, unsigned rt, unsigned reg, unsigned sel);
void uasm_emit_ori(u32 **p, unsigned rt, unsigned rs, s32 imm);
void uasm_emit_pref(u32 **p, unsigned hint, s32 offset, unsigned base);
void uasm_emit_rotr(u32 **p, unsigned rd, unsigned rt, unsigned amount);
void uasm_emit_sll(u32 **p, unsigned rd, unsigned rt, unsigned amount);
void uasm_emit_srl(u32 **p, unsigned rd, unsigned rt, unsigned amount);
void uasm_emit_sw(u32 **p, unsigned rt, s32 offset, unsigned base);
void uasm_emit_sd(u32 **p, unsigned rt, s32 offset, unsigned base);
void uasm_emit_tlbp(u32 **p);
void uasm_emit_tlbr(u32 **p);
void uasm_emit_tlbwi(u32 **p);
void uasm_emit_tlbwr(u32 **p);
void uasm_emit_xori(u32 **p, unsigned rt, unsigned rs, s32 imm);
inline void uasm_emit_nop(u32 **p) { uasm_emit_sll(p, 0, 0, 0); }
// The execution hazard barrier (ehb) is sll $0, $0, 3.
inline void uasm_emit_ehb(u32 **p) { uasm_emit_sll(p, 0, 0, 3); }

// The halves lui/addiu rebuild a 32-bit value from.
constexpr s32 uasm_hi16(u32 value) { return s32(value + 0x8000) >> 16; }
constexpr s32 uasm_lo16(u32 value) { return s32(s16(value & 0xffff)); }
static_assert(uasm_hi16(0x803a8000) == 0x803b - 0x10000 && uasm_lo16(0x803a8000) == -0x8000);

// lui reg, hi(address): the caller folds lo(address) into its next load or store.
void uasm_load_addr_hi(u32 **p, unsigned reg, u32 address);
// lui reg, hi(address), then addiu reg, reg, lo(address) when that part is non-zero.
void uasm_load_addr(u32 **p, unsigned reg, u32 address);

// Appends a label at address and advances the cursor.
void uasm_label_at(uasm_label **l, u32 *address, u32 id);
// Branches to a label: each records a relocation at *p, then emits the branch with offset 0.
void uasm_branch_bltz(u32 **p, uasm_reloc **r, unsigned reg, u32 id);
void uasm_branch_beqz(u32 **p, uasm_reloc **r, unsigned reg, u32 id);
void uasm_branch_bnez(u32 **p, uasm_reloc **r, unsigned reg, u32 id);
void uasm_branch_bne(u32 **p, uasm_reloc **r, unsigned reg1, unsigned reg2, u32 id);

// Patches every relocated branch with the offset to its label; a branch whose label does
// not exist keeps offset 0.
void uasm_reloc_resolve(uasm_reloc *rel, uasm_label *lab);
// Copies the code in [first, end) to target and moves the labels and relocations that lie
// in it along.
void uasm_copy_code(uasm_reloc *rel, uasm_label *lab, u32 *first, u32 *end, u32 *target);

} // namespace kernel
