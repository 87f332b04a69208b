// The interrupt controller through its registers: enable/disable/status and its output to
// the processor's hardware line 0.
#include <gtest/gtest.h>

#include <vector>

#include "soc/intc.h"

using namespace board;

namespace {

// The callback appends to the vector, which is therefore declared first and outlives the
// controller. Each test gets a fresh fixture.
struct intc_fixture : ::testing::Test {
	std::vector<bool> changes;
	intc ic{[this](bool level) { changes.push_back(level); }};
};

// The raw register shows a line's level even while it is disabled; status shows only the enabled
// ones.
TEST_F(intc_fixture, starts_with_every_line_disabled)
{
	ic.set_line(3, true);
	EXPECT_EQ(ic.read(intc::reg_status, 4), 0u);
	EXPECT_EQ(ic.read(intc::reg_raw, 4), 1u << 3);
	EXPECT_EQ(ic.read(intc::reg_enable, 4), 0u);
	EXPECT_FALSE(ic.output());
	EXPECT_TRUE(changes.empty());
}

TEST_F(intc_fixture, enabling_a_pending_line_raises_the_output)
{
	ic.set_line(6, true);
	ic.write(intc::reg_enable, 1u << 6, 4);
	EXPECT_EQ(ic.read(intc::reg_status, 4), 1u << 6);
	EXPECT_TRUE(ic.output());
	ASSERT_EQ(changes.size(), 1u);
	EXPECT_TRUE(changes[0]);
}

// Ones written to the disable register clear enable bits and zeros leave them: 0x208 without 0x200
// leaves 0x008. The output stays high until the last pending line is masked, hence just two
// callbacks.
TEST_F(intc_fixture, disable_masks_only_the_written_lines)
{
	ic.write(intc::reg_enable, (1u << 3) | (1u << 9), 4);
	ic.set_line(3, true);
	ic.set_line(9, true);
	EXPECT_EQ(ic.read(intc::reg_status, 4), (1u << 3) | (1u << 9));
	ic.write(intc::reg_disable, 1u << 9, 4);
	EXPECT_EQ(ic.read(intc::reg_status, 4), 1u << 3);
	EXPECT_EQ(ic.read(intc::reg_enable, 4), 1u << 3);
	EXPECT_TRUE(ic.output());
	ic.write(intc::reg_disable, 0xffff, 4);
	EXPECT_EQ(ic.read(intc::reg_status, 4), 0u);
	EXPECT_FALSE(ic.output());
	EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

// Nothing is latched: dropping the line clears its status without an acknowledgement.
TEST_F(intc_fixture, lines_are_level_triggered)
{
	ic.write(intc::reg_enable, 1u << 15, 4);
	ic.set_line(15, true);
	EXPECT_TRUE(ic.output());
	ic.set_line(15, false);
	EXPECT_FALSE(ic.output());
	EXPECT_EQ(ic.read(intc::reg_status, 4), 0u);
	EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

// Byte offset 1 covers bits 8 to 15, so 0x80 there becomes 0x8000.
TEST_F(intc_fixture, byte_writes_reach_the_upper_lines)
{
	ic.write(intc::reg_enable + 1, 0x80, 1);	// bit 15
	EXPECT_EQ(ic.read(intc::reg_enable, 4), 0x8000u);
	EXPECT_EQ(ic.read(intc::reg_enable + 1, 1), 0x80u);
}

TEST_F(intc_fixture, only_sixteen_lines_exist)
{
	ic.write(intc::reg_enable, 0xffffffff, 4);
	EXPECT_EQ(ic.read(intc::reg_enable, 4), 0xffffu);
	ic.set_line(16, true);
	EXPECT_FALSE(ic.output());
	EXPECT_EQ(ic.read(0x40, 4), 0u);
}

TEST_F(intc_fixture, reset_disables_everything_again)
{
	ic.write(intc::reg_enable, 1, 4);
	// Raises the output first, so that the reset has something to drop.
	ic.set_line(0, true);
	ic.reset();
	EXPECT_EQ(ic.read(intc::reg_enable, 4), 0u);
	EXPECT_FALSE(ic.output());
}

} // namespace
