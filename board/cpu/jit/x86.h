// An x86-64 assembler for the translator: the few instruction forms translated code needs,
// encoded as the AMD64 and Intel manuals give them.
//
// An instruction is: an operand-size prefix (0x66) for 16-bit forms, a REX prefix when a
// register above 7, a 64-bit operation or a byte register of sil/dil/spl/bpl needs one,
// the opcode, the ModRM byte, a SIB byte for an index or an rsp/r12 base, and the
// displacement (none, 8 or 32 bits; rbp/r13 as base always carry one).
//
// Operands are 32-bit unless a name ends in 64. Code goes into one of two sections, hot and
// cold, which finish() joins (cold after hot), so that the rare paths of a region stay out
// of its way. Jumps go to labels (rel32, resolved by finish) or to absolute host addresses
// (rel32 too, resolved once the code has its place: abs_fixups). The encoders are defined
// here so that the compiler's many calls of them inline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace board::cpu_impl::x86 {

enum reg : uint8_t {
	rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15,
	no_reg = 0xff,
};

// Condition codes, as in the low nibble of jcc/setcc/cmovcc.
enum cond : uint8_t {
	cc_o, cc_no, cc_b, cc_ae, cc_e, cc_ne, cc_be, cc_a,
	cc_s, cc_ns, cc_p, cc_np, cc_l, cc_ge, cc_le, cc_g,
};

inline cond
negate(cond c)
{
	return cond(c ^ 1);
}

struct mem {
	reg base;
	int32_t disp = 0;
	reg index = no_reg;
	uint8_t scale = 0;	// log2 of the index's factor
};

// A register or a memory operand.
struct rm {
	rm(reg r) : is_mem(false), r(r) {}
	rm(const mem &m) : is_mem(true), r(no_reg), m(m) {}
	bool is_mem;
	reg r;
	mem m{};
};

// The eight two-operand arithmetic operations, numbered as their /digit.
enum alu_op : uint8_t { op_add, op_or, op_adc, op_sbb, op_and, op_sub, op_xor, op_cmp };

// Shifts and rotations by their /digit.
enum shift_op : uint8_t { sh_rol = 0, sh_ror = 1, sh_shl = 4, sh_shr = 5, sh_sar = 7 };

using label = int;

class assembler {
public:
	enum section { hot, cold };

	assembler()
	{
		buf[hot].reserve(16384);
		buf[cold].reserve(16384);
	}

	// Emits into s from now on; returns the section it left.
	section use(section s)
	{
		section was = cur;
		cur = s;
		return was;
	}
	size_t size() const { return buf[cur].size(); }

	// Labels: made, then bound once, jumped to any number of times before or after.
	label new_label()
	{
		labels.push_back({cur, -1});
		return label(labels.size() - 1);
	}
	void bind(label l) { labels[l] = {cur, int(buf[cur].size())}; }
	bool bound(label l) const { return labels[l].pos >= 0; }

	// Joins the sections into code and resolves the jumps to labels; false when one was
	// never bound. Label offsets are then offsets into code.
	bool finish(std::vector<uint8_t> &code);
	size_t offset(label l) const
	{
		return size_t(labels[l].pos) + (labels[l].s == cold ? joined_hot : 0);
	}

	// Jumps and calls to absolute addresses, resolved when the code is placed (offsets into
	// the joined code once finish() ran).
	struct abs_fixup {
		size_t at;	// the rel32 field
		uintptr_t target;
	};
	std::vector<abs_fixup> abs_fixups;

