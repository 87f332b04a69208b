// The instructions translated code does in registers: arithmetic, logic, shifts, HI/LO,
// multiplication and division, bit fields, traps, and the Status moves of kernel mode.
//
// x86 arithmetic has two operands, so rd = rs op rt becomes a move of rs into rd's host
// register and the operation with rt; a guest register kept in the state is an operand in
// memory. $0 is never read from the state: it folds into constants.
#include "compiler.h"

namespace board::cpu_impl {

cond
compiler::compare(const op &o)
{
	if (two_sources(o.kind)) {
		bool eq = o.kind == k_beq || o.kind == k_beql;
		unsigned x = o.rs, y = o.rt;
		if (x == 0)
			std::swap(x, y);
		if (x == 0) {	// both $0
			a.alu(op_cmp, rax, rm(rax));
		} else if (y == 0) {
			if (pinned(x) != no_reg)
				a.test(pinned(x), pinned(x));
			else
				a.alu(op_cmp, gm(x), 0);
		} else {
			reg rx = load(x, rax);
			a.alu(op_cmp, rx, src(y));
		}
		return eq ? cc_e : cc_ne;
	}
	unsigned x = o.rs;
	if (x == 0) {
		a.zero(rax);
	} else if (pinned(x) != no_reg) {
		a.test(pinned(x), pinned(x));
	} else {
		a.alu(op_cmp, gm(x), 0);
	}
	return compare_zero_cond(o.kind);
}

// The condition of a branch that compares one register with zero.
cond
compare_zero_cond(uint8_t k)
{
	switch (k) {
	case k_bltz: case k_bltzl: case k_bltzal: case k_bltzall:
		return cc_l;
	case k_bgez: case k_bgezl: case k_bgezal: case k_bgezall:
		return cc_ge;
	case k_blez: case k_blezl:
		return cc_le;
	default:
		return cc_g;
	}
}

// Operations whose code leaves rdx alone and cannot end the block but by an exception.
bool
leaves_rdx(uint8_t k)
{
	switch (k) {
	case k_lb: case k_lh: case k_lw: case k_lbu: case k_lhu: case k_sb: case k_sh: case k_sw:
	case k_lwl: case k_lwr: case k_swl: case k_swr: case k_ll: case k_sc: case k_cache:
	case k_mfc0: case k_mtc0: case k_rdhwr: case k_div: case k_divu: case k_madd:
	case k_maddu: case k_msub: case k_msubu: case k_clz: case k_clo: case k_ei:
	case k_syscall: case k_brk: case k_ri: case k_cpu1: case k_cpu2: case k_cpu3:
		return false;
	}
	return true;
}

// Operations done in host registers but rdx, that cannot fault or end the block.
bool
register_only(uint8_t k)
{
	switch (k) {
	case k_nop: case k_sll: case k_srl: case k_sra: case k_rotr: case k_sllv: case k_srlv:
	case k_srav: case k_rotrv: case k_addu: case k_subu: case k_and_: case k_or_: case k_xor_:
	case k_nor: case k_slt: case k_sltu: case k_slti: case k_sltiu: case k_addiu: case k_andi:
	case k_ori: case k_xori: case k_li: case k_mul:
		return true;
	}
	return false;
}

// rd = rs op rt.
void
compiler::alu3(alu_op aop, const op &o, bool commutative)
{
	unsigned d = o.rd, s = o.rs, t = o.rt;
	if (d == 0 || d >= 32)
		return;
	if (t == 0 && (aop == op_add || aop == op_sub || aop == op_or || aop == op_xor)) {
		move(d, s);
		return;
	}
	if (s == 0 && commutative && aop != op_and) {
		move(d, t);
		return;
	}
	if ((s == 0 || t == 0) && aop == op_and) {
		set_const(d, 0);
		return;
	}
	reg pd = pinned(d);
	if (aop == op_add && s != d && t != d && pinned(s) != no_reg && pinned(t) != no_reg) {
		// The sum of two registers into a third in one instruction.
		a.lea(pd != no_reg ? pd : rax, mem{pinned(s), 0, pinned(t)});
		if (pd == no_reg)
			a.mov(gm(d), rax);
		return;
	}
	auto operand = [&](unsigned g, reg into) { a.alu(aop, into, src(g)); };
	if (pd != no_reg) {
		if (s == d) {
			operand(t, pd);
			return;
		}
		if (t == d) {
			if (commutative) {
				operand(s, pd);
				return;
			}
			load_into(rax, s);
			operand(t, rax);
			a.mov(pd, rax);
			return;
		}
		load_into(pd, s);
		operand(t, pd);
		return;
	}
	load_into(rax, s);
	operand(t, rax);
	a.mov(gm(d), rax);
}

// d = s op imm.
void
compiler::alu_imm(alu_op aop, unsigned d, unsigned s, uint32_t imm)
{
	if (d == 0 || d >= 32)
		return;
	if (s == 0) {
		set_const(d, aop == op_and ? 0 : imm);
		return;
	}
	const bool no_op = imm == 0 && aop != op_and;
	reg pd = pinned(d);
	if (pd != no_reg) {
		if (s != d) {
			if (aop == op_add && pinned(s) != no_reg) {
				a.lea(pd, mem{pinned(s), int32_t(imm)});
				return;
			}
			a.mov(pd, src(s));
		}
		if (!no_op)
			a.alu(aop, pd, int32_t(imm));
		return;
	}
	if (s == d) {
		if (!no_op)
			a.alu(aop, gm(d), int32_t(imm));
		return;
	}
	load_into(rax, s);
	if (!no_op)
		a.alu(aop, rax, int32_t(imm));
	a.mov(gm(d), rax);
}

void
compiler::shift_const(shift_op sop, const op &o)
{
	unsigned d = o.rd;
	if (d == 0 || d >= 32)
		return;
	if (o.rt == 0) {
		set_const(d, 0);
		return;
	}
	reg pd = pinned(d);
	reg w = pd != no_reg ? pd : rax;
	if (!(pd != no_reg && o.rt == d))
		a.mov(w, src(o.rt));
	if (o.imm)
		a.shift(sop, w, uint8_t(o.imm));
	if (w == rax)
		a.mov(gm(d), rax);
}

// srl d, s, n into a register of its own that the block's next instruction masks (andi
// d, d, m) to bits the shift filled from s: a rotation does it without a copy first.
bool
compiler::shift_right_masked(const op &o, const insn_ctx &c)
{
	const block &b = *cur_block;
	const unsigned body_end = b.start + b.count - (b.end == end_branch ? 2 : 0);
	const unsigned d = o.rd;
	const reg pd = pinned(d), ps = pinned(o.rt);
	if (!in.bmi2 || c.index + 1 >= body_end || pd == no_reg || ps == no_reg ||
	    d == o.rt || !o.imm)
		return false;
	const op &m = ops[c.index + 1];
	if (m.kind != k_andi || m.rs != d || m.rt != d || (uint64_t(m.imm) >> (32 - o.imm)))
		return false;
	a.rorx(pd, ps, uint8_t(o.imm));
	return true;
}

void
compiler::shift_var(shift_op sop, const op &o)
{
	unsigned d = o.rd;
	if (d == 0 || d >= 32)
		return;
	load_into(rcx, o.rs);
	load_into(rax, o.rt);
	a.shift_cl(sop, rax);
	def(d, rax);
}

void
compiler::set_less(const op &o, bool imm, bool is_unsigned)
{
	unsigned d = imm ? o.rt : o.rd;
	if (d == 0 || d >= 32)
		return;
	reg x = load(o.rs, rax);
	if (imm)
		a.alu(op_cmp, x, int32_t(o.imm));
	else if (o.rt == 0)
		a.alu(op_cmp, x, 0);
	else
		a.alu(op_cmp, x, src(o.rt));
	a.setcc(is_unsigned ? cc_b : cc_l, rax);
	a.movzx8(rax, rax);
	def(d, rax);
}

void
compiler::raise_path(label l, unsigned code, const insn_ctx &c)
{
	auto was = a.use(assembler::cold);
	a.bind(l);
	a.mov(rcx, code);
	call(h.raise, c);
	a.use(was);
}

// x aop= the immediate (imm) or rt.
void
compiler::with_second(alu_op aop, reg x, const op &o, bool imm)
{
	if (imm)
		a.alu(aop, x, int32_t(o.imm));
	else if (o.rt == 0)
		a.alu(aop, x, 0);
	else
		a.alu(aop, x, src(o.rt));
}

void
compiler::trap(const op &o, cond c, bool imm, const insn_ctx &ic)
{
	with_second(op_cmp, load(o.rs, rax), o, imm);
	label l = a.new_label();
	a.jcc(c, l);
	raise_path(l, exc_tr, ic);
}

// add, sub, addi: the destination stays as it was when they trap.
void
compiler::overflow_op(alu_op aop, const op &o, bool imm, const insn_ctx &ic)
{
	load_into(rax, o.rs);
	with_second(aop, rax, o, imm);
	label l = a.new_label();
	a.jcc(cc_o, l);
	raise_path(l, exc_ov, ic);
	def(imm ? o.rt : o.rd, rax);
}

// HI:LO = rs * rt (accumulate: +1 adds to HI:LO, -1 subtracts from it).
void
compiler::mult(const op &o, bool is_signed, int accumulate)
{
	auto operand = [&](reg into, unsigned g) {
		if (g == 0)
			a.mov(into, 0u);
		else if (is_signed)
			a.movsxd(into, src(g));
		else
			a.mov(into, src(g));
	};
	operand(rax, o.rs);
	operand(rcx, o.rt);
	a.imul64(rax, rcx);
	mem lo{rbp, off.lo}, hi{rbp, off.hi};
	if (accumulate) {
		a.mov(rdx, lo);
		a.mov(rcx, hi);
		a.shift64(sh_shl, rcx, 32);
		a.alu64(op_or, rdx, rm(rcx));
		if (accumulate > 0) {
			a.alu64(op_add, rax, rm(rdx));
		} else {
			a.alu64(op_sub, rdx, rm(rax));
			a.mov64(rax, rdx);
		}
	}
	a.mov(lo, rax);
	a.shift64(sh_shr, rax, 32);
	a.mov(hi, rax);
}

// Division by zero leaves LO = 0xffffffff and HI = the dividend; 0x80000000 / -1 gives LO =
// 0x80000000 and HI = 0 (the host would fault on both).
void
compiler::divide(const op &o, bool is_signed)
{
	mem lo{rbp, off.lo}, hi{rbp, off.hi};
	load_into(rcx, o.rt);
	load_into(rax, o.rs);
	label zero = a.new_label(), overflow = a.new_label(), done = a.new_label();
	a.test(rcx, rcx);
	a.jcc(cc_e, zero);
	if (is_signed) {
		label normal = a.new_label();
		a.alu(op_cmp, rcx, -1);
		a.jcc(cc_ne, normal);
		a.alu(op_cmp, rax, int32_t(0x80000000u));
		a.jcc(cc_e, overflow);
		a.bind(normal);
		a.cdq();
		a.idiv1(rcx);
	} else {
		a.zero(rdx);
		a.div1(rcx);
	}
	a.mov(lo, rax);
	a.mov(hi, rdx);
	a.bind(done);
	auto was = a.use(assembler::cold);
	a.bind(zero);
	a.mov(lo, 0xffffffffu);
	a.mov(hi, rax);
	a.jmp(done);
	if (is_signed) {
		a.bind(overflow);
		a.mov(lo, rax);
		a.mov(hi, 0u);
		a.jmp(done);
	}
	a.use(was);
}

// clz/clo: 31 - the index of the highest set bit, 32 for none.
void
compiler::count_leading(const op &o, bool ones)
{
	if (o.rd == 0 || o.rd >= 32)
		return;
	reg v = load(o.rs, rcx);
	if (ones) {
		if (v != rcx)
			a.mov(rcx, v);
		a.not_(rcx);
		v = rcx;
	}
	a.mov(rdx, 0xffffffffu);
	a.bsr(rax, v);
	a.cmov(cc_e, rax, rdx);
	a.neg(rax);
	a.alu(op_add, rax, 31);
	def(o.rd, rax);
}

void
compiler::cond_move(const op &o, bool if_zero)
{
	unsigned d = o.rd;
	if (d == 0 || d >= 32)
		return;
	if (o.rt == 0) {
		if (if_zero)
			move(d, o.rs);
		return;
	}
	load_into(rax, o.rs);
	if (pinned(o.rt) != no_reg)
		a.test(pinned(o.rt), pinned(o.rt));
	else
		a.alu(op_cmp, gm(o.rt), 0);
	reg pd = pinned(d);
	if (pd != no_reg) {
		a.cmov(if_zero ? cc_e : cc_ne, pd, rax);
		return;
	}
	a.mov(rcx, gm(d));
	a.cmov(if_zero ? cc_e : cc_ne, rcx, rax);
	a.mov(gm(d), rcx);
}

// ext, ins, wsbh, seb, seh.
void
compiler::bit_field(const op &o)
{
	if (o.rd == 0 || o.rd >= 32)
		return;
	unsigned lsb = o.imm & 0xff, size = o.imm >> 8;
	switch (o.kind) {
	case k_ext:
		load_into(rax, o.rs);
		if (lsb)
			a.shift(sh_shr, rax, uint8_t(lsb));
		if (size < 32)
			a.alu(op_and, rax, int32_t((1u << size) - 1));
		break;
	case k_ins: {
		uint32_t m = (size < 32 ? (1u << size) - 1 : 0xffffffffu) << lsb;
		load_into(rax, o.rs);
		if (lsb)
			a.shift(sh_shl, rax, uint8_t(lsb));
		a.alu(op_and, rax, int32_t(m));
		load_into(rcx, o.rt);
		a.alu(op_and, rcx, int32_t(~m));
		a.alu(op_or, rax, rm(rcx));
		break;
	}
	case k_wsbh:
		load_into(rax, o.rt);
		a.bswap(rax);
		a.shift(sh_ror, rax, 16);
		break;
	case k_seb:
		load_into(rax, o.rt);
		a.movsx8(rax, rax);
		break;
	default:
		load_into(rax, o.rt);
		a.movsx16(rax, rax);
		break;
	}
	def(o.rd, rax);
}

// di/ei in kernel mode: rt = Status, then IE off or on. ei may make an interrupt pending,
// which the run loop looks for.
void
compiler::status_op(const op &o, const insn_ctx &c)
{
	mem status{rbp, off.status};
	if (o.rt && o.rt < 32) {
		reg w = pinned(o.rt) != no_reg ? pinned(o.rt) : rax;
		a.mov(w, status);
		def(o.rt, w);
	}
	if (o.kind == k_di) {
		a.alu(op_and, status, int32_t(~st_ie));
		return;
	}
	a.alu(op_or, status, int32_t(st_ie));
	exit_after(c, true);
}

void
compiler::emit_insn(const op &o, const insn_ctx &c)
{
	const bool keeps_check = register_only(o.kind) && !(uses(o).writes >> checked.base & 1);
	const bool word_load = o.kind == k_lw && leaves_word_index(o);
	switch (o.kind) {
	case k_nop: case k_synci:	// synci acts only with the strict instruction cache
		break;
	case k_sll: shift_const(sh_shl, o); break;
	case k_srl:
		if (!shift_right_masked(o, c))
			shift_const(sh_shr, o);
		break;
	case k_sra: shift_const(sh_sar, o); break;
	case k_rotr: shift_const(sh_ror, o); break;
	case k_sllv: shift_var(sh_shl, o); break;
	case k_srlv: shift_var(sh_shr, o); break;
	case k_srav: shift_var(sh_sar, o); break;
	case k_rotrv: shift_var(sh_ror, o); break;
	case k_movz: cond_move(o, true); break;
	case k_movn: cond_move(o, false); break;
	case k_mfhi: case k_mflo:
		if (o.rd && o.rd < 32) {
			reg w = pinned(o.rd) != no_reg ? pinned(o.rd) : rax;
			a.mov(w, mem{rbp, o.kind == k_mfhi ? off.hi : off.lo});
			def(o.rd, w);
		}
		break;
	case k_mthi: case k_mtlo:
		a.mov(mem{rbp, o.kind == k_mthi ? off.hi : off.lo}, load(o.rs, rax));
		break;
	case k_mult: mult(o, true, 0); break;
	case k_multu: mult(o, false, 0); break;
	case k_madd: mult(o, true, 1); break;
	case k_maddu: mult(o, false, 1); break;
	case k_msub: mult(o, true, -1); break;
	case k_msubu: mult(o, false, -1); break;
	case k_div: divide(o, true); break;
	case k_divu: divide(o, false); break;
	case k_add: overflow_op(op_add, o, false, c); break;
	case k_sub: overflow_op(op_sub, o, false, c); break;
	case k_addi: overflow_op(op_add, o, true, c); break;
	case k_addu: alu3(op_add, o, true); break;
	case k_subu:
		if (o.rs == 0 && o.rd && o.rd < 32) {
			load_into(rax, o.rt);
			a.neg(rax);
			def(o.rd, rax);
		} else {
			alu3(op_sub, o, false);
		}
		break;
	case k_and_: alu3(op_and, o, true); break;
	case k_or_: alu3(op_or, o, true); break;
	case k_xor_: alu3(op_xor, o, true); break;
	case k_nor:
		if (o.rd && o.rd < 32) {
			load_into(rax, o.rs);
			if (o.rt)
				a.alu(op_or, rax, src(o.rt));
			a.not_(rax);
			def(o.rd, rax);
		}
		break;
	case k_slt: set_less(o, false, false); break;
	case k_sltu: set_less(o, false, true); break;
	case k_slti: set_less(o, true, false); break;
	case k_sltiu: set_less(o, true, true); break;
	case k_mul:
		if (o.rd && o.rd < 32) {
			if (o.rs == 0 || o.rt == 0) {
				set_const(o.rd, 0);
				break;
			}
			reg pd = pinned(o.rd);
			if (pd != no_reg && (o.rd == o.rs || o.rd == o.rt)) {
				a.imul(pd, src(o.rd == o.rs ? o.rt : o.rs));
				break;
			}
			reg w = pd != no_reg ? pd : rax;
			load_into(w, o.rs);
			a.imul(w, src(o.rt));
			def(o.rd, w);
		}
		break;
	case k_tge: trap(o, cc_ge, false, c); break;
	case k_tgeu: trap(o, cc_ae, false, c); break;
	case k_tlt: trap(o, cc_l, false, c); break;
	case k_tltu: trap(o, cc_b, false, c); break;
	case k_teq: trap(o, cc_e, false, c); break;
	case k_tne: trap(o, cc_ne, false, c); break;
	case k_tgei: trap(o, cc_ge, true, c); break;
	case k_tgeiu: trap(o, cc_ae, true, c); break;
	case k_tlti: trap(o, cc_l, true, c); break;
	case k_tltiu: trap(o, cc_b, true, c); break;
	case k_teqi: trap(o, cc_e, true, c); break;
	case k_tnei: trap(o, cc_ne, true, c); break;
	case k_addiu: alu_imm(op_add, o.rt, o.rs, o.imm); break;
	case k_andi: alu_imm(op_and, o.rt, o.rs, o.imm); break;
	case k_ori: alu_imm(op_or, o.rt, o.rs, o.imm); break;
	case k_xori: alu_imm(op_xor, o.rt, o.rs, o.imm); break;
	case k_li: set_const(o.rt, o.imm); break;
	case k_clz: count_leading(o, false); break;
	case k_clo: count_leading(o, true); break;
	case k_ext: case k_ins: case k_wsbh: case k_seb: case k_seh:
		bit_field(o);
		break;
	case k_lb: load_op(o, helpers::lb, c); break;
	case k_lbu: load_op(o, helpers::lbu, c); break;
	case k_lh: load_op(o, helpers::lh, c); break;
	case k_lhu: load_op(o, helpers::lhu, c); break;
	case k_lw: load_op(o, helpers::lw, c); break;
	case k_sb: store_op(o, 1, c); break;
	case k_sh: store_op(o, 2, c); break;
	case k_sw: store_op(o, 4, c); break;
	case k_di: case k_ei:
		status_op(o, c);
		break;
	case k_mfc0: case k_mtc0: case k_rdhwr: case k_cache: case k_lwl: case k_lwr:
	case k_swl: case k_swr: case k_ll: case k_sc:
		helper_op(o, c);
		break;
	case k_syscall: case k_brk: case k_ri: case k_cpu1: case k_cpu2: case k_cpu3: {
		static const struct {
			uint8_t kind;
			uint32_t code;
		} raises[] = {{k_syscall, exc_sys}, {k_brk, exc_bp}, {k_ri, exc_ri},
			      {k_cpu1, exc_cpu | 1u << 8}, {k_cpu2, exc_cpu | 2u << 8},
			      {k_cpu3, exc_cpu | 3u << 8}};
		uint32_t code = 0;
		for (const auto &r : raises)
			if (r.kind == o.kind)
				code = r.code;
		a.mov(rcx, code);
		call(h.raise, c);	// always ends the block
		break;
	}
	}
	checked = word_load ? word_check{o.rs, o.imm} : keeps_check ? checked : word_check{};
}

} // namespace board::cpu_impl
