// The FPU's instructions: register moves, control registers, the arithmetic of the S, D, W
// and L formats, compares and conditional moves, and the COP1X multiply-add group. Loads,
// stores and branches are the interpreter's (execute_ops.inc).
//
// Every arithmetic instruction (everything but moves) replaces FCSR.cause with what it
// raised. When a raised bit is enabled, or the unimplemented-operation bit E is raised, the
// instruction ends in the floating-point exception with its destination unchanged;
// otherwise the raised bits join the sticky flags and the result is written.
#include "fpu.h"
#include "state.h"

namespace board::cpu_impl {
namespace {

enum : unsigned { fmt_s = 16, fmt_d = 17, fmt_w = 20, fmt_l = 21 };

constexpr uint32_t cause_mask = 0x3fu << fcsr_cause_shift;

struct fields {
	unsigned fmt, ft, fs, fd, fn;
	explicit fields(uint32_t w)
		: fmt(w >> 21 & 31), ft(w >> 16 & 31), fs(w >> 11 & 31), fd(w >> 6 & 31),
		  fn(w & 63)
	{
	}
};

// round, trunc, ceil and floor (functions 8-15) round as RN, RZ, RP and RM: the low two
// bits of the function are the FCSR.RM value of their mode.
constexpr unsigned fixed_mode(unsigned fn) { return fn & 3; }

} // namespace

void
fpu::reset()
{
	for (auto &r : fpr)
		r = 0;
	fcsr = 0;
}

bool
fpu::read_d(unsigned r, bool fr, uint64_t &v) const
{
	if (fr) {
		v = fpr[r];
		return true;
	}
	if (r & 1)
		return false;
	v = uint64_t(uint32_t(fpr[r + 1])) << 32 | uint32_t(fpr[r]);
	return true;
}

bool
fpu::write_d(unsigned r, bool fr, uint64_t v)
{
	if (fr) {
		fpr[r] = v;
		return true;
	}
	if (r & 1)
		return false;
	write_w(r, uint32_t(v));
	write_w(r + 1, uint32_t(v >> 32));
	return true;
}

namespace {

// Applies what an arithmetic instruction raised; exc_fpe when it traps.
unsigned
complete(uint32_t &fcsr, uint32_t exc)
{
	fcsr = (fcsr & ~cause_mask) | exc << fcsr_cause_shift;
	uint32_t enables = fcsr >> fcsr_enables_shift & 31;
	if (exc & (enables | fx_unimplemented))
		return exc_fpe;
	fcsr |= (exc & 31) << fcsr_flags_shift;
	return 0;
}

// ctc1 to FCSR (or one of its views) may itself leave an enabled cause bit set: that raises
// the floating-point exception at the ctc1, after the write.
unsigned
control_trap(uint32_t fcsr)
{
	uint32_t cause = fcsr >> fcsr_cause_shift & 63;
	uint32_t enables = (fcsr >> fcsr_enables_shift & 31) | fx_unimplemented;
	return cause & enables ? unsigned(exc_fpe) : 0u;
}

uint32_t
control_read(uint32_t fcsr, unsigned reg)
{
	switch (reg) {
	case 0:
		return fpu_fir;
	case 25:	// FCCR: FCC7-0
		return (fcsr >> 24 & 0xfe) | (fcsr >> 23 & 1);
	case 26:	// FEXR: cause and flags
		return fcsr & 0x0003f07c;
	case 28:	// FENR: enables, FS (in bit 2) and RM
		return (fcsr & 0xf83) | (fcsr >> 22 & 4);
	case 31:
		return fcsr;
	}
	return 0;
}

// Writes through the views change only the bits the view shows.
uint32_t
control_write(uint32_t fcsr, unsigned reg, uint32_t v)
{
	switch (reg) {
	case 25:
		return (fcsr & ~0xfe800000u) | (v & 0xfe) << 24 | (v & 1) << 23;
	case 26:
		return (fcsr & ~0x0003f07cu) | (v & 0x0003f07c);
	case 28:
		return (fcsr & ~0x01000f83u) | (v & 0xf83) | (v & 4) << 22;
	case 31:
		return v & fcsr_writable;
	}
	return fcsr;
}

} // namespace

unsigned
fpu::cop1(uint32_t w, uint32_t *gpr, bool fr)
{
	fields f(w);
	const unsigned rm = fcsr & fcsr_rm;
	const bool fs = fcsr & fcsr_fs;
	auto set_gpr = [&](uint32_t v) {
		if (f.ft)
			gpr[f.ft] = v;
	};

	switch (f.fmt) {
	case 0:	// mfc1
		set_gpr(read_w(f.fs));
		return 0;
	case 2:	// cfc1
		if (f.fs != 0 && f.fs != 25 && f.fs != 26 && f.fs != 28 && f.fs != 31)
			return exc_ri;
		set_gpr(control_read(fcsr, f.fs));
		return 0;
	case 3:	// mfhc1
		set_gpr(fr ? uint32_t(fpr[f.fs] >> 32) : read_w(f.fs | 1));
		return 0;
	case 4:	// mtc1
		write_w(f.fs, gpr[f.ft]);
		return 0;
	case 6:	// ctc1
		if (f.fs != 25 && f.fs != 26 && f.fs != 28 && f.fs != 31)
			return exc_ri;
		fcsr = control_write(fcsr, f.fs, gpr[f.ft]);
		return control_trap(fcsr);
	case 7:	// mthc1
		if (fr)
			fpr[f.fs] = (fpr[f.fs] & 0xffffffffull) | uint64_t(gpr[f.ft]) << 32;
		else
			write_w(f.fs | 1, gpr[f.ft]);
		return 0;
	case fmt_s:
	case fmt_d:
		break;
	case fmt_w:
	case fmt_l: {
		// Only the conversions to S and D exist for the fixed-point formats; L needs FR.
		if ((f.fn != 32 && f.fn != 33) || (f.fmt == fmt_l && !fr))
			return exc_ri;
		int64_t v = f.fmt == fmt_w ? int32_t(read_w(f.fs)) : int64_t(fpr[f.fs]);
		uint64_t probe;
		if (f.fn == 33 && !read_d(f.fd, fr, probe))
			return exc_ri;
		fp_result r = f.fn == 32 ? fp_int_to_s(v, rm) : fp_int_to_d(v, rm);
		if (unsigned e = complete(fcsr, r.exc))
			return e;
		if (f.fn == 32)
			write_w(f.fd, uint32_t(r.bits));
		else
			write_d(f.fd, fr, r.bits);
		return 0;
	}
	default:
		return exc_ri;
	}

	// S and D. Operands are read as the format says; an odd double register without FR is
	// a reserved instruction before anything else happens. ft is a second operand only for
	// the arithmetic and compares, fd a double only where the result is one.
	const bool dbl = f.fmt == fmt_d;
	const bool two = f.fn < 4 || f.fn >= 48;
	const bool wide_result = f.fn <= 7 || (f.fn >= 17 && f.fn <= 22) || f.fn == 33;
	uint64_t a = 0, b = 0, probe;
	if (dbl) {
		if (!read_d(f.fs, fr, a) || (two && !read_d(f.ft, fr, b)) ||
		    (wide_result && !read_d(f.fd, fr, probe)))
			return exc_ri;
	} else {
		a = read_w(f.fs);
		b = read_w(f.ft);
		if (f.fn == 33 && !read_d(f.fd, fr, probe))
			return exc_ri;
	}
	auto write = [&](uint64_t v) {
		if (dbl)
			write_d(f.fd, fr, v);
		else
			write_w(f.fd, uint32_t(v));
	};
	auto arith = [&](fp_result r) -> unsigned {
		if (unsigned e = complete(fcsr, r.exc))
			return e;
		write(r.bits);
		return 0;
	};
	auto binary = [&](fp_op op, uint64_t x, uint64_t y) {
		return dbl ? fp_binary_d(op, x, y, rm, fs)
			   : fp_binary_s(op, uint32_t(x), uint32_t(y), rm, fs);
	};
	auto root = [&](uint64_t x) {
		return dbl ? fp_sqrt_d(x, rm, fs) : fp_sqrt_s(uint32_t(x), rm, fs);
	};
	auto to_int = [&](unsigned mode, bool wide) {
		return dbl ? fp_d_to_int(a, mode, wide) : fp_s_to_int(uint32_t(a), mode, wide);
	};
	const uint64_t sign = dbl ? 1ull << 63 : 1ull << 31;
	const uint64_t one = dbl ? 0x3ff0000000000000ull : 0x3f800000ull;

	switch (f.fn) {
	case 0:
		return arith(binary(fp_op::add, a, b));
	case 1:
		return arith(binary(fp_op::sub, a, b));
	case 2:
		return arith(binary(fp_op::mul, a, b));
	case 3:
		return arith(binary(fp_op::div, a, b));
	case 4:
		return arith(root(a));
	case 5:	// abs, mov, neg: bit copies that leave FCSR alone
		write(a & ~sign);
		return 0;
	case 6:
		write(a);
		return 0;
	case 7:
		write(a ^ sign);
		return 0;
	case 8: case 9: case 10: case 11:	// round/trunc/ceil/floor.l
		if (!fr)
			return exc_ri;
		{
			fp_result r = to_int(fixed_mode(f.fn), true);
			if (unsigned e = complete(fcsr, r.exc))
				return e;
			fpr[f.fd] = r.bits;
		}
		return 0;
	case 12: case 13: case 14: case 15: {	// round/trunc/ceil/floor.w
		fp_result r = to_int(fixed_mode(f.fn), false);
		if (unsigned e = complete(fcsr, r.exc))
			return e;
		write_w(f.fd, uint32_t(r.bits));
		return 0;
	}
	case 17:	// movf/movt.fmt: ft bits 2-4 are the condition code, bit 0 true/false
		if (cc(f.ft >> 2) == (f.ft & 1))
			write(a);
		return 0;
	case 18:	// movz.fmt, movn.fmt: ft names a general register
		if (gpr[f.ft] == 0)
			write(a);
		return 0;
	case 19:
		if (gpr[f.ft] != 0)
			write(a);
		return 0;
	case 21:
		return arith(binary(fp_op::div, one, a));
	case 22: {	// rsqrt: the square root, then its reciprocal, each rounded
		fp_result s = root(a);
		fp_result q = binary(fp_op::div, one, s.bits);
		q.exc |= s.exc;
		return arith(q);
	}
	case 32: {	// cvt.s.d
		if (!dbl)
			return exc_ri;
		fp_result r = fp_d_to_s(a, rm, fs);
		if (unsigned e = complete(fcsr, r.exc))
			return e;
		write_w(f.fd, uint32_t(r.bits));
		return 0;
	}
	case 33: {	// cvt.d.s
		if (dbl)
			return exc_ri;
		fp_result r = fp_s_to_d(uint32_t(a));
		if (unsigned e = complete(fcsr, r.exc))
			return e;
		write_d(f.fd, fr, r.bits);
		return 0;
	}
	case 36: {	// cvt.w
		fp_result r = to_int(rm, false);
		if (unsigned e = complete(fcsr, r.exc))
			return e;
		write_w(f.fd, uint32_t(r.bits));
		return 0;
	}
	case 37: {	// cvt.l
		if (!fr)
			return exc_ri;
		fp_result r = to_int(rm, true);
		if (unsigned e = complete(fcsr, r.exc))
			return e;
		fpr[f.fd] = r.bits;
		return 0;
	}
	}
	if (f.fn >= 48) {	// c.cond.fmt: cond bit 0 unordered, 1 equal, 2 less, 3 signalling
		unsigned cond = f.fn & 15;
		fp_compare c = dbl ? fp_compare_d(a, b, cond & 8)
				   : fp_compare_s(uint32_t(a), uint32_t(b), cond & 8);
		if (unsigned e = complete(fcsr, c.exc))
			return e;
		unsigned n = f.fd >> 2;
		uint32_t bit = n ? 1u << (24 + n) : fcsr_fcc0;
		fcsr = (c.rel & cond & 7) ? fcsr | bit : fcsr & ~bit;
		return 0;
	}
	return exc_ri;
}

// madd, msub, nmadd, nmsub: fd = ±(fs * ft ± fr) with the product rounded first, as two
// operations whose exceptions add up; the negation of the n-forms flips the sign of any
// result, a NaN included.
unsigned
fpu::cop1x(uint32_t w, bool fr)
{
	unsigned rr = w >> 21 & 31, ft = w >> 16 & 31, fs = w >> 11 & 31, fd = w >> 6 & 31;
	unsigned fn = w & 63, group = fn >> 3, format = fn & 7;
	if (group < 4 || format > 1)
		return exc_ri;
	const bool dbl = format == 1;
	const unsigned rm = fcsr & fcsr_rm;
	const bool flush = fcsr & fcsr_fs;
	uint64_t a, b, c, probe;
	if (dbl) {
		if (!read_d(fs, fr, a) || !read_d(ft, fr, b) || !read_d(rr, fr, c) ||
		    !read_d(fd, fr, probe))
			return exc_ri;
	} else {
		a = read_w(fs);
		b = read_w(ft);
		c = read_w(rr);
	}
	auto binary = [&](fp_op op, uint64_t x, uint64_t y) {
		return dbl ? fp_binary_d(op, x, y, rm, flush)
			   : fp_binary_s(op, uint32_t(x), uint32_t(y), rm, flush);
	};
	fp_result p = binary(fp_op::mul, a, b);
	fp_result r = binary(group == 4 || group == 6 ? fp_op::add : fp_op::sub, p.bits, c);
	r.exc |= p.exc;
	if (group >= 6)
		r.bits ^= dbl ? 1ull << 63 : 1ull << 31;
	if (unsigned e = complete(fcsr, r.exc))
		return e;
	if (dbl)
		write_d(fd, fr, r.bits);
	else
		write_w(fd, uint32_t(r.bits));
	return 0;
}

void
fpu::movci(uint32_t w, uint32_t *gpr) const
{
	unsigned rs = w >> 21 & 31, rd = w >> 11 & 31, n = w >> 18 & 7;
	bool tf = w >> 16 & 1;
	if (rd && cc(n) == tf)
		gpr[rd] = gpr[rs];
}

} // namespace board::cpu_impl
