// Bit operations with interrupts masked, the fallback of processors that lack load-linked
// and store-conditional.
#include <asm/bitops.h>
#include <kernel/irq/irqflags.h>

namespace kernel {

namespace {

constexpr unsigned bits_per_word = 32;

volatile unsigned long *
word_of(unsigned long nr, volatile unsigned long *addr)
{
	return addr + nr / bits_per_word;
}

unsigned long
mask_of(unsigned long nr)
{
	return 1ul << (nr % bits_per_word);
}

// Applies op to the word holding bit nr with interrupts off; returns the bit's old value.
template <typename Op>
int
bit_update(unsigned long nr, volatile unsigned long *addr, Op op)
{
	volatile unsigned long *word = word_of(nr, addr);
	unsigned long mask = mask_of(nr);
	irq_guard guard;
	unsigned long old = *word;
	*word = op(old, mask);
	return (old & mask) != 0;
}

unsigned long set(unsigned long w, unsigned long m) { return w | m; }
unsigned long clear(unsigned long w, unsigned long m) { return w & ~m; }
unsigned long change(unsigned long w, unsigned long m) { return w ^ m; }

} // namespace

void
__mips_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	bit_update(nr, addr, set);
}

void
__mips_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	bit_update(nr, addr, clear);
}

void
__mips_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	bit_update(nr, addr, change);
}

int
__mips_test_and_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __mips_test_and_set_bit_lock(nr, addr);
}

// Masking interrupts orders the access as a lock acquisition would on this processor.
int
__mips_test_and_set_bit_lock(unsigned long nr, volatile unsigned long *addr)
{
	return bit_update(nr, addr, set);
}

int
__mips_test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	return bit_update(nr, addr, clear);
}

int
__mips_test_and_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	return bit_update(nr, addr, change);
}

} // namespace kernel
