// Small integer arithmetic: divisors, multiples, square roots and BCD bytes.
#pragma once

#include <lib/types.h>

namespace kernel {

// gcd(a, 0) = a; gcd(0, 0) = 0.
unsigned long gcd(unsigned long a, unsigned long b);
// The least common multiple; the non-zero argument when the other is 0 (0 for both). The
// caller keeps a * b within 32 bits.
unsigned long lcm(unsigned long a, unsigned long b);
// The floor of the square root.
unsigned long int_sqrt(unsigned long x);

unsigned _bcd2bin(u8 v);
u8 _bin2bcd(unsigned v);

} // namespace kernel
