// Predecoding: one 32-bit instruction word becomes one compact operation record.
//
// A record names its handler (kind) and carries the register numbers and the immediate the
// handler needs, already extended, shifted or turned into a branch offset, so that the
// interpreter does no field extraction at run time. Destination registers are "sink
// adjusted": a write to $0 is decoded as a write to the sink register 32, which nothing
// reads, so handlers never test for $0. Records are 8 bytes; a decoded 4 KB page is 1024 of
// them plus a sentinel.
#pragma once

#include <cstdint>

namespace board::cpu_impl {

// Every handler of the interpreter, in table order. `decode` must stay first (kind 0), so
// that a zero-filled page is a page of "decode me" records; `refetch` is the page-end
// sentinel and the "look the PC up again" record.
#define CPU_OP_LIST(X)                                                                     \
	X(decode) X(refetch) X(ri) X(cpu1) X(cpu2) X(cpu3) X(nop)                          \
	X(sll) X(srl) X(sra) X(rotr) X(sllv) X(srlv) X(srav) X(rotrv)                      \
	X(jr) X(jalr) X(movz) X(movn) X(syscall) X(brk)                                    \
	X(mfhi) X(mthi) X(mflo) X(mtlo) X(mult) X(multu) X(div) X(divu)                    \
	X(add) X(addu) X(sub) X(subu) X(and_) X(or_) X(xor_) X(nor) X(slt) X(sltu)         \
	X(tge) X(tgeu) X(tlt) X(tltu) X(teq) X(tne)                                        \
	X(bltz) X(bgez) X(bltzl) X(bgezl) X(bltzal) X(bgezal) X(bltzall) X(bgezall)        \
	X(tgei) X(tgeiu) X(tlti) X(tltiu) X(teqi) X(tnei)                                  \
	X(j) X(jal) X(b) X(beq) X(bne) X(blez) X(bgtz) X(beql) X(bnel) X(blezl) X(bgtzl)   \
	X(addi) X(addiu) X(slti) X(sltiu) X(andi) X(ori) X(xori) X(li)                     \
	X(mfc0) X(mtc0) X(di) X(ei) X(rdpgpr) X(wrpgpr)                                    \
	X(tlbr) X(tlbwi) X(tlbwr) X(tlbp) X(eret) X(wait)                                  \
	X(madd) X(maddu) X(mul) X(msub) X(msubu) X(clz) X(clo)                             \
	X(ext) X(ins) X(wsbh) X(seb) X(seh) X(rdhwr)                                       \
	X(lb) X(lh) X(lwl) X(lw) X(lbu) X(lhu) X(lwr)                                      \
	X(sb) X(sh) X(swl) X(sw) X(swr) X(cache) X(synci) X(ll) X(sc)                    \
	X(fpu) X(cop1x) X(movci) X(bc1f) X(bc1t) X(bc1fl) X(bc1tl)                         \
	X(lwc1) X(ldc1) X(swc1) X(sdc1) X(lwxc1) X(ldxc1) X(swxc1) X(sdxc1)

enum op_kind : uint8_t {
#define CPU_OP_ENUM(n) k_##n,
	CPU_OP_LIST(CPU_OP_ENUM)
#undef CPU_OP_ENUM
	k_count
};
static_assert(k_decode == 0, "a zero-filled page must decode lazily");

constexpr unsigned sink = 32;	// destination index for writes to $0

// Field use by kind:
//   ALU register forms: rs, rt sources, rd destination; shifts by constant: imm = sa.
//   ALU immediate forms: rs source, rt destination, imm = extended immediate (li: value).
//   Conditional branches: rs, rt sources, imm = byte offset of the target from the start of
//   the page the branch was decoded in (index * 4 + 4 + offset), added to the page's
//   virtual base at run time. j/jal: imm = target bits 0-27.
//   jr/jalr: rs target, rd link destination.
//   Loads: rs base, rt destination, imm = offset. Stores: rs base, rt value. lwl/lwr/sc:
//   rt source (merge value / stored value), rd destination.
//   mfc0/mtc0: rt GPR (destination for mfc0), rd CP0 register, imm = select.
//   ext/ins: rs source, rt old value (ins), rd destination, imm = lsb | size << 8.
//   rdhwr: rd hardware register, rt destination.
//   cache: rs base, rt the operation field, imm = offset.
//   synci: rs base, imm = offset.
//   Trap and exception kinds: imm carries the coprocessor number for cpu1..3.
//   FPU (models with one): fpu, cop1x, movci: imm = the instruction word. bc1*: rt = the
//   condition code, imm as for branches. lwc1..sdc1: rs base, rt FP register, imm = offset;
//   the indexed forms: rs base, rt index register, rd FP register.
struct op {
	uint8_t kind;
	uint8_t rs, rt, rd;
	uint32_t imm;
};
static_assert(sizeof(op) == 8, "operation records are kept compact");

// Decodes word, found at word index `index` of its page, for a release-2 core when r2 and
// for a core with an FPU when fpu.
op decode(uint32_t word, unsigned index, bool r2, bool fpu = false);

} // namespace board::cpu_impl
