// The tests' watchdog: it expires one timeout after it is enabled or last kicked, in the
// board's cycles, never while stopped, and reports the seconds left.
#include <gtest/gtest.h>

#include "clock.h"
#include "soc/test_watchdog.h"

using namespace board;

namespace {

constexpr uint64_t hz = 1000;	// cycles per second

struct watchdog_rig {
	board::clock clk;
	int expiries = 0;
	test_watchdog dog{clk, hz, [this] { expiries++; }};
	void run_to(uint64_t cycle)
	{
		clk.cycles = cycle;
		clk.run_due();
	}
};

} // namespace

TEST(TestWatchdog, ExpiresOneTimeoutAfterTheLastKick)
{
	watchdog_rig r;
	r.dog.write(test_watchdog::reg_timeout, 2, 4);
	EXPECT_EQ(r.dog.read(test_watchdog::reg_timeout, 4), 2u);
	r.dog.write(test_watchdog::reg_kick, 1, 4);	// a kick while stopped starts nothing
	r.run_to(5000);
	EXPECT_EQ(r.expiries, 0);

	r.dog.write(test_watchdog::reg_enable, 1, 4);	// deadline 7000
	r.run_to(6500);
	EXPECT_EQ(r.dog.read(test_watchdog::reg_left, 4), 0u);
	r.dog.write(test_watchdog::reg_kick, 0, 4);	// deadline 8500
	r.run_to(7000);
	EXPECT_EQ(r.dog.read(test_watchdog::reg_left, 4), 1u);
	r.run_to(8499);
	EXPECT_EQ(r.expiries, 0);
	r.run_to(8500);
	EXPECT_EQ(r.expiries, 1);
	EXPECT_FALSE(r.dog.enabled());
}

TEST(TestWatchdog, StoppedWatchdogNeverExpires)
{
	watchdog_rig r;
	r.dog.write(test_watchdog::reg_timeout, 0, 4);
	EXPECT_EQ(r.dog.read(test_watchdog::reg_timeout, 4), 1u);
	r.dog.write(test_watchdog::reg_enable, 1, 4);
	EXPECT_EQ(r.dog.read(test_watchdog::reg_enable, 4), 1u);
	r.dog.write(test_watchdog::reg_enable, 0, 4);
	r.run_to(100000);
	EXPECT_EQ(r.expiries, 0);
	EXPECT_EQ(r.dog.read(test_watchdog::reg_left, 4), 0u);
}
