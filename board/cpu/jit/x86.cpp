// Encodings of the translator's x86-64 instruction forms (see x86.h).
//
// An instruction is: an operand-size prefix (0x66) for 16-bit forms, a REX prefix when a
// register above 7, a 64-bit operation or a byte register of sil/dil/spl/bpl needs one,
// the opcode, the ModRM byte, a SIB byte for an index or an rsp/r12 base, and the
// displacement (none, 8 or 32 bits; rbp/r13 as base always carry one).
#include "x86.h"

namespace board::cpu_impl::x86 {

void
assembler::dword(uint32_t v)
{
	for (int i = 0; i < 4; i++)
		byte(uint8_t(v >> (8 * i)));
}

void
assembler::rex(bool w, unsigned r, const rm &m, bool byte_regs)
{
	unsigned x = 0, b = 0;
	bool low_byte_reg = false;
	if (m.is_mem) {
		b = m.m.base >> 3;
		x = m.m.index != no_reg ? m.m.index >> 3 : 0;
	} else {
		b = m.r >> 3;
		low_byte_reg = byte_regs && m.r >= 4 && m.r < 8;
	}
	low_byte_reg |= byte_regs && r >= 4 && r < 8;
	uint8_t v = uint8_t(0x40 | (w ? 8 : 0) | ((r >> 3) & 1) << 2 | (x & 1) << 1 | (b & 1));
	if (v != 0x40 || low_byte_reg)
		byte(v);
}

void
assembler::modrm(unsigned r, const rm &m)
{
	r &= 7;
	if (!m.is_mem) {
		byte(uint8_t(0xc0 | r << 3 | (m.r & 7)));
		return;
	}
	const mem &a = m.m;
	unsigned base = a.base & 7;
	bool need_sib = a.index != no_reg || base == 4;
	unsigned mod;
	if (a.disp == 0 && base != 5)
		mod = 0;
	else if (a.disp >= -128 && a.disp <= 127)
		mod = 1;
	else
		mod = 2;
	if (need_sib) {
		byte(uint8_t(mod << 6 | r << 3 | 4));
		unsigned index = a.index != no_reg ? (a.index & 7) : 4;
		byte(uint8_t(a.scale << 6 | index << 3 | base));
	} else {
		byte(uint8_t(mod << 6 | r << 3 | base));
	}
	if (mod == 1)
		byte(uint8_t(int8_t(a.disp)));
	else if (mod == 2)
		dword(uint32_t(a.disp));
}

void
assembler::op_rm(uint8_t prefix, bool w, std::initializer_list<uint8_t> opcode, unsigned r,
		 const rm &m, bool byte_regs)
{
	if (prefix)
		byte(prefix);
	rex(w, r, m, byte_regs);
	for (uint8_t b : opcode)
		byte(b);
	modrm(r, m);
}

label
assembler::new_label()
{
	labels.push_back(-1);
	return label(labels.size() - 1);
}

void
assembler::bind(label l)
{
	labels[l] = int(code.size());
}

void
assembler::rel32_to(label l)
{
	fixups.push_back({code.size(), l});
	dword(0);
}

bool
assembler::finish()
{
	for (const fixup &f : fixups) {
		if (labels[f.l] < 0)
			return false;
		int32_t rel = labels[f.l] - int32_t(f.at + 4);
		for (int i = 0; i < 4; i++)
			code[f.at + i] = uint8_t(uint32_t(rel) >> (8 * i));
	}
	fixups.clear();
	return true;
}

void assembler::mov(reg d, reg s) { op_rm(0, false, {0x8b}, d, s); }
void assembler::mov(reg d, const mem &s) { op_rm(0, false, {0x8b}, d, s); }
void assembler::mov(reg d, const rm &s) { op_rm(0, false, {0x8b}, d, s); }
void assembler::mov(const mem &d, reg s) { op_rm(0, false, {0x89}, s, d); }

// Always the five-byte form: it leaves the flags alone.
void
assembler::mov(reg d, uint32_t imm)
{
	if (d >= 8)
		byte(0x41);
	byte(uint8_t(0xb8 + (d & 7)));
	dword(imm);
}

void
assembler::mov(const mem &d, uint32_t imm)
{
	op_rm(0, false, {0xc7}, 0, d);
	dword(imm);
}

void assembler::mov64(reg d, reg s) { op_rm(0, true, {0x8b}, d, s); }
void assembler::mov64(reg d, const mem &s) { op_rm(0, true, {0x8b}, d, s); }
void assembler::mov64(const mem &d, reg s) { op_rm(0, true, {0x89}, s, d); }

void
assembler::mov64(reg d, uint64_t imm)
{
	if (imm <= 0xffffffffu) {
		mov(d, uint32_t(imm));
		return;
	}
	byte(uint8_t(0x48 | (d >> 3)));
	byte(uint8_t(0xb8 + (d & 7)));
	dword(uint32_t(imm));
	dword(uint32_t(imm >> 32));
}

void assembler::mov8(const mem &d, reg s) { op_rm(0, false, {0x88}, s, d, true); }

void
assembler::mov8(const mem &d, uint8_t imm)
{
	op_rm(0, false, {0xc6}, 0, d);
	byte(imm);
}

void assembler::mov16(const mem &d, reg s) { op_rm(0x66, false, {0x89}, s, d); }
void assembler::movzx8(reg d, const rm &s) { op_rm(0, false, {0x0f, 0xb6}, d, s, true); }
void assembler::movzx16(reg d, const rm &s) { op_rm(0, false, {0x0f, 0xb7}, d, s); }
void assembler::movsx8(reg d, const rm &s) { op_rm(0, false, {0x0f, 0xbe}, d, s, true); }
void assembler::movsx16(reg d, const rm &s) { op_rm(0, false, {0x0f, 0xbf}, d, s); }
void assembler::movsxd(reg d, const rm &s) { op_rm(0, true, {0x63}, d, s); }
void assembler::lea(reg d, const mem &s) { op_rm(0, false, {0x8d}, d, s); }
void assembler::lea64(reg d, const mem &s) { op_rm(0, true, {0x8d}, d, s); }

void
assembler::lea_rip64(reg d, label l)
{
	byte(uint8_t(0x48 | (d >> 3) << 2));
	byte(0x8d);
	byte(uint8_t((d & 7) << 3 | 5));
	rel32_to(l);
}

void
assembler::alu(alu_op op, reg d, const rm &s)
{
	op_rm(0, false, {uint8_t(op << 3 | 3)}, d, s);
}

void
assembler::alu(alu_op op, const mem &d, reg s)
{
	op_rm(0, false, {uint8_t(op << 3 | 1)}, s, d);
}

void
assembler::alu(alu_op op, const rm &d, int32_t imm)
{
	if (imm >= -128 && imm <= 127) {
		op_rm(0, false, {0x83}, op, d);
		byte(uint8_t(int8_t(imm)));
	} else {
		op_rm(0, false, {0x81}, op, d);
		dword(uint32_t(imm));
	}
}

void
assembler::alu64(alu_op op, reg d, const rm &s)
{
	op_rm(0, true, {uint8_t(op << 3 | 3)}, d, s);
}

void
assembler::alu64(alu_op op, const rm &d, int32_t imm)
{
	if (imm >= -128 && imm <= 127) {
		op_rm(0, true, {0x83}, op, d);
		byte(uint8_t(int8_t(imm)));
	} else {
		op_rm(0, true, {0x81}, op, d);
		dword(uint32_t(imm));
	}
}

void
assembler::cmp8(const mem &d, uint8_t imm)
{
	op_rm(0, false, {0x80}, op_cmp, d);
	byte(imm);
}

void assembler::test(const rm &d, reg s) { op_rm(0, false, {0x85}, s, d); }
void assembler::test64(const rm &d, reg s) { op_rm(0, true, {0x85}, s, d); }

void
assembler::test(const rm &d, uint32_t imm)
{
	op_rm(0, false, {0xf7}, 0, d);
	dword(imm);
}

void
assembler::shift(shift_op op, const rm &d, uint8_t count)
{
	if (count == 1) {
		op_rm(0, false, {0xd1}, op, d);
		return;
	}
	op_rm(0, false, {0xc1}, op, d);
	byte(count);
}

void assembler::shift_cl(shift_op op, const rm &d) { op_rm(0, false, {0xd3}, op, d); }

void
assembler::shift64(shift_op op, reg d, uint8_t count)
{
	op_rm(0, true, {0xc1}, op, d);
	byte(count);
}

void assembler::imul(reg d, const rm &s) { op_rm(0, false, {0x0f, 0xaf}, d, s); }
void assembler::imul64(reg d, const rm &s) { op_rm(0, true, {0x0f, 0xaf}, d, s); }
void assembler::mul1(const rm &s) { op_rm(0, false, {0xf7}, 4, s); }
void assembler::div1(const rm &s) { op_rm(0, false, {0xf7}, 6, s); }
void assembler::div64(const rm &s) { op_rm(0, true, {0xf7}, 6, s); }
void assembler::idiv1(const rm &s) { op_rm(0, false, {0xf7}, 7, s); }
void assembler::cdq() { byte(0x99); }
void assembler::not_(const rm &d) { op_rm(0, false, {0xf7}, 2, d); }
void assembler::neg(const rm &d) { op_rm(0, false, {0xf7}, 3, d); }
void assembler::bsr(reg d, const rm &s) { op_rm(0, false, {0x0f, 0xbd}, d, s); }

void
assembler::bswap(reg d)
{
	if (d >= 8)
		byte(0x41);
	byte(0x0f);
	byte(uint8_t(0xc8 + (d & 7)));
}

void
assembler::setcc(cond c, const rm &d)
{
	op_rm(0, false, {0x0f, uint8_t(0x90 + c)}, 0, d, true);
}

void
assembler::cmov(cond c, reg d, const rm &s)
{
	op_rm(0, false, {0x0f, uint8_t(0x40 + c)}, d, s);
}

void
assembler::jmp(label l)
{
	byte(0xe9);
	rel32_to(l);
}

void
assembler::call(label l)
{
	byte(0xe8);
	rel32_to(l);
}

void
assembler::jcc(cond c, label l)
{
	byte(0x0f);
	byte(uint8_t(0x80 + c));
	rel32_to(l);
}

void
assembler::jmp_abs(uintptr_t target)
{
	byte(0xe9);
	abs_fixups.push_back({code.size(), target});
	dword(0);
}

void
assembler::jcc_abs(cond c, uintptr_t target)
{
	byte(0x0f);
	byte(uint8_t(0x80 + c));
	abs_fixups.push_back({code.size(), target});
	dword(0);
}

void assembler::jmp_mem(const mem &m) { op_rm(0, false, {0xff}, 4, m); }
void assembler::call(reg r) { op_rm(0, false, {0xff}, 2, r); }
void assembler::jmp_reg(reg r) { op_rm(0, false, {0xff}, 4, r); }

void
assembler::push(reg r)
{
	if (r >= 8)
		byte(0x41);
	byte(uint8_t(0x50 + (r & 7)));
}

void
assembler::pop(reg r)
{
	if (r >= 8)
		byte(0x41);
	byte(uint8_t(0x58 + (r & 7)));
}

void assembler::ret() { byte(0xc3); }

void
assembler::nop5()
{
	for (uint8_t b : {0x0f, 0x1f, 0x44, 0x00, 0x00})
		byte(b);
}

} // namespace board::cpu_impl::x86
