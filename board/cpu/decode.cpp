// Predecoding of MIPS32 instruction words into operation records (see decode.h).
//
// The opcode map is the MIPS32 release 2 one of the 4KEc: no MIPS16, no microMIPS, no FPU,
// no DSP. Everything the core does not implement decodes to the exception it raises:
// reserved instruction, or coprocessor unusable with the coprocessor number for the
// coprocessor 1, 2 and 3 spaces. On the release-1 profile the release-2 additions (ext,
// ins, wsbh, seb, seh, rotr, rotrv, rdhwr, di, ei, rdpgpr, wrpgpr, synci, jr.hb, jalr.hb)
// decode as reserved instructions. A model with an FPU decodes the coprocessor 1 space
// (COP1, COP1X, the FP loads and stores, MOVCI) to the FPU's records; which of those are
// reserved is the FPU's business (fpu.cpp), after its usability check.
#include "decode.h"

namespace board::cpu_impl {
namespace {

op
make(op_kind k, unsigned rs = 0, unsigned rt = 0, unsigned rd = 0, uint32_t imm = 0)
{
	return op{uint8_t(k), uint8_t(rs), uint8_t(rt), uint8_t(rd), imm};
}

unsigned
dst(unsigned r)
{
	return r ? r : sink;
}

uint32_t
sext16(uint32_t w)
{
	return uint32_t(int32_t(int16_t(w & 0xffff)));
}

op
decode_special(uint32_t w, bool r2, bool fpu)
{
	unsigned rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
	unsigned sa = (w >> 6) & 31, fn = w & 63;
	auto alu = [&](op_kind k) { return rd ? make(k, rs, rt, rd) : make(k_nop); };

	switch (fn) {
	case 0:	// sll; nop, ssnop and ehb are sll $0, $0, 0/1/3
		return rd ? make(k_sll, 0, rt, rd, sa) : make(k_nop);
	case 1:	// movf/movt: floating-point condition moves
		return fpu ? make(k_movci, 0, 0, 0, w) : make(k_cpu1, 0, 0, 0, 1);
	case 2:
		if (rs == 1 && r2)
			return rd ? make(k_rotr, 0, rt, rd, sa) : make(k_nop);
		if (rs != 0)
			return make(k_ri);
		return rd ? make(k_srl, 0, rt, rd, sa) : make(k_nop);
	case 3:
		return rd ? make(k_sra, 0, rt, rd, sa) : make(k_nop);
	case 4:
		return alu(k_sllv);
	case 6:
		if (sa == 1 && r2)
			return alu(k_rotrv);
		if (sa != 0)
			return make(k_ri);
		return alu(k_srlv);
	case 7:
		return alu(k_srav);
	case 8:	// jr; bit 10 is the hazard-barrier hint of jr.hb (release 2)
		if (sa & 0x10 && !r2)
			return make(k_ri);
		return make(k_jr, rs);
	case 9:
		if (sa & 0x10 && !r2)
			return make(k_ri);
		return make(k_jalr, rs, 0, dst(rd));
	case 10:
		return alu(k_movz);
	case 11:
		return alu(k_movn);
	case 12:
		return make(k_syscall);
	case 13:
		return make(k_brk);
	case 15:	// sync (any stype)
		return make(k_nop);
	case 16:
		return rd ? make(k_mfhi, 0, 0, rd) : make(k_nop);
	case 17:
		return make(k_mthi, rs);
	case 18:
		return rd ? make(k_mflo, 0, 0, rd) : make(k_nop);
	case 19:
		return make(k_mtlo, rs);
	case 24:
		return make(k_mult, rs, rt);
	case 25:
		return make(k_multu, rs, rt);
	case 26:
		return make(k_div, rs, rt);
	case 27:
		return make(k_divu, rs, rt);
	case 32:	// add traps on overflow even when the result is discarded
		return make(k_add, rs, rt, dst(rd));
	case 33:
		return alu(k_addu);
	case 34:
		return make(k_sub, rs, rt, dst(rd));
	case 35:
		return alu(k_subu);
	case 36:
		return alu(k_and_);
	case 37:
		return alu(k_or_);
	case 38:
		return alu(k_xor_);
	case 39:
		return alu(k_nor);
	case 42:
		return alu(k_slt);
	case 43:
		return alu(k_sltu);
	case 48:
		return make(k_tge, rs, rt);
	case 49:
		return make(k_tgeu, rs, rt);
	case 50:
		return make(k_tlt, rs, rt);
	case 51:
		return make(k_tltu, rs, rt);
	case 52:
		return make(k_teq, rs, rt);
	case 54:
		return make(k_tne, rs, rt);
	}
	return make(k_ri);
}

op
decode_regimm(uint32_t w, unsigned index, bool r2)
{
	unsigned rs = (w >> 21) & 31, rt = (w >> 16) & 31;
	uint32_t rel = index * 4 + 4 + (sext16(w) << 2);
	uint32_t imm = sext16(w);
	switch (rt) {
	case 0:
		return make(k_bltz, rs, 0, 0, rel);
	case 1:
		return make(k_bgez, rs, 0, 0, rel);
	case 2:
		return make(k_bltzl, rs, 0, 0, rel);
	case 3:
		return make(k_bgezl, rs, 0, 0, rel);
	case 8:
		return make(k_tgei, rs, 0, 0, imm);
	case 9:
		return make(k_tgeiu, rs, 0, 0, imm);
	case 10:
		return make(k_tlti, rs, 0, 0, imm);
	case 11:
		return make(k_tltiu, rs, 0, 0, imm);
	case 12:
		return make(k_teqi, rs, 0, 0, imm);
	case 14:
		return make(k_tnei, rs, 0, 0, imm);
	case 16:
		return make(k_bltzal, rs, 0, 0, rel);
	case 17:
		return make(k_bgezal, rs, 0, 0, rel);
	case 18:
		return make(k_bltzall, rs, 0, 0, rel);
	case 19:
		return make(k_bgezall, rs, 0, 0, rel);
	case 31:	// synci: reaches fetched code only with the strict instruction cache
		return r2 ? make(k_synci, rs, 0, 0, imm) : make(k_ri);
	}
	return make(k_ri);
}

op
decode_cop0(uint32_t w, bool r2)
{
	unsigned rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
	if (rs & 0x10) {	// CO: the TLB, eret, wait
		switch (w & 63) {
		case 1:
			return make(k_tlbr);
		case 2:
			return make(k_tlbwi);
		case 6:
			return make(k_tlbwr);
		case 8:
			return make(k_tlbp);
		case 24:
			return make(k_eret);
		case 32:
			return make(k_wait);
		}
		return make(k_ri);	// including deret outside debug mode
	}
	switch (rs) {
	case 0:
		return make(k_mfc0, 0, dst(rt), rd, w & 7);
	case 4:
		return make(k_mtc0, 0, rt, rd, w & 7);
	case 10:
		return r2 ? make(k_rdpgpr, 0, rt, dst(rd)) : make(k_ri);
	case 11:	// MFMC0: di/ei when rd = 12, sel 0
		if (!r2 || rd != 12 || (w & 0x7df) != 0)
			return make(k_ri);
		return make((w & 0x20) ? k_ei : k_di, 0, dst(rt));
	case 14:
		return r2 ? make(k_wrpgpr, 0, rt, dst(rd)) : make(k_ri);
	}
	return make(k_ri);
}

op
decode_special2(uint32_t w)
{
	unsigned rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
	switch (w & 63) {
	case 0:
		return make(k_madd, rs, rt);
	case 1:
		return make(k_maddu, rs, rt);
	case 2:	// mul leaves HI and LO as they were
		return rd ? make(k_mul, rs, rt, rd) : make(k_nop);
	case 4:
		return make(k_msub, rs, rt);
	case 5:
		return make(k_msubu, rs, rt);
	case 32:
		return rd ? make(k_clz, rs, 0, rd) : make(k_nop);
	case 33:
		return rd ? make(k_clo, rs, 0, rd) : make(k_nop);
	}
	return make(k_ri);	// including sdbbp: no EJTAG debug mode is modelled
}

op
decode_special3(uint32_t w, bool r2)
{
	if (!r2)
		return make(k_ri);
	unsigned rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
	unsigned sa = (w >> 6) & 31;
	switch (w & 63) {
	case 0: {	// ext rt, rs, pos = sa, size = rd + 1
		unsigned size = rd + 1;
		return make(k_ext, rs, 0, dst(rt), sa | size << 8);
	}
	case 4: {	// ins rt, rs, pos = sa, size = rd - sa + 1 (none when rd < sa)
		unsigned size = rd >= sa ? rd - sa + 1 : 0;
		return make(k_ins, rs, rt, dst(rt), sa | size << 8);
	}
	case 32:
		switch (sa) {
		case 2:
			return make(k_wsbh, 0, rt, dst(rd));
		case 16:
			return make(k_seb, 0, rt, dst(rd));
		case 24:
			return make(k_seh, 0, rt, dst(rd));
		}
		return make(k_ri);
	case 59:
		return make(k_rdhwr, 0, dst(rt), rd);
	}
	return make(k_ri);
}

// COP1 with an FPU: the branches here, everything else in fpu.cpp.
op
decode_cop1(uint32_t w, unsigned index)
{
	unsigned rs = (w >> 21) & 31, rt = (w >> 16) & 31;
	if (rs != 8)
		return make(k_fpu, 0, 0, 0, w);
	static const op_kind bc1[4] = {k_bc1f, k_bc1t, k_bc1fl, k_bc1tl};
	return make(bc1[rt & 3], 0, rt >> 2, 0, index * 4 + 4 + (sext16(w) << 2));
}

// COP1X with an FPU: the indexed loads and stores here, the rest in fpu.cpp.
op
decode_cop1x(uint32_t w)
{
	unsigned base = (w >> 21) & 31, index = (w >> 16) & 31;
	unsigned fs = (w >> 11) & 31, fd = (w >> 6) & 31;
	switch (w & 63) {
	case 0:
		return make(k_lwxc1, base, index, fd);
	case 1:
		return make(k_ldxc1, base, index, fd);
	case 8:
		return make(k_swxc1, base, index, fs);
	case 9:
		return make(k_sdxc1, base, index, fs);
	}
	return make(k_cop1x, 0, 0, 0, w);
}

} // namespace

op
decode(uint32_t w, unsigned index, bool r2, bool fpu)
{
	unsigned opc = w >> 26;
	unsigned rs = (w >> 21) & 31, rt = (w >> 16) & 31;
	uint32_t imm = sext16(w);
	uint32_t rel = index * 4 + 4 + (imm << 2);
	auto alui = [&](op_kind k, uint32_t v) { return rt ? make(k, rs, rt, 0, v) : make(k_nop); };

	switch (opc) {
	case 0:
		return decode_special(w, r2, fpu);
	case 1:
		return decode_regimm(w, index, r2);
	case 2:
		return make(k_j, 0, 0, 0, (w & 0x3ffffff) << 2);
	case 3:
		return make(k_jal, 0, 0, 0, (w & 0x3ffffff) << 2);
	case 4:
		return rs == rt ? make(k_b, 0, 0, 0, rel) : make(k_beq, rs, rt, 0, rel);
	case 5:
		return make(k_bne, rs, rt, 0, rel);
	case 6:
		return make(k_blez, rs, 0, 0, rel);
	case 7:
		return make(k_bgtz, rs, 0, 0, rel);
	case 8:
		return make(k_addi, rs, dst(rt), 0, imm);
	case 9:
		return alui(k_addiu, imm);
	case 10:
		return alui(k_slti, imm);
	case 11:
		return alui(k_sltiu, imm);
	case 12:
		return alui(k_andi, w & 0xffff);
	case 13:
		return alui(k_ori, w & 0xffff);
	case 14:
		return alui(k_xori, w & 0xffff);
	case 15:
		return rt ? make(k_li, 0, rt, 0, w << 16) : make(k_nop);
	case 16:
		return decode_cop0(w, r2);
	case 17:	// COP1
		return fpu ? decode_cop1(w, index) : make(k_cpu1, 0, 0, 0, 1);
	case 18:	// COP2
		return make(k_cpu2, 0, 0, 0, 2);
	case 19:	// COP1X on release 2; the old COP3 space on release 1
		if (!r2)
			return make(k_cpu3, 0, 0, 0, 3);
		return fpu ? decode_cop1x(w) : make(k_cpu1, 0, 0, 0, 1);
	case 20:
		return make(k_beql, rs, rt, 0, rel);
	case 21:
		return make(k_bnel, rs, rt, 0, rel);
	case 22:
		return make(k_blezl, rs, 0, 0, rel);
	case 23:
		return make(k_bgtzl, rs, 0, 0, rel);
	case 28:
		return decode_special2(w);
	case 31:
		return decode_special3(w, r2);
	case 32:
		return make(k_lb, rs, dst(rt), 0, imm);
	case 33:
		return make(k_lh, rs, dst(rt), 0, imm);
	case 34:
		return make(k_lwl, rs, rt, dst(rt), imm);
	case 35:
		return make(k_lw, rs, dst(rt), 0, imm);
	case 36:
		return make(k_lbu, rs, dst(rt), 0, imm);
	case 37:
		return make(k_lhu, rs, dst(rt), 0, imm);
	case 38:
		return make(k_lwr, rs, rt, dst(rt), imm);
	case 40:
		return make(k_sb, rs, rt, 0, imm);
	case 41:
		return make(k_sh, rs, rt, 0, imm);
	case 42:
		return make(k_swl, rs, rt, 0, imm);
	case 43:
		return make(k_sw, rs, rt, 0, imm);
	case 46:
		return make(k_swr, rs, rt, 0, imm);
	case 47:
		return make(k_cache, rs, rt, 0, imm);
	case 48:
		return make(k_ll, rs, dst(rt), 0, imm);
	case 49:
		return fpu ? make(k_lwc1, rs, rt, 0, imm) : make(k_cpu1, 0, 0, 0, 1);
	case 53:
		return fpu ? make(k_ldc1, rs, rt, 0, imm) : make(k_cpu1, 0, 0, 0, 1);
	case 57:
		return fpu ? make(k_swc1, rs, rt, 0, imm) : make(k_cpu1, 0, 0, 0, 1);
	case 61:
		return fpu ? make(k_sdc1, rs, rt, 0, imm) : make(k_cpu1, 0, 0, 0, 1);
	case 50:	// lwc2
	case 54:	// ldc2
	case 58:	// swc2
	case 62:	// sdc2
		return make(k_cpu2, 0, 0, 0, 2);
	case 51:	// pref: no caches to prefetch into
		return make(k_nop);
	case 56:
		return make(k_sc, rs, rt, dst(rt), imm);
	}
	return make(k_ri);	// jalx (no MIPS16) and the 64-bit and unused slots
}

} // namespace board::cpu_impl
