// I/O accessors against the board's registers and plain memory.
#include <asm/mm/io.h>
#include <kernel/ktest.h>

namespace kernel {

namespace {

KTEST(io, big_endian_accessors_swap_bytes)
{
	volatile u32 reg = 0x11223344;
	KTEST_EXPECT_EQ(ioread32be(&reg), 0x44332211u);
	iowrite16be(0x1234, &reg);
	KTEST_EXPECT_EQ(ioread16(&reg), 0x3412);
}

KTEST(io, repeated_reads_fill_the_buffer_from_one_register)
{
	volatile u16 reg = 0xbeef;
	u16 buf[3] = {};
	ioread16_rep(&reg, buf, 3);
	KTEST_EXPECT_EQ(buf[0], 0xbeef);
	KTEST_EXPECT_EQ(buf[2], 0xbeef);
	// The board's chip identification register, through its uncached address.
	KTEST_EXPECT_EQ(ioread32(kseg1_address(0x11400000)), 0x86880001u);
}

KTEST(io, port_space_ends_at_64k)
{
	KTEST_EXPECT(ioport_map(0x10000, 1) == nullptr);
	KTEST_EXPECT_EQ(uintptr_t(ioport_map(0x10, 1)), io_port_base + 0x10);
}

} // namespace

} // namespace kernel
