// System registers and both GPIO banks through their registers.
#include <gtest/gtest.h>

#include <vector>

#include "soc/gpio.h"
#include "soc/registers.h"
#include "soc/sysregs.h"

using namespace board;

namespace {

// The system registers are built from the bank and a callback that appends to the vector, so both
// are declared before them. The callback records the status and returns, which lets a test write
// the reset register repeatedly.
struct sysregs_fixture : ::testing::Test {
	gpio_bank cpu_bank;
	std::vector<int> resets;
	sysregs sys{cpu_bank, [this](int status) { resets.push_back(status); }};
};

TEST_F(sysregs_fixture, chip_identification_reads_the_adm8668_revision_1)
{
	EXPECT_EQ(sys.read(sysregs::reg_chip_id, 4), 0x86880001u);
	// A halfword read at offset 2 returns the upper half of 0x86880001.
	EXPECT_EQ(sys.read(sysregs::reg_chip_id + 2, 2), 0x8688u);
	sys.set_chip_id(0x86880002);
	EXPECT_EQ(sys.read(sysregs::reg_chip_id, 4), 0x86880002u);
	sys.write(sysregs::reg_chip_id, 0, 4);	// read-only
	EXPECT_EQ(sys.read(sysregs::reg_chip_id, 4), 0x86880002u);
}

TEST_F(sysregs_fixture, clock_strap_step_5_is_200_mhz)
{
	uint32_t strap = sys.read(sysregs::reg_clock_strap, 4);
	EXPECT_EQ((strap >> 11) & 0xf, 5u);
	EXPECT_EQ(175000000u + 5000000u * ((strap >> 11) & 0xf), 200000000u);
	EXPECT_EQ(sys.cpu_hz(), 200000000u);
}

// Step 13 gives 175 + 5 * 13 = 240 MHz, and the rest of the strap register reads zero.
TEST_F(sysregs_fixture, clock_strap_is_configurable)
{
	sys.set_clock_step(13);
	EXPECT_EQ(sys.read(sysregs::reg_clock_strap, 4), 13u << 11);
	EXPECT_EQ(sys.cpu_hz(), 240000000u);
}

TEST_F(sysregs_fixture, software_reset_of_1_ends_with_status_0)
{
	sys.write(sysregs::reg_soft_reset, 1, 4);
	EXPECT_EQ(resets, (std::vector<int>{0}));
}

// The status is the second byte: 0x2a01 gives 0x2a, or 42. In 0x1ff01 bit 16 lies above the field,
// so the result is 255 and not more.
TEST_F(sysregs_fixture, software_reset_carries_the_status_in_bits_8_to_15)
{
	sys.write(sysregs::reg_soft_reset, 0x2a01, 4);
	sys.write(sysregs::reg_soft_reset, 0xff01 | 0x10000, 4);
	EXPECT_EQ(resets, (std::vector<int>{42, 255}));
}

TEST_F(sysregs_fixture, software_reset_needs_bit_0)
{
	sys.write(sysregs::reg_soft_reset, 0x2a00, 4);
	EXPECT_TRUE(resets.empty());
	EXPECT_EQ(sys.read(sysregs::reg_soft_reset, 4), 0u);
}

TEST_F(sysregs_fixture, usb_control_is_plain_storage)
{
	sys.write(sysregs::reg_usb_control, 0x0c1600d9, 4);
	EXPECT_EQ(sys.read(sysregs::reg_usb_control, 4), 0x0c1600d9u);
	// The kernel's USB workaround: clear bits 20-21, then set bit 20.
	uint32_t v = sys.read(sysregs::reg_usb_control, 4);
	// The stored value already has bit 20 set and bit 21 clear, so this sequence must leave it
	// unchanged.
	sys.write(sysregs::reg_usb_control, (v & ~(3u << 20)) | (1u << 20), 4);
	EXPECT_EQ(sys.read(sysregs::reg_usb_control, 4), 0x0c1600d9u);
	sys.write(sysregs::reg_usb_control + 3, 0xff, 1);
	EXPECT_EQ(sys.read(sysregs::reg_usb_control, 4), 0xff1600d9u);
}

TEST_F(sysregs_fixture, other_offsets_read_zero_and_ignore_writes)
{
	for (uint32_t off : {0x08u, 0x10u, 0x24u, 0x100u, 0x10cu, 0xffcu}) {
		// All ones are written first, so a bit that was stored would show in the read.
		sys.write(off, 0xffffffff, 4);
		EXPECT_EQ(sys.read(off, 4), 0u) << off;
	}
}

// The kernel's GPIO operations, as read-modify-write sequences on a bank register.
struct gpio_ops {
	// Held as the base type, so the same operations run on a bare bank and on a bank reached
	// through the system registers.
	device &dev;
	uint32_t off;
	void input(unsigned n)
	{
		uint32_t v = dev.read(off, 4);
		dev.write(off, (v | (1u << n)) & ~((1u << (6 + n)) | (1u << (12 + n))), 4);
	}
	// Direction and level go out in a single write, so the line is never driven at a stale level
	// in between.
	void output(unsigned n, bool level)
	{
		uint32_t v = dev.read(off, 4);
		v = (v | (1u << (12 + n))) & ~(1u << n);
		v = level ? v | (1u << (6 + n)) : v & ~(1u << (6 + n));
		dev.write(off, v, 4);
	}
	// Writes bit n back as it was read. For an output that is its level and not a request to
	// become an input.
	void set(unsigned n, bool level)
	{
		uint32_t v = dev.read(off, 4);
		dev.write(off, level ? v | (1u << (6 + n)) : v & ~(1u << (6 + n)), 4);
	}
	bool get(unsigned n) { return dev.read(off, 4) & 0x3f & (1u << n); }
};

TEST(gpio, wlan_bank_output_level_1_on_gpio_8)
{
	gpio_bank wlan;
	gpio_ops ops{wlan, 0};
	uint32_t before = wlan.read(0, 4);
	// GPIO 8 is line 2 of the WLAN bank: what the kernel writes sets bits 14 and 8 and
	// clears bit 2.
	uint32_t v = (before | (1u << 14)) & ~(1u << 2);
	v |= 1u << 8;
	EXPECT_EQ(v & ((1u << 14) | (1u << 8) | (1u << 2)), (1u << 14) | (1u << 8));
	wlan.write(0, v, 4);
	uint32_t after = wlan.read(0, 4);
	EXPECT_TRUE(after & (1u << 14));
	EXPECT_TRUE(after & (1u << 8));
	EXPECT_TRUE(wlan.driven(2));
	EXPECT_TRUE(wlan.level(2));
	// An output reads its own level in bit n, whatever the outside applies.
	wlan.set_input(2, false);
	EXPECT_TRUE(ops.get(2));
	ops.set(2, false);
	EXPECT_FALSE(wlan.level(2));
	EXPECT_FALSE(ops.get(2));
	EXPECT_TRUE(wlan.driven(2));
	// Setting it high again by read-modify-write keeps it an output.
	ops.set(2, true);
	EXPECT_TRUE(wlan.driven(2));
	// The line is high now, so this call reads bit 2 as one and writes it back together with bit
	// 14. The bank must still treat the line as an output.
	ops.set(2, true);
	EXPECT_TRUE(wlan.driven(2));
	EXPECT_TRUE(ops.get(2));
}

TEST(gpio, inputs_read_the_external_level_high_by_default)
{
	gpio_bank bank;
	gpio_ops ops{bank, 0};
	EXPECT_EQ(bank.read(0, 4), 0x3fu);	// all inputs, pulled high
	ops.input(4);
	EXPECT_TRUE(ops.get(4));
	bank.set_input(4, false);
	EXPECT_FALSE(ops.get(4));
	EXPECT_EQ(bank.read(0, 4), 0x2fu);
	EXPECT_FALSE(bank.driven(4));
}

TEST(gpio, output_then_input_hands_the_line_back)
{
	gpio_bank bank;
	gpio_ops ops{bank, 0};
	// Applied before the line is driven: the bank has to remember this low level while the output
	// reads high, and show it again once the line is an input.
	bank.set_input(1, false);
	ops.output(1, true);
	EXPECT_TRUE(ops.get(1));
	EXPECT_EQ(bank.read(0, 4) & 0x3ffc0, (1u << 13) | (1u << 7));
	ops.input(1);
	EXPECT_FALSE(ops.get(1));
	EXPECT_EQ(bank.read(0, 4) & 0x3ffc0, 0u);
}

TEST(gpio, cpu_bank_is_at_offset_0x20_of_the_system_registers)
{
	gpio_bank cpu_bank;
	sysregs sys(cpu_bank, [](int) {});
	gpio_ops ops{sys, sysregs::reg_gpio_cpu};
	ops.output(0, false);
	EXPECT_TRUE(cpu_bank.driven(0));
	EXPECT_FALSE(cpu_bank.level(0));
	// Bit 12 enables output 0, which reads low; the other five lines are still inputs pulled high,
	// giving 0x3e.
	EXPECT_EQ(sys.read(sysregs::reg_gpio_cpu, 4), (1u << 12) | 0x3eu);
	EXPECT_EQ(cpu_bank.value(), sys.read(sysregs::reg_gpio_cpu, 4));
}

TEST(gpio, upper_bits_read_zero)
{
	gpio_bank bank;
	bank.write(0, 0xffffffff, 4);
	// Six lines of three bits fill 18 bits, hence 0x3ffff.
	EXPECT_EQ(bank.read(0, 4), 0x3ffffu);
}

} // namespace
