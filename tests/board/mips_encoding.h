// MIPS32 encodings of the instructions the board tests assemble by hand. They sit in an
// unnamed namespace so that a test's `using namespace mips` hides the host's own wait() and
// syscall().
#pragma once

#include <cstdint>

namespace {
namespace mips {
constexpr unsigned zero = 0, t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, t6 = 14;
constexpr unsigned t7 = 15, s0 = 16, s1 = 17, s2 = 18, s3 = 19, t8 = 24, t9 = 25, k0 = 26, k1 = 27, ra = 31;
constexpr uint32_t i_type(unsigned op, unsigned rs, unsigned rt, uint32_t imm)
{
	return op << 26 | rs << 21 | rt << 16 | (imm & 0xffff);
}
constexpr uint32_t addiu(unsigned rt, unsigned rs, int imm) { return i_type(9, rs, rt, uint32_t(imm)); }
constexpr uint32_t sb(unsigned rt, int off, unsigned base) { return i_type(40, base, rt, uint32_t(off)); }
constexpr uint32_t sh(unsigned rt, int off, unsigned base) { return i_type(41, base, rt, uint32_t(off)); }
constexpr uint32_t lhu(unsigned rt, int off, unsigned base) { return i_type(37, base, rt, uint32_t(off)); }
constexpr uint32_t bne(unsigned rs, unsigned rt, int off) { return i_type(5, rs, rt, uint32_t(off)); }
constexpr uint32_t andi(unsigned rt, unsigned rs, uint32_t imm) { return i_type(12, rs, rt, imm); }
constexpr uint32_t sll(unsigned rd, unsigned rt, unsigned sa) { return rt << 16 | rd << 11 | sa << 6; }
constexpr uint32_t lui(unsigned rt, uint32_t imm) { return i_type(15, 0, rt, imm); }
constexpr uint32_t ori(unsigned rt, unsigned rs, uint32_t imm) { return i_type(13, rs, rt, imm); }
constexpr uint32_t lw(unsigned rt, int off, unsigned base) { return i_type(35, base, rt, uint32_t(off)); }
constexpr uint32_t lb(unsigned rt, int off, unsigned base) { return i_type(32, base, rt, uint32_t(off)); }
constexpr uint32_t sw(unsigned rt, int off, unsigned base) { return i_type(43, base, rt, uint32_t(off)); }
constexpr uint32_t swl(unsigned rt, int off, unsigned base) { return i_type(42, base, rt, uint32_t(off)); }
constexpr uint32_t swr(unsigned rt, int off, unsigned base) { return i_type(46, base, rt, uint32_t(off)); }
constexpr uint32_t addu(unsigned rd, unsigned rs, unsigned rt) { return rs << 21 | rt << 16 | rd << 11 | 0x21; }
constexpr uint32_t xor_(unsigned rd, unsigned rs, unsigned rt) { return rs << 21 | rt << 16 | rd << 11 | 0x26; }
constexpr uint32_t srl(unsigned rd, unsigned rt, unsigned sa) { return rt << 16 | rd << 11 | sa << 6 | 2; }
constexpr uint32_t ll(unsigned rt, int off, unsigned base) { return i_type(48, base, rt, uint32_t(off)); }
constexpr uint32_t sc(unsigned rt, int off, unsigned base) { return i_type(56, base, rt, uint32_t(off)); }
constexpr uint32_t cache(unsigned op, int off, unsigned base) { return i_type(47, base, op, uint32_t(off)); }
constexpr uint32_t lwc1(unsigned ft, int off, unsigned base) { return i_type(49, base, ft, uint32_t(off)); }
constexpr uint32_t beq(unsigned rs, unsigned rt, int off) { return i_type(4, rs, rt, uint32_t(off)); }
constexpr uint32_t beql(unsigned rs, unsigned rt, int off) { return i_type(20, rs, rt, uint32_t(off)); }
constexpr uint32_t j(uint32_t target) { return 2u << 26 | ((target >> 2) & 0x3ffffff); }
constexpr uint32_t jr(unsigned rs) { return rs << 21 | 8; }
constexpr uint32_t jal(uint32_t target) { return 3u << 26 | ((target >> 2) & 0x3ffffff); }
constexpr uint32_t jalr(unsigned rs) { return rs << 21 | 31u << 11 | 9; }
constexpr uint32_t syscall(uint32_t code = 0) { return code << 6 | 12; }
constexpr uint32_t brk(uint32_t code = 0) { return code << 6 | 13; }
constexpr uint32_t mfc0(unsigned rt, unsigned rd, unsigned sel = 0) { return 0x40000000 | rt << 16 | rd << 11 | sel; }
constexpr uint32_t mtc0(unsigned rt, unsigned rd, unsigned sel = 0) { return 0x40800000 | rt << 16 | rd << 11 | sel; }
constexpr uint32_t mfc1(unsigned rt, unsigned fs) { return 0x44000000 | rt << 16 | fs << 11; }
constexpr uint32_t di(unsigned rt) { return 0x41606000 | rt << 16; }
constexpr uint32_t ei(unsigned rt) { return 0x41606020 | rt << 16; }
constexpr uint32_t rdhwr(unsigned rt, unsigned rd) { return 0x7c00003b | rt << 16 | rd << 11; }
constexpr uint32_t ext(unsigned rt, unsigned rs, unsigned pos, unsigned size)
{
	return 0x7c000000 | rs << 21 | rt << 16 | (size - 1) << 11 | pos << 6;
}
constexpr uint32_t ins(unsigned rt, unsigned rs, unsigned pos, unsigned size)
{
	return 0x7c000004 | rs << 21 | rt << 16 | (pos + size - 1) << 11 | pos << 6;
}
constexpr uint32_t seb(unsigned rd, unsigned rt) { return 0x7c000420 | rt << 16 | rd << 11; }
constexpr uint32_t rotr(unsigned rd, unsigned rt, unsigned sa) { return 0x00200002 | rt << 16 | rd << 11 | sa << 6; }
constexpr uint32_t tlbr = 0x42000001, tlbwi = 0x42000002, tlbwr = 0x42000006,
		   tlbp = 0x42000008, eret = 0x42000018, wait = 0x42000020, nop = 0;
} // namespace mips
} // namespace
