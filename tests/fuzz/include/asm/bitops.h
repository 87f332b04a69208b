// Host stand-in for the processor's bit operations: the fuzzers run one thread, so plain
// read-modify-writes are atomic enough. Bit n lives in word n / 32 at bit n % 32, as on the
// board.
#pragma once

#include <kernel/types.h>

namespace kernel {

inline void
__mips_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	addr[nr / 32] = addr[nr / 32] | 1ul << (nr % 32);
}

inline void
__mips_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	addr[nr / 32] = addr[nr / 32] & ~(1ul << (nr % 32));
}

inline void
__mips_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	addr[nr / 32] = addr[nr / 32] ^ 1ul << (nr % 32);
}

inline int
__mips_test_and_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	const int old = (addr[nr / 32] >> (nr % 32)) & 1;
	__mips_set_bit(nr, addr);
	return old;
}

inline int
__mips_test_and_set_bit_lock(unsigned long nr, volatile unsigned long *addr)
{
	return __mips_test_and_set_bit(nr, addr);
}

inline int
__mips_test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	const int old = (addr[nr / 32] >> (nr % 32)) & 1;
	__mips_clear_bit(nr, addr);
	return old;
}

inline int
__mips_test_and_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	const int old = (addr[nr / 32] >> (nr % 32)) & 1;
	__mips_change_bit(nr, addr);
	return old;
}

} // namespace kernel
