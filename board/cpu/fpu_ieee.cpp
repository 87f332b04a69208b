// IEEE 754 arithmetic of the FPU on the host's floating point.
//
// The host computes every ordinary result: its single and double types are IEEE binary32
// and binary64, its rounding mode is set from FCSR.RM around each operation and its
// exception flags are read back. What the FPU does differently is done here:
//   - NaNs use the legacy encoding (a quiet NaN has the top fraction bit clear). Any NaN
//     result is the default NaN; a signalling NaN operand also raises Invalid.
//   - Underflow is tininess after rounding and inexactness, as on the host. FCSR.FS
//     flushes a result whose exact value lies below the smallest normal number (before
//     rounding, so also one that rounded up to it) to a zero of its sign, raising nothing.
//     That one case is decided again in a wider format rounded toward zero. Operands are
//     used as they are, denormal or not.
//   - Integer conversions of NaNs and out-of-range values give the largest positive
//     integer and raise Invalid.
//
// This file is built with -frounding-math; operands pass through volatile locals so that the
// compiler neither folds an operation nor moves it out of its rounding mode.
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>

#include "fpu.h"

namespace board::cpu_impl {
namespace {

template <class F> struct fmt;
template <> struct fmt<float> {
	using bits = uint32_t;
	static constexpr bits sign = 0x80000000u, exp = 0x7f800000u, frac = 0x007fffffu;
	static constexpr bits quiet_bit = 0x00400000u;	// set: signalling (legacy encoding)
	static constexpr bits default_nan = 0x7fbfffffu;
};
template <> struct fmt<double> {
	using bits = uint64_t;
	static constexpr bits sign = 0x8000000000000000ull, exp = 0x7ff0000000000000ull,
			      frac = 0x000fffffffffffffull;
	static constexpr bits quiet_bit = 0x0008000000000000ull;
	static constexpr bits default_nan = 0x7ff7ffffffffffffull;
};

template <class F>
bool
is_nan(typename fmt<F>::bits b)
{
	return (b & fmt<F>::exp) == fmt<F>::exp && (b & fmt<F>::frac);
}

template <class F>
bool
is_snan(typename fmt<F>::bits b)
{
	return is_nan<F>(b) && (b & fmt<F>::quiet_bit);
}

template <class F>
bool
is_denormal(typename fmt<F>::bits b)
{
	return (b & fmt<F>::exp) == 0 && (b & fmt<F>::frac);
}

template <class F>
F
from_bits(typename fmt<F>::bits b)
{
	F f;
	std::memcpy(&f, &b, sizeof f);
	return f;
}

template <class F>
typename fmt<F>::bits
to_bits(F f)
{
	typename fmt<F>::bits b;
	std::memcpy(&b, &f, sizeof b);
	return b;
}

// NaN operands give the default NaN, raising Invalid for a signalling one. False when no
// operand is a NaN.
template <class F>
bool
nan_operands(typename fmt<F>::bits a, typename fmt<F>::bits b, bool two, fp_result &out)
{
	if (!is_nan<F>(a) && !(two && is_nan<F>(b)))
		return false;
	bool snan = is_snan<F>(a) || (two && is_snan<F>(b));
	out = {fmt<F>::default_nan, snan ? fx_invalid : 0};
	return true;
}

int
host_mode(unsigned rm)
{
	static const int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
	return modes[rm & 3];
}

// The host's rounding mode for one operation, and its exception flags afterwards. The host
// is left in round-to-nearest with clear flags.
class host_rounding {
public:
	explicit host_rounding(unsigned rm) : changed(rm & 3)
	{
		if (changed)
			std::fesetround(host_mode(rm));
		std::feclearexcept(FE_ALL_EXCEPT);
	}
	~host_rounding()
	{
		if (changed)
			std::fesetround(FE_TONEAREST);
		std::feclearexcept(FE_ALL_EXCEPT);
	}
	host_rounding(const host_rounding &) = delete;
	host_rounding &operator=(const host_rounding &) = delete;