	// Moves.
	void mov(reg d, reg s) { op_rm(0, false, {0x8b}, d, s); }
	void mov(reg d, const mem &s) { op_rm(0, false, {0x8b}, d, s); }
	void mov(reg d, const rm &s) { op_rm(0, false, {0x8b}, d, s); }
	void mov(const mem &d, reg s) { op_rm(0, false, {0x89}, s, d); }
	// Always the five-byte form: it leaves the flags alone.
	void mov(reg d, uint32_t imm)
	{
		if (d >= 8)
			byte(0x41);
		byte(uint8_t(0xb8 + (d & 7)));
		dword(imm);
	}
	void mov(const mem &d, uint32_t imm)
	{
		op_rm(0, false, {0xc7}, 0, d);
		dword(imm);
	}
	void zero(reg d) { op_rm(0, false, {0x33}, d, d); }	// xor: the flags change
	void mov64(reg d, reg s) { op_rm(0, true, {0x8b}, d, s); }
	void mov64(reg d, const mem &s) { op_rm(0, true, {0x8b}, d, s); }
	void mov64(const mem &d, reg s) { op_rm(0, true, {0x89}, s, d); }
	void mov64(reg d, uint64_t imm)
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
	void mov8(const mem &d, reg s) { op_rm(0, false, {0x88}, s, d, true); }
	void mov8(const mem &d, uint8_t imm)
	{
		op_rm(0, false, {0xc6}, 0, d);
		byte(imm);
	}
	void mov16(const mem &d, reg s) { op_rm(0x66, false, {0x89}, s, d); }
	void movzx8(reg d, const rm &s) { op_rm(0, false, {0x0f, 0xb6}, d, s, true); }
	void movzx16(reg d, const rm &s) { op_rm(0, false, {0x0f, 0xb7}, d, s); }
	void movsx8(reg d, const rm &s) { op_rm(0, false, {0x0f, 0xbe}, d, s, true); }
	void movsx16(reg d, const rm &s) { op_rm(0, false, {0x0f, 0xbf}, d, s); }
	void movsxd(reg d, const rm &s) { op_rm(0, true, {0x63}, d, s); }	// 64 from 32
	void lea(reg d, const mem &s) { op_rm(0, false, {0x8d}, d, s); }
	// The address of a label.
	void lea_rip64(reg d, label l)
	{
		byte(uint8_t(0x48 | (d >> 3) << 2));
		byte(0x8d);
		byte(uint8_t((d & 7) << 3 | 5));
		rel32_to(l);
	}

