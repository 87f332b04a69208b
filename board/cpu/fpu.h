// Coprocessor 1: the floating-point unit of the "24kf" profile, a MIPS32 release 2 FPU with
// 64-bit registers (FIR.F64), the S, D, W and L formats, no paired single and no MIPS-3D,
// and the legacy NaN encoding (a quiet NaN has the top fraction bit clear).
//
// Layers: this header holds the register file, FCSR and the instruction entry points the
// interpreter calls; fpu.cpp decodes the COP1/COP1X words, moves registers, compares and
// applies FCSR (cause, flags, enables, the FP exception); fpu_ieee.cpp does the IEEE 754
// arithmetic and conversions on host floating point with the board's own NaN rules.
//
// Register file: fpr[i] holds register i; a single lives in the low word. With Status.FR
// set a double is fpr[i] whole; with FR clear it is the pair fpr[i] (low) and fpr[i + 1]
// (high) for an even i, and odd doubles are reserved instructions.
#pragma once

#include <cstdint>

namespace board::cpu_impl {

// FIR: F64, L, W, D, S; implementation 0x93, revision 0.
constexpr uint32_t fpu_fir = 0x00739300;

// FCSR fields.
constexpr uint32_t fcsr_rm = 3u, fcsr_flags_shift = 2, fcsr_enables_shift = 7,
		   fcsr_cause_shift = 12, fcsr_fcc0 = 1u << 23, fcsr_fs = 1u << 24;
// Bits that exist: RM, flags, enables, cause (with E), FCC0-7, FS. Bits 18-22 read zero.
constexpr uint32_t fcsr_writable = 0xff83ffffu;

// Exception bits, in the order of the FCSR fields (flags and enables have no E).
constexpr uint32_t fx_inexact = 1, fx_underflow = 2, fx_overflow = 4, fx_divzero = 8,
		   fx_invalid = 16, fx_unimplemented = 32;

// The result of one arithmetic operation: the value's bits and what it raised.
struct fp_result {
	uint64_t bits;
	uint32_t exc;
};

// Arithmetic (fpu_ieee.cpp). `rm` is FCSR.RM, `fs` is FCSR.FS (flush tiny results to
// zero). Singles travel in the low 32 bits.
enum class fp_op { add, sub, mul, div };
fp_result fp_binary_s(fp_op op, uint32_t a, uint32_t b, unsigned rm, bool fs);
fp_result fp_binary_d(fp_op op, uint64_t a, uint64_t b, unsigned rm, bool fs);
fp_result fp_sqrt_s(uint32_t a, unsigned rm, bool fs);
fp_result fp_sqrt_d(uint64_t a, unsigned rm, bool fs);
fp_result fp_s_to_d(uint32_t a);
fp_result fp_d_to_s(uint64_t a, unsigned rm, bool fs);
fp_result fp_int_to_s(int64_t v, unsigned rm);
fp_result fp_int_to_d(int64_t v, unsigned rm);
// To a 32- or 64-bit integer with rounding mode rm; NaN and out-of-range raise Invalid
// and give the largest positive integer.
fp_result fp_s_to_int(uint32_t a, unsigned rm, bool wide);
fp_result fp_d_to_int(uint64_t a, unsigned rm, bool wide);
// Compare: bit 0 unordered, bit 1 equal, bit 2 less; exc is Invalid for a signalling NaN
// (and for any NaN when `signalling`).
struct fp_compare {
	unsigned rel;
	uint32_t exc;
};
fp_compare fp_compare_s(uint32_t a, uint32_t b, bool signalling);
fp_compare fp_compare_d(uint64_t a, uint64_t b, bool signalling);

// The unit's state and its instructions. Every entry returns 0 or the ExcCode to raise
// (reserved instruction or floating-point exception); on an exception nothing but FCSR.cause
// has changed. The caller has checked Status.CU1.
struct fpu {
	uint64_t fpr[32];
	uint32_t fcsr;

	void reset();

	uint32_t read_w(unsigned r) const { return uint32_t(fpr[r]); }
	void write_w(unsigned r, uint32_t v) { fpr[r] = (fpr[r] & ~0xffffffffull) | v; }
	// Doubles: false for an odd register with FR clear.
	bool read_d(unsigned r, bool fr, uint64_t &v) const;
	bool write_d(unsigned r, bool fr, uint64_t v);

	// Condition code n (0-7).
	bool cc(unsigned n) const { return fcsr >> (n ? 24 + n : 23) & 1; }

	// COP1 (opcode 17) except the branches, COP1X arithmetic (opcode 19, function >= 32)
	// and SPECIAL MOVCI. gpr is the integer register file (index 0 is never written).
	unsigned cop1(uint32_t word, uint32_t *gpr, bool fr);
	unsigned cop1x(uint32_t word, bool fr);
	void movci(uint32_t word, uint32_t *gpr) const;
};

} // namespace board::cpu_impl
