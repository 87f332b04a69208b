// Atomic bit operations on arrays of 32-bit words, for processors without load-linked and
// store-conditional: each masks interrupts around its read-modify-write, which is atomic
// enough on this single processor. Bit n lives in word n / 32 at bit n % 32.
#pragma once

#include <kernel/types.h>

namespace kernel {

void __mips_set_bit(unsigned long nr, volatile unsigned long *addr);
void __mips_clear_bit(unsigned long nr, volatile unsigned long *addr);
void __mips_change_bit(unsigned long nr, volatile unsigned long *addr);
int __mips_test_and_set_bit(unsigned long nr, volatile unsigned long *addr);
int __mips_test_and_set_bit_lock(unsigned long nr, volatile unsigned long *addr);
int __mips_test_and_clear_bit(unsigned long nr, volatile unsigned long *addr);
int __mips_test_and_change_bit(unsigned long nr, volatile unsigned long *addr);

} // namespace kernel