	// Arithmetic and logic.
	void alu(alu_op op, reg d, const rm &s) { op_rm(0, false, {uint8_t(op << 3 | 3)}, d, s); }
	void alu(alu_op op, const mem &d, reg s) { op_rm(0, false, {uint8_t(op << 3 | 1)}, s, d); }
	void alu(alu_op op, const rm &d, int32_t imm) { alu_imm(false, op, d, imm); }
	void alu64(alu_op op, reg d, const rm &s) { op_rm(0, true, {uint8_t(op << 3 | 3)}, d, s); }
	void alu64(alu_op op, const rm &d, int32_t imm) { alu_imm(true, op, d, imm); }
	void cmp8(const mem &d, uint8_t imm)
	{
		op_rm(0, false, {0x80}, op_cmp, d);
		byte(imm);
	}
	void test(const rm &d, reg s) { op_rm(0, false, {0x85}, s, d); }
	void test64(const rm &d, reg s) { op_rm(0, true, {0x85}, s, d); }
	void test_imm(const rm &d, uint32_t imm)
	{
		if (imm < 0x100) {	// the low byte alone
			op_rm(0, false, {0xf6}, 0, d, true);
			byte(uint8_t(imm));
		} else {
			op_rm(0, false, {0xf7}, 0, d);
			dword(imm);
		}
	}
	void shift(shift_op op, const rm &d, uint8_t count)
	{
		if (count == 1) {
			op_rm(0, false, {0xd1}, op, d);
			return;
		}
		op_rm(0, false, {0xc1}, op, d);
		byte(count);
	}
	void shift_cl(shift_op op, const rm &d) { op_rm(0, false, {0xd3}, op, d); }
	void shift64(shift_op op, reg d, uint8_t count)
	{
		op_rm(0, true, {0xc1}, op, d);
		byte(count);
	}
	void imul(reg d, const rm &s) { op_rm(0, false, {0x0f, 0xaf}, d, s); }
	void imul64(reg d, const rm &s) { op_rm(0, true, {0x0f, 0xaf}, d, s); }
	void div1(const rm &s) { op_rm(0, false, {0xf7}, 6, s); }	// eax, edx = edx:eax / s
	void idiv1(const rm &s) { op_rm(0, false, {0xf7}, 7, s); }
	void div64(const rm &s) { op_rm(0, true, {0xf7}, 6, s); }	// rdx:rax / s
	void cdq() { byte(0x99); }
	void not_(const rm &d) { op_rm(0, false, {0xf7}, 2, d); }
	void neg(const rm &d) { op_rm(0, false, {0xf7}, 3, d); }
	void bsr(reg d, const rm &s) { op_rm(0, false, {0x0f, 0xbd}, d, s); }
	// BMI2's rotate into another register, which leaves the flags alone (VEX.LZ.F2.0F3A.W0
	// F0 /r ib).
	void rorx(reg d, reg s, uint8_t count)
	{
		byte(0xc4);
		byte(uint8_t((d >= 8 ? 0 : 0x80) | 0x40 | (s >= 8 ? 0 : 0x20) | 0x03));
		byte(0x7b);
		byte(0xf0);
		byte(uint8_t(0xc0 | (d & 7) << 3 | (s & 7)));
		byte(count);
	}
	void bswap(reg d)
	{
		if (d >= 8)
			byte(0x41);
		byte(0x0f);
		byte(uint8_t(0xc8 + (d & 7)));
	}
	// The low byte of a register, or a byte in memory.
	void setcc(cond c, const rm &d) { op_rm(0, false, {0x0f, uint8_t(0x90 + c)}, 0, d, true); }
	void cmov(cond c, reg d, const rm &s) { op_rm(0, false, {0x0f, uint8_t(0x40 + c)}, d, s); }

