// The interrupt-masking bit operations, and that they leave the interrupt state as it was.
#include <asm/bitops.h>
#include <asm/mipsregs.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>

namespace kernel {

namespace {

KTEST(bitops, bits_past_the_first_word)
{
	volatile unsigned long words[2] = {0, 0x20};
	KTEST_EXPECT_EQ(__mips_test_and_clear_bit(37, words), 1);
	KTEST_EXPECT_EQ(words[1], 0ul);
	KTEST_EXPECT_EQ(__mips_test_and_set_bit(63, words), 0);
	KTEST_EXPECT_EQ(words[1], 0x80000000ul);
	__mips_set_bit(0, words);
	__mips_change_bit(1, words);
	__mips_clear_bit(0, words);
	KTEST_EXPECT_EQ(words[0], 2ul);
	KTEST_EXPECT_EQ(__mips_test_and_change_bit(1, words), 1);
	KTEST_EXPECT_EQ(words[0], 0ul);
}

KTEST(bitops, interrupt_state_is_restored)
{
	volatile unsigned long word = 0;
	bool was_disabled = irqs_disabled();
	__mips_set_bit(3, &word);
	KTEST_EXPECT_EQ(irqs_disabled(), was_disabled);
}

KTEST(irqflags, restore_takes_only_the_enable_bit)
{
	u32 flags = local_irq_save();
	local_irq_restore(0);
	KTEST_EXPECT(irqs_disabled());
	local_irq_restore(flags);
}

// Save hands back the whole Status word and clears IE alone; restore takes IE from the
// word and nothing else, and disables when the word's IE is clear although interrupts
// were on. Every line is masked meanwhile, so that enabling takes no interrupt.
KTEST(irqflags, save_and_restore_change_the_enable_bit_alone)
{
	irq_guard outer;
	const u32 status = read_c0_status();
	write_c0_status(status & ~cp0::st_im);
	const u32 off = read_c0_status();
	local_irq_enable();
	KTEST_EXPECT_EQ(read_c0_status(), off | cp0::st_ie);
	KTEST_EXPECT_EQ(local_irq_save(), off | cp0::st_ie);
	KTEST_EXPECT_EQ(read_c0_status(), off);
	local_irq_restore(~0u);
	KTEST_EXPECT_EQ(read_c0_status(), off | cp0::st_ie);
	local_irq_restore(0);
	KTEST_EXPECT_EQ(read_c0_status(), off);
	local_irq_enable();
	local_irq_disable();
	KTEST_EXPECT_EQ(read_c0_status(), off);
	write_c0_status(status);
}

} // namespace

} // namespace kernel
