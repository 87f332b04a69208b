// The board services against the board's own registers.
#include <asm/mm/io.h>
#include <kernel/device/clk.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/err.h>

#include "adm8668.h"

namespace kernel {

namespace {

u32
read_register(uintptr_t address)
{
	return ioread32(reinterpret_cast<const volatile void *>(address));
}

// Step 5 gives 175 MHz + 5 * 5 MHz = 200 MHz; the count frequency and the "sys" rate are set only
// once board_time_setup has run.
KTEST(adm8668, clocks_follow_the_strap)
{
	// The board's default strap step is 5.
	KTEST_EXPECT_EQ(board_cpu_clock_read(), 200000000ul);
	KTEST_EXPECT_EQ(count_frequency, 100000000ul);
	KTEST_EXPECT_EQ(clk_get_rate(clk_get(nullptr, "sys")), 200000000ul);
	KTEST_EXPECT_EQ(clk_get_rate(clk_get(nullptr, "apb:uart0")), 62500000ul);
	// Names must match in full, and a miss yields an error pointer, not null.
	KTEST_EXPECT_EQ(PTR_ERR(clk_get(nullptr, "uart")), long(-ENOENT));
}

KTEST(adm8668, interrupt_controller_starts_masked)
{
	// Holds only while no board line is requested: enabled lines read back as 1.
	KTEST_EXPECT_EQ(read_register(adm8668::intc_enable) & 0xffff, 0u);
	board_irq_unmask(6);
	KTEST_EXPECT_EQ(read_register(adm8668::intc_enable) & 0xffff, 1u << 6);
	board_irq_mask(6);
	KTEST_EXPECT_EQ(read_register(adm8668::intc_enable) & 0xffff, 0u);
}

KTEST(adm8668, system_type_names_chip_and_revision)
{
	// Chip id 0x86880001 prints as its hex halves, 8688 and 1.
	KTEST_EXPECT_STREQ(board_system_type(), "ADM8688r1");
}

} // namespace

} // namespace kernel