	// Control.
	void jmp(label l)
	{
		byte(0xe9);
		rel32_to(l);
	}
	void jcc(cond c, label l)
	{
		byte(0x0f);
		byte(uint8_t(0x80 + c));
		rel32_to(l);
	}
	void call(label l)
	{
		byte(0xe8);
		rel32_to(l);
	}
	void jmp_abs(uintptr_t target)
	{
		byte(0xe9);
		abs_rel32(target);
	}
	void call_abs(uintptr_t target)
	{
		byte(0xe8);
		abs_rel32(target);
	}
	void jcc_abs(cond c, uintptr_t target)
	{
		byte(0x0f);
		byte(uint8_t(0x80 + c));
		abs_rel32(target);
	}
	void jmp_mem(const mem &m) { op_rm(0, false, {0xff}, 4, m); }	// jmp qword [m]
	void call_mem(const mem &m) { op_rm(0, false, {0xff}, 2, m); }
	void jmp_reg(reg r) { op_rm(0, false, {0xff}, 4, r); }
	void push(reg r)
	{
		if (r >= 8)
			byte(0x41);
		byte(uint8_t(0x50 + (r & 7)));
	}
	void pop(reg r)
	{
		if (r >= 8)
			byte(0x41);
		byte(uint8_t(0x58 + (r & 7)));
	}
	void ret() { byte(0xc3); }
	// The five-byte nop, a place to patch a jmp rel32 into.
	void nop5()
	{
		for (uint8_t b : {0x0f, 0x1f, 0x44, 0x00, 0x00})
			byte(b);
	}
	// Raw data, for the tables a region keeps beside its code.
	void data(const void *p, size_t n)
	{
		auto *b = static_cast<const uint8_t *>(p);
		buf[cur].insert(buf[cur].end(), b, b + n);
	}
	void align(size_t n)
	{
		while (buf[cur].size() % n)
			byte(0xcc);
	}

private:
	void byte(uint8_t b) { buf[cur].push_back(b); }
	void dword(uint32_t v)
	{
		uint8_t b[4];
		std::memcpy(b, &v, 4);
		buf[cur].insert(buf[cur].end(), b, b + 4);
	}
	void rex(bool w, unsigned r, const rm &m, bool byte_regs)
	{
		unsigned x = 0, b;
		bool low_byte_reg = byte_regs && r >= 4 && r < 8;
		if (m.is_mem) {
			b = m.m.base >> 3;
			x = m.m.index != no_reg ? m.m.index >> 3 : 0;
		} else {
			b = m.r >> 3;
			low_byte_reg |= byte_regs && m.r >= 4 && m.r < 8;
		}
		uint8_t v = uint8_t(0x40 | (w ? 8 : 0) | ((r >> 3) & 1) << 2 | (x & 1) << 1 | (b & 1));
		if (v != 0x40 || low_byte_reg)
			byte(v);
	}
	void modrm(unsigned r, const rm &m)
	{
		r &= 7;
		if (!m.is_mem) {
			byte(uint8_t(0xc0 | r << 3 | (m.r & 7)));
			return;
		}
		const mem &a = m.m;
		unsigned base = a.base & 7;
		bool need_sib = a.index != no_reg || base == 4;
		unsigned mod = a.disp == 0 && base != 5 ? 0 : a.disp >= -128 && a.disp <= 127 ? 1 : 2;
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
	// prefix (0x66 or 0), REX.W, opcode bytes, the /r or /digit field and the r/m operand.
	void op_rm(uint8_t prefix, bool w, std::initializer_list<uint8_t> opcode, unsigned r,
		   const rm &m, bool byte_regs = false)
	{
		if (prefix)
			byte(prefix);
		rex(w, r, m, byte_regs);
		for (uint8_t b : opcode)
			byte(b);
		modrm(r, m);
	}
	void alu_imm(bool w, alu_op op, const rm &d, int32_t imm)
	{
		if (imm >= -128 && imm <= 127) {
			op_rm(0, w, {0x83}, op, d);
			byte(uint8_t(int8_t(imm)));
		} else {
			op_rm(0, w, {0x81}, op, d);
			dword(uint32_t(imm));
		}
	}
	void rel32_to(label l)
	{
		fixups.push_back({cur, buf[cur].size(), l});
		dword(0);
	}
	void abs_rel32(uintptr_t target)
	{
		abs_pending.push_back({cur, buf[cur].size(), target});
		dword(0);
	}

	struct place {
		section s;
		int pos;
	};
	struct fixup {
		section s;
		size_t at;
		label l;
	};
	struct abs_fix {
		section s;
		size_t at;
		uintptr_t target;
	};
	std::vector<uint8_t> buf[2];
	section cur = hot;
	size_t joined_hot = 0;	// the hot section's size once finish() joined them
	std::vector<place> labels;
	std::vector<fixup> fixups;
	std::vector<abs_fix> abs_pending;
};

inline bool
assembler::finish(std::vector<uint8_t> &code)
{
	// The cold section starts aligned, for the tables in it.
	while (buf[hot].size() % 16)
		buf[hot].push_back(0xcc);
	const size_t hot_size = joined_hot = buf[hot].size();
	code = std::move(buf[hot]);
	code.insert(code.end(), buf[cold].begin(), buf[cold].end());
	auto at = [&](section s, size_t pos) { return pos + (s == cold ? hot_size : 0); };
	for (const fixup &f : fixups) {
		if (labels[f.l].pos < 0)
			return false;
		size_t field = at(f.s, f.at);
		int32_t rel = int32_t(at(labels[f.l].s, size_t(labels[f.l].pos)) - (field + 4));
		std::memcpy(&code[field], &rel, 4);
	}
	for (const abs_fix &f : abs_pending)
		abs_fixups.push_back({at(f.s, f.at), f.target});
	buf[hot].clear();
	buf[cold].clear();
	return true;
}

} // namespace board::cpu_impl::x86