	static uint32_t
	raised()
	{
		int e = std::fetestexcept(FE_ALL_EXCEPT);
		return (e & FE_INEXACT ? fx_inexact : 0) | (e & FE_UNDERFLOW ? fx_underflow : 0) |
		       (e & FE_OVERFLOW ? fx_overflow : 0) | (e & FE_DIVBYZERO ? fx_divzero : 0) |
		       (e & FE_INVALID ? fx_invalid : 0);
	}

private:
	bool changed;
};

// The smallest normal number of the format.
template <class F>
constexpr typename fmt<F>::bits min_normal = fmt<F>::frac + 1;

// The wider host format that decides whether an exact result is below the smallest normal.
template <class F> struct wider;
template <> struct wider<float> { using type = double; };
template <> struct wider<double> { using type = long double; };

// A computed result: an invalid operation's NaN becomes the default NaN, and with FCSR.FS a
// result below the smallest normal number becomes a zero of its sign. `below_min` tells
// whether the exact result is below it; it is asked only about an inexact result that was
// rounded to the smallest normal number itself.
template <class F, class Below>
fp_result
finish(F r, uint32_t exc, bool fs, Below below_min)
{
	auto b = to_bits<F>(r);
	if (is_nan<F>(b))
		return {fmt<F>::default_nan, exc};
	if (!fs)
		return {b, exc};
	auto mag = b & ~fmt<F>::sign;
	bool inexact = exc & fx_inexact;
	if (is_denormal<F>(b) || (mag == 0 && inexact) ||
	    (mag == min_normal<F> && inexact && below_min()))
		return {b & fmt<F>::sign, 0};
	return {b, exc};
}

template <class F>
F
compute(fp_op op, F x, F y)
{
	switch (op) {
	case fp_op::add:
		return x + y;
	case fp_op::sub:
		return x - y;
	case fp_op::mul:
		return x * y;
	default:
		return x / y;
	}
}

template <class F>
fp_result
binary(fp_op op, typename fmt<F>::bits a, typename fmt<F>::bits b, unsigned rm, bool fs)
{
	fp_result out;
	if (nan_operands<F>(a, b, true, out))
		return out;
	volatile F x = from_bits<F>(a), y = from_bits<F>(b);
	volatile F r;
	uint32_t exc;
	{
		host_rounding h(rm);
		r = compute(op, x, y);
		exc = host_rounding::raised();
	}
	// Rounded toward zero in the wider format, the result stays below the smallest normal
	// number exactly when the exact result is below it.
	auto below_min = [&] {
		using W = typename wider<F>::type;
		volatile W wx = x, wy = y;
		volatile W w;
		{
			host_rounding h(1);
			w = compute<W>(op, wx, wy);
		}
		return std::fabs(W(w)) < W(from_bits<F>(min_normal<F>));
	};
	return finish<F>(r, exc, fs, below_min);
}

template <class F>
fp_result
square_root(typename fmt<F>::bits a, unsigned rm, bool fs)
{
	fp_result out;
	if (nan_operands<F>(a, a, false, out))
		return out;
	volatile F x = from_bits<F>(a);
	volatile F r;
	uint32_t exc;
	{
		host_rounding h(rm);
		r = std::sqrt(x);
		exc = host_rounding::raised();
	}
	// A square root is never near the smallest normal number: its operand would lie far
	// below the smallest denormal.
	return finish<F>(r, exc, fs, [] { return false; });
}

// Float to integer: rounded in mode rm, Invalid with the largest positive integer when the
// value is a NaN or does not fit.
template <class F>
fp_result
to_int(typename fmt<F>::bits a, unsigned rm, bool wide)
{
	const uint64_t overflow = wide ? 0x7fffffffffffffffull : 0x7fffffffull;
	if (is_nan<F>(a))
		return {overflow, fx_invalid};
	volatile F x = from_bits<F>(a);
	volatile F r;
	{
		host_rounding h(rm);
		r = std::nearbyint(x);
	}
	// Both limits are powers of two, exact in either format: [-2^n, 2^n) fits.
	const F top = wide ? F(9223372036854775808.0) : F(2147483648.0);
	if (!(r < top) || r < -top)
		return {overflow, fx_invalid};
	int64_t v = int64_t(r);
	uint32_t exc = r != x ? fx_inexact : 0;
	return {wide ? uint64_t(v) : uint64_t(uint32_t(int32_t(v))), exc};
}

template <class F>
fp_result
from_int(int64_t v, unsigned rm)
{
	volatile int64_t in = v;
	volatile F r;
	uint32_t exc;
	{
		host_rounding h(rm);
		r = F(in);
		exc = host_rounding::raised();
	}
	return {to_bits<F>(r), exc};
}

template <class F>
fp_compare
compare(typename fmt<F>::bits a, typename fmt<F>::bits b, bool signalling)
{
	if (is_nan<F>(a) || is_nan<F>(b)) {
		bool snan = is_snan<F>(a) || is_snan<F>(b);
		return {1, snan || signalling ? fx_invalid : 0};
	}
	F x = from_bits<F>(a), y = from_bits<F>(b);
	return {(x == y ? 2u : 0u) | (x < y ? 4u : 0u), 0};
}

} // namespace

fp_result
fp_binary_s(fp_op op, uint32_t a, uint32_t b, unsigned rm, bool fs)
{
	return binary<float>(op, a, b, rm, fs);
}

fp_result
fp_binary_d(fp_op op, uint64_t a, uint64_t b, unsigned rm, bool fs)
{
	return binary<double>(op, a, b, rm, fs);
}

fp_result
fp_sqrt_s(uint32_t a, unsigned rm, bool fs)
{
	return square_root<float>(a, rm, fs);
}

fp_result
fp_sqrt_d(uint64_t a, unsigned rm, bool fs)
{
	return square_root<double>(a, rm, fs);
}

// Widening is exact.
fp_result
fp_s_to_d(uint32_t a)
{
	fp_result out;
	if (nan_operands<float>(a, a, false, out))
		return {fmt<double>::default_nan, out.exc};
	volatile float x = from_bits<float>(a);
	volatile double r = x;
	return {to_bits<double>(r), 0};
}

fp_result
fp_d_to_s(uint64_t a, unsigned rm, bool fs)
{
	fp_result out;
	if (nan_operands<double>(a, a, false, out))
		return {fmt<float>::default_nan, out.exc};
	volatile double x = from_bits<double>(a);
	volatile float r;
	uint32_t exc;
	{
		host_rounding h(rm);
		r = float(x);
		exc = host_rounding::raised();
	}
	return finish<float>(r, exc, fs, [&] {
		return std::fabs(double(x)) < double(from_bits<float>(min_normal<float>));
	});
}

fp_result
fp_int_to_s(int64_t v, unsigned rm)
{
	return from_int<float>(v, rm);
}

fp_result
fp_int_to_d(int64_t v, unsigned rm)
{
	return from_int<double>(v, rm);
}

fp_result
fp_s_to_int(uint32_t a, unsigned rm, bool wide)
{
	return to_int<float>(a, rm, wide);
}

fp_result
fp_d_to_int(uint64_t a, unsigned rm, bool wide)
{
	return to_int<double>(a, rm, wide);
}

fp_compare
fp_compare_s(uint32_t a, uint32_t b, bool signalling)
{
	return compare<float>(a, b, signalling);
}

fp_compare
fp_compare_d(uint64_t a, uint64_t b, bool signalling)
{
	return compare<double>(a, b, signalling);
}

} // namespace board::cpu_impl
