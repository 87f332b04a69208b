// The micro-assembler's encoder: one table row per instruction (its match word and operand
// fields), the field encoders with their range checks, the emitters, and the label and
// relocation mechanism for forward branches.
#include <asm/mm/uasm.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <lib/compiler.h>
#include <lib/string.h>

namespace kernel {

namespace {

using namespace uasm_field;
namespace in = uasm_insn;

struct insn_row {
	u32 number;
	u32 match;	// opcode and fixed fields, every operand field zero
	u32 fields;
};

constexpr u32 op(u32 major) { return major << 26; }
constexpr u32 special(u32 function) { return function; }
constexpr u32 regimm(u32 rt) { return op(1) | rt << 16; }
constexpr u32 cop0(u32 rs) { return op(0x10) | rs << 21; }
constexpr u32 cop0_co(u32 function) { return op(0x10) | 1u << 25 | function; }
constexpr u32 special2(u32 function) { return op(0x1c) | function; }
constexpr u32 special3(u32 function) { return op(0x1f) | function; }

const insn_row insn_table[] = {
	{in::addiu, op(0x09), RS | RT | SIMM},
	{in::addu, special(0x21), RS | RT | RD},
	{in::and_, special(0x24), RS | RT | RD},
	{in::andi, op(0x0c), RS | RT | UIMM},
	{in::bbit0, op(0x32), RS | RT | BIMM},
	{in::bbit1, op(0x3a), RS | RT | BIMM},
	{in::beq, op(0x04), RS | RT | BIMM},
	{in::beql, op(0x14), RS | RT | BIMM},
	{in::bgez, regimm(0x01), RS | BIMM},
	{in::bgezl, regimm(0x03), RS | BIMM},
	{in::bltz, regimm(0x00), RS | BIMM},
	{in::bltzl, regimm(0x02), RS | BIMM},
	{in::bne, op(0x05), RS | RT | BIMM},
	{in::cache, op(0x2f), RS | RT | SIMM},
	{in::daddiu, op(0x19), RS | RT | SIMM},
	{in::daddu, special(0x2d), RS | RT | RD},
	{in::dins, special3(0x07), RS | RT | RD | RE},
	{in::dinsm, special3(0x05), RS | RT | RD | RE},
	{in::divu, special(0x1b), RS | RT},
	{in::dmfc0, cop0(0x01), RT | RD | SET},
	{in::dmtc0, cop0(0x05), RT | RD | SET},
	{in::drotr, special(0x3a) | 1u << 21, RT | RD | RE},
	{in::drotr32, special(0x3e) | 1u << 21, RT | RD | RE},
	{in::dsll, special(0x38), RT | RD | RE},
	{in::dsll32, special(0x3c), RT | RD | RE},
	{in::dsra, special(0x3b), RT | RD | RE},
	{in::dsrl, special(0x3a), RT | RD | RE},
	{in::dsrl32, special(0x3e), RT | RD | RE},
	{in::dsubu, special(0x2f), RS | RT | RD},
	{in::eret, cop0_co(0x18), 0},
	{in::ext, special3(0x00), RS | RT | RD | RE},
	{in::ins, special3(0x04), RS | RT | RD | RE},
	{in::j, op(0x02), JIMM},
	{in::jal, op(0x03), JIMM},
	{in::jalr, special(0x09), RS | RD},
	{in::jr, special(0x08), RS},
	{in::lb, op(0x20), RS | RT | SIMM},
	{in::ld, op(0x37), RS | RT | SIMM},
	{in::ldx, special3(0x0a) | 0x08u << 6, RS | RT | RD},
	{in::lh, op(0x21), RS | RT | SIMM},
	{in::ll, op(0x30), RS | RT | SIMM},
	{in::lld, op(0x34), RS | RT | SIMM},
	{in::lui, op(0x0f), RT | SIMM},
	{in::lw, op(0x23), RS | RT | SIMM},
	{in::lwx, special3(0x0a), RS | RT | RD},
	{in::mfc0, cop0(0x00), RT | RD | SET},
	{in::mfhi, special(0x10), RD},
	{in::mflo, special(0x12), RD},
	{in::mtc0, cop0(0x04), RT | RD | SET},
	{in::mul, special2(0x02), RS | RT | RD},
	{in::or_, special(0x25), RS | RT | RD},
	{in::ori, op(0x0d), RS | RT | UIMM},
	{in::pref, op(0x33), RS | RT | SIMM},
	{in::rfe, cop0_co(0x10), 0},
	{in::rotr, special(0x02) | 1u << 21, RT | RD | RE},
	{in::sc, op(0x38), RS | RT | SIMM},
	{in::scd, op(0x3c), RS | RT | SIMM},
	{in::sd, op(0x3f), RS | RT | SIMM},
	{in::sll, special(0x00), RT | RD | RE},
	{in::sllv, special(0x04), RS | RT | RD},
	{in::slt, special(0x2a), RS | RT | RD},
	{in::sltiu, op(0x0b), RS | RT | SIMM},
	{in::sltu, special(0x2b), RS | RT | RD},
	{in::sra, special(0x03), RT | RD | RE},
	{in::srl, special(0x02), RT | RD | RE},
	{in::srlv, special(0x06), RS | RT | RD},
	{in::subu, special(0x23), RS | RT | RD},
	{in::sw, op(0x2b), RS | RT | SIMM},
	{in::sync, special(0x0f), RE},
	{in::syscall, special(0x0c), SCIMM},
	{in::tlbp, cop0_co(0x08), 0},
	{in::tlbr, cop0_co(0x01), 0},
	{in::tlbwi, cop0_co(0x02), 0},
	{in::tlbwr, cop0_co(0x06), 0},
	{in::wait, cop0_co(0x20), SCIMM},
	{in::wsbh, special3(0x20) | 0x02u << 6, RT | RD},
	{in::xor_, special(0x26), RS | RT | RD},
	{in::xori, op(0x0e), RS | RT | UIMM},
	{in::yield, special3(0x09), RS | RD},
	{in::invalid, 0, 0},
};
static_assert(sizeof insn_table / sizeof insn_table[0] == in::count + 1);

void
default_warn(const char *file, int line, const char *message)
{
	warn_slowpath_fmt(file, line, "%s", message);
}

constexpr const char *uasm_file = "arch/mips/mm/uasm";
constexpr const char *uasm_branch_file = "arch/mips/mm/uasm-mips";
constexpr const char *overflow_message = "Micro-assembler field overflow\n";

void
field_overflow(const char *file, int line)
{
	uasm_warn_hook(file, line, overflow_message);
}

u32
build_reg(s32 value, unsigned shift)
{
	if (u32(value) > 31)
		field_overflow(uasm_file, __LINE__);
	return (u32(value) & 0x1f) << shift;
}

u32
build_simm(s32 value)
{
	if (value > 0x7fff || value < -0x8000)
		field_overflow(uasm_file, __LINE__);
	return u32(value) & 0xffff;
}

u32
build_uimm(s32 value)
{
	if (u32(value) > 0xffff)
		field_overflow(uasm_file, __LINE__);
	return u32(value) & 0xffff;
}

// A byte offset from the delay slot to the target, in words, 16 bits signed.
u32
build_bimm(s32 offset)
{
	if (offset > 0x1ffff || offset < -0x20000)
		field_overflow(uasm_branch_file, __LINE__);
	if (offset & 3)
		uasm_warn_hook(uasm_branch_file, __LINE__, "Invalid micro-assembler branch target\n");
	return ((u32(offset) >> 2) & 0x7fff) | (offset < 0 ? 0x8000 : 0);
}

u32
build_jimm(s32 target)
{
	if (u32(target) & ~(0x3ffffffu << 2))
		field_overflow(uasm_branch_file, __LINE__);
	return (u32(target) >> 2) & 0x3ffffff;
}

u32
build_func(s32 value)
{
	if (u32(value) > 63)
		field_overflow(uasm_file, __LINE__);
	return u32(value) & 0x3f;
}

u32
build_set(s32 value)
{
	if (u32(value) > 7)
		field_overflow(uasm_file, __LINE__);
	return u32(value) & 0x7;
}

u32
build_scimm(s32 value)
{
	if (u32(value) >= 0x100000)
		field_overflow(uasm_file, __LINE__);
	return (u32(value) & 0xfffff) << 6;
}

const insn_row &
insn_find(unsigned number)
{
	for (const insn_row *row = insn_table;; row++) {
		if (row->number == number)
			return *row;
		if (row->number == in::invalid)
			panic("Unsupported Micro-assembler instruction %d", int(number));
	}
}

// The fields in the order the operands come.
struct field_builder {
	u32 field;
	u32 (*build)(s32 value);
};
const field_builder field_order[] = {
	{RS, [](s32 v) { return build_reg(v, 21); }},
	{RT, [](s32 v) { return build_reg(v, 16); }},
	{RD, [](s32 v) { return build_reg(v, 11); }},
	{RE, [](s32 v) { return build_reg(v, 6); }},
	{SIMM, build_simm},
	{UIMM, build_uimm},
	{BIMM, build_bimm},
	{JIMM, build_jimm},
	{FUNC, build_func},
	{SET, build_set},
	{SCIMM, build_scimm},
};

// The 16-bit branch offset of a word that branches from at to target.
__init u32
branch_offset_bits(const u32 *at, const u32 *target)
{
	s32 offset = s32(uintptr_t(target)) - s32(uintptr_t(at) + 4);
	return build_bimm(offset);
}

__init void
reloc_add(uasm_reloc **r, u32 *at, u32 id)
{
	(*r)->addr = at;
	(*r)->type = R_MIPS_PC16;
	(*r)->lab = id;
	(*r)++;
}

} // namespace

void (*uasm_warn_hook)(const char *file, int line, const char *message) = default_warn;

void
uasm_encode_args(u32 **p, unsigned insn, const s32 *operands, unsigned count)
{
	const insn_row &row = insn_find(insn);
	u32 word = row.match;
	unsigned next = 0;
	for (const field_builder &f : field_order) {
		if (!(row.fields & f.field))
			continue;
		word |= f.build(next < count ? operands[next] : 0);
		next++;
	}
	**p = word;
	(*p)++;
}

__init void uasm_emit_addiu(u32 **p, unsigned rt, unsigned rs, s32 imm) { uasm_encode(p, in::addiu, rs, rt, imm); }
__init void uasm_emit_addu(u32 **p, unsigned rd, unsigned rs, unsigned rt) { uasm_encode(p, in::addu, rs, rt, rd); }
__init void uasm_emit_andi(u32 **p, unsigned rt, unsigned rs, s32 imm) { uasm_encode(p, in::andi, rs, rt, imm); }
__init void uasm_emit_beq(u32 **p, unsigned rs, unsigned rt, s32 offset) { uasm_encode(p, in::beq, rs, rt, offset); }
__init void uasm_emit_bne(u32 **p, unsigned rs, unsigned rt, s32 offset) { uasm_encode(p, in::bne, rs, rt, offset); }
__init void uasm_emit_bltz(u32 **p, unsigned rs, s32 offset) { uasm_encode(p, in::bltz, rs, offset); }
__init void uasm_emit_cache(u32 **p, unsigned op, s32 offset, unsigned base) { uasm_encode(p, in::cache, base, op, offset); }
__init void uasm_emit_eret(u32 **p) { uasm_encode(p, in::eret); }
__init void uasm_emit_j(u32 **p, u32 target) { uasm_encode(p, in::j, target); }
__init void uasm_emit_jal(u32 **p, u32 target) { uasm_encode(p, in::jal, target); }
__init void uasm_emit_jr(u32 **p, unsigned rs) { uasm_encode(p, in::jr, rs); }
__init void uasm_emit_lui(u32 **p, unsigned rt, s32 imm) { uasm_encode(p, in::lui, rt, imm); }
__init void uasm_emit_lw(u32 **p, unsigned rt, s32 offset, unsigned base) { uasm_encode(p, in::lw, base, rt, offset); }
__init void uasm_emit_mfc0(u32 **p, unsigned rt, unsigned reg, unsigned sel) { uasm_encode(p, in::mfc0, rt, reg, sel); }
__init void uasm_emit_mtc0(u32 **p, unsigned rt, unsigned reg, unsigned sel) { uasm_encode(p, in::mtc0, rt, reg, sel); }
__init void uasm_emit_ori(u32 **p, unsigned rt, unsigned rs, s32 imm) { uasm_encode(p, in::ori, rs, rt, imm); }
__init void uasm_emit_pref(u32 **p, unsigned hint, s32 offset, unsigned base) { uasm_encode(p, in::pref, base, hint, offset); }
__init void uasm_emit_rotr(u32 **p, unsigned rd, unsigned rt, unsigned amount) { uasm_encode(p, in::rotr, rt, rd, amount); }
void uasm_emit_sll(u32 **p, unsigned rd, unsigned rt, unsigned amount) { uasm_encode(p, in::sll, rt, rd, amount); }
__init void uasm_emit_srl(u32 **p, unsigned rd, unsigned rt, unsigned amount) { uasm_encode(p, in::srl, rt, rd, amount); }
__init void uasm_emit_sw(u32 **p, unsigned rt, s32 offset, unsigned base) { uasm_encode(p, in::sw, base, rt, offset); }
__init void uasm_emit_sd(u32 **p, unsigned rt, s32 offset, unsigned base) { uasm_encode(p, in::sd, base, rt, offset); }
__init void uasm_emit_tlbp(u32 **p) { uasm_encode(p, in::tlbp); }
__init void uasm_emit_tlbr(u32 **p) { uasm_encode(p, in::tlbr); }
void uasm_emit_tlbwi(u32 **p) { uasm_encode(p, in::tlbwi); }
void uasm_emit_tlbwr(u32 **p) { uasm_encode(p, in::tlbwr); }
__init void uasm_emit_xori(u32 **p, unsigned rt, unsigned rs, s32 imm) { uasm_encode(p, in::xori, rs, rt, imm); }

__init void
uasm_load_addr_hi(u32 **p, unsigned reg, u32 address)
{
	uasm_emit_lui(p, reg, uasm_hi16(address));
}

__init void
uasm_load_addr(u32 **p, unsigned reg, u32 address)
{
	uasm_load_addr_hi(p, reg, address);
	if (uasm_lo16(address))
		uasm_emit_addiu(p, reg, reg, uasm_lo16(address));
}

__init void
uasm_label_at(uasm_label **l, u32 *address, u32 id)
{
	(*l)->addr = address;
	(*l)->lab = id;
	(*l)++;
}

__init void
uasm_branch_bltz(u32 **p, uasm_reloc **r, unsigned reg, u32 id)
{
	reloc_add(r, *p, id);
	uasm_emit_bltz(p, reg, 0);
}

__init void
uasm_branch_beqz(u32 **p, uasm_reloc **r, unsigned reg, u32 id)
{
	reloc_add(r, *p, id);
	uasm_emit_beq(p, reg, 0, 0);
}

__init void
uasm_branch_bnez(u32 **p, uasm_reloc **r, unsigned reg, u32 id)
{
	reloc_add(r, *p, id);
	uasm_emit_bne(p, reg, 0, 0);
}

__init void
uasm_branch_bne(u32 **p, uasm_reloc **r, unsigned reg1, unsigned reg2, u32 id)
{
	reloc_add(r, *p, id);
	uasm_emit_bne(p, reg1, reg2, 0);
}

__init void
uasm_reloc_resolve(uasm_reloc *rel, uasm_label *lab)
{
	for (; rel->lab; rel++) {
		for (const uasm_label *l = lab; l->lab; l++) {
			if (l->lab != rel->lab)
				continue;
			if (rel->type != R_MIPS_PC16)
				panic("Unsupported Micro-assembler relocation %d", int(rel->type));
			// Patch only the offset half, so resolving twice gives the same word.
			*rel->addr = (*rel->addr & ~0xffffu) | branch_offset_bits(rel->addr, l->addr);
		}
	}
}

__init void
uasm_copy_code(uasm_reloc *rel, uasm_label *lab, u32 *first, u32 *end, u32 *target)
{
	memcpy(target, first, (end - first) * sizeof(u32));
	for (; rel->lab; rel++)
		if (rel->addr >= first && rel->addr < end)
			rel->addr = target + (rel->addr - first);
	for (; lab->lab; lab++)
		if (lab->addr >= first && lab->addr < end)
			lab->addr = target + (lab->addr - first);
}

} // namespace kernel
