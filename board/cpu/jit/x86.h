// An x86-64 assembler for the translator: the few instruction forms translated code needs,
// encoded as the AMD64 and Intel manuals give them, into a growing byte vector.
//
// Operands are 32-bit unless a name ends in 64. Memory operands are base + index * scale +
// displacement; the encoder picks the short displacement forms and the SIB byte itself.
// Jumps go to labels of this assembler (rel32, resolved by finish) or to absolute host
// addresses (rel32 too, resolved once the code has its place: abs_fixups).
#pragma once

#include <cstddef>
#include <cstdint>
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
	std::vector<uint8_t> code;

	size_t size() const { return code.size(); }

	// Labels: made, then bound once, jumped to any number of times before or after.
	label new_label();
	void bind(label l);
	bool bound(label l) const { return labels[l] >= 0; }
	// Resolves every jump to a label; false when one was never bound.
	bool finish();

	// Jumps and calls to absolute addresses, resolved when the code is placed.
	struct abs_fixup {
		size_t at;	// the rel32 field
		uintptr_t target;
	};
	std::vector<abs_fixup> abs_fixups;

	// Moves.
	void mov(reg d, reg s);
	void mov(reg d, const mem &s);
	void mov(reg d, const rm &s);
	void mov(const mem &d, reg s);
	void mov(reg d, uint32_t imm);
	void mov(const mem &d, uint32_t imm);
	void mov64(reg d, reg s);
	void mov64(reg d, const mem &s);
	void mov64(const mem &d, reg s);
	void mov64(reg d, uint64_t imm);
	void mov8(const mem &d, reg s);
	void mov8(const mem &d, uint8_t imm);
	void mov16(const mem &d, reg s);
	void movzx8(reg d, const rm &s);
	void movzx16(reg d, const rm &s);
	void movsx8(reg d, const rm &s);
	void movsx16(reg d, const rm &s);
	void movsxd(reg d, const rm &s);	// 64-bit from 32-bit, sign-extended
	void lea(reg d, const mem &s);
	void lea64(reg d, const mem &s);
	void lea_rip64(reg d, label l);	// the address of a label

	// Arithmetic and logic.
	void alu(alu_op op, reg d, const rm &s);
	void alu(alu_op op, const mem &d, reg s);
	void alu(alu_op op, const rm &d, int32_t imm);
	void alu64(alu_op op, reg d, const rm &s);
	void alu64(alu_op op, const rm &d, int32_t imm);
	void cmp8(const mem &d, uint8_t imm);
	void test(const rm &d, reg s);
	void test(const rm &d, uint32_t imm);
	void test64(const rm &d, reg s);
	void shift(shift_op op, const rm &d, uint8_t count);
	void shift_cl(shift_op op, const rm &d);
	void shift64(shift_op op, reg d, uint8_t count);
	void imul(reg d, const rm &s);
	void imul64(reg d, const rm &s);
	void mul1(const rm &s);		// edx:eax = eax * s, unsigned
	void idiv1(const rm &s);	// eax, edx = edx:eax / s
	void div1(const rm &s);
	void div64(const rm &s);	// rdx:rax / s, unsigned
	void cdq();
	void not_(const rm &d);
	void neg(const rm &d);
	void bsr(reg d, const rm &s);
	void bswap(reg d);
	void setcc(cond c, const rm &d);	// the low byte of a register, or a byte in memory
	void cmov(cond c, reg d, const rm &s);

	// Control.
	void jmp(label l);
	void call(label l);
	void jcc(cond c, label l);
	void jmp_abs(uintptr_t target);
	void jcc_abs(cond c, uintptr_t target);
	void jmp_mem(const mem &m);	// jmp qword [m]
	void call(reg r);
	void jmp_reg(reg r);
	void push(reg r);
	void pop(reg r);
	void ret();
	void nop5();	// the five-byte nop, a place to patch a jmp rel32 into
	size_t here() const { return code.size(); }

private:
	void byte(uint8_t b) { code.push_back(b); }
	void dword(uint32_t v);
	void rex(bool w, unsigned r, const rm &m, bool byte_regs = false);
	void modrm(unsigned r, const rm &m);
	// prefix (0x66 or 0), REX.W, opcode bytes, the /r or /digit field and the r/m operand.
	void op_rm(uint8_t prefix, bool w, std::initializer_list<uint8_t> opcode, unsigned r,
		   const rm &m, bool byte_regs = false);
	void rel32_to(label l);

	std::vector<int> labels;	// position, or -1 while unbound
	struct fixup {
		size_t at;
		label l;
	};
	std::vector<fixup> fixups;
};

} // namespace board::cpu_impl::x86
