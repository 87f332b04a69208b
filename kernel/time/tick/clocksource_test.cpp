// The clock-source registry on the running system: factors, rating order, the override,
// refusal by enable, unbinding and the sysfs texts. Each case leaves "MIPS" selected.
#include <asm/mipsregs.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/time/clocksource.h>
#include <kernel/time/timekeeping.h>
#include <lib/div64.h>
#include <lib/string.h>

namespace kernel {

namespace {

// The cases register stack-allocated clocks with the live registry and check which clock becomes
// active, what is logged and what the sysfs functions return. A case that registers clocks must
// unregister them before returning, because the registry links the objects themselves. The factor
// and timecounter cases only do arithmetic and leave the registry alone.
u64
count_read(clocksource *)
{
	return read_c0_count();
}

int
enable_refuses(clocksource *)
{
	return -1;
}

// The zeroed list links mark the clock as not yet registered. mult and shift stay zero until
// __clocksource_register_scale computes them.
clocksource
test_clock(const char *name, int rating)
{
	clocksource cs = {};
	cs.read = count_read;
	cs.mask = 0xffffffff;
	cs.name = name;
	cs.rating = rating;
	// Registration turns this flag into validity for high resolution, without which the clock
	// could not be selected in one-shot mode.
	cs.flags = CLOCK_SOURCE_IS_CONTINUOUS;
	return cs;
}

bool
active_is(const char *name)
{
	return clocksource_active() && !strcmp(clocksource_active()->name, name);
}

KTEST(clocksource, factors_convert_counts_to_nanoseconds_without_overflow)
{
	// In the 32768 Hz case the search ends at shift 17 with mult 4000000000, and 32768 counts
	// convert to exactly 1000000000 ns.
	struct {
		u32 from, to, max_seconds;
	} cases[] = {
		{100000000, 1000000000, 42},	// the Count register of a 200 MHz board
		{32768, 1000000000, 600},	// a watch crystal
		{1000000000, 100000000, 4},	// nanoseconds to a 100 MHz device's counts
		{3000000000u, 1000000000, 1},	// faster than the output unit
	};
	for (auto &c : cases) {
		u32 mult, shift;
		clock_scale_factors_compute(&mult, &shift, c.from, c.to, c.max_seconds);
		// One second's worth converts to "to" within one unit, max_seconds' worth fits.
		u64 one = (u64(c.from) * mult) >> shift;
		KTEST_EXPECT(one + 1 >= c.to && one <= u64(c.to) + 1);
		u64 full = u64(c.from) * c.max_seconds;
		// Dividing the 64-bit maximum by mult tests that full * mult fits without performing a
		// multiplication that might wrap.
		KTEST_EXPECT(full <= div_u64(~u64(0), mult));
	}
}

KTEST(clocksource, the_jiffies_clock_and_the_count_register_are_set_up_as_specified)
{
	clocksource *jiffies_cs = clocksource_default();
	KTEST_EXPECT_STREQ(jiffies_cs->name, "jiffies");
	// 2560000000 >> 8 is 10000000 ns, one 10 ms tick per count.
	KTEST_EXPECT_EQ(jiffies_cs->mult, 2560000000u);
	KTEST_EXPECT_EQ(jiffies_cs->shift, 8u);
	KTEST_EXPECT(active_is("MIPS"));
	clocksource *mips = clocksource_active();
	KTEST_EXPECT(mips->flags & CLOCK_SOURCE_VALID_FOR_HRES);
	KTEST_EXPECT(mips->max_adjust == u32(div_u64(u64(mips->mult) * 11, 100)));
	KTEST_EXPECT(timekeeping_hres_capable());
	// One second of counts converts to one second.
	u64 freq = div_u64(1000000000ull << mips->shift, mips->mult);
	// The rating is 200 plus one point for each 10 MHz, so a 100 MHz counter rates 210.
	KTEST_EXPECT_EQ(200 + int(div_u64(freq, 10000000)), mips->rating);
}

KTEST(clocksource, the_best_rated_clock_wins_and_equal_ratings_keep_registration_order)
{
	clocksource first = test_clock("ktest-first", 400);
	clocksource second = test_clock("ktest-second", 400);
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(__clocksource_register_scale(&first, 1, 100000000), 0);
	// An equal rating is queued behind the first clock, so this registration causes no switch.
	KTEST_EXPECT_EQ(__clocksource_register_scale(&second, 1, 100000000), 0);
	KTEST_EXPECT(active_is("ktest-first"));
	KTEST_EXPECT(ktest_logged_since(mark, "Switched to clocksource ktest-first"));
	// The factors are recomputed before the listed clock is refused; the same frequency leaves
	// them unchanged.
	KTEST_EXPECT_EQ(__clocksource_register_scale(&first, 1, 100000000), -EBUSY);

	// At 100 the clock falls below MIPS too, which rates at least 200, hence the order expected in
	// the listing below.
	clocksource_change_rating(&first, 100);
	KTEST_EXPECT(active_is("ktest-second"));

	char buf[4096];
	ssize_t len = available_clocksource_show(buf);
	KTEST_EXPECT_EQ(len, ssize_t(strlen(buf)));
	// The three names with their spaces take 13 + 5 + 12 = 30 characters. Only this prefix is
	// compared, as lower-rated clocks may follow.
	KTEST_EXPECT(!strncmp(buf, "ktest-second MIPS ktest-first ", 30));
	KTEST_EXPECT_EQ(buf[len - 1], '\n');

	KTEST_EXPECT_EQ(clocksource_unregister(&second), 0);
	KTEST_EXPECT(active_is("MIPS"));
	KTEST_EXPECT_EQ(clocksource_unregister(&first), 0);
	KTEST_EXPECT(list_empty(&first.list));
	// Unregistering an unlisted clock succeeds and does nothing.
	KTEST_EXPECT_EQ(clocksource_unregister(&first), 0);
}

// Registration itself still succeeds: the clock is listed at the top, but the failed switch leaves
// MIPS active and logs nothing. Removing it then needs no switch.
KTEST(clocksource, a_clock_whose_enable_refuses_is_not_switched_to)
{
	clocksource refusing = test_clock("ktest-refusing", 500);
	refusing.enable = enable_refuses;
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(__clocksource_register_scale(&refusing, 1, 100000000), 0);
	KTEST_EXPECT(active_is("MIPS"));
	KTEST_EXPECT(!ktest_logged_since(mark, "Switched to clocksource"));
	KTEST_EXPECT_EQ(clocksource_unregister(&refusing), 0);
}

KTEST(clocksource, the_sysfs_files_override_and_unbind)
{
	// Rated below MIPS, this clock can become active only through the override.
	clocksource low = test_clock("ktest-low", 50);
	KTEST_EXPECT_EQ(__clocksource_register_scale(&low, 1, 50000000), 0);
	KTEST_EXPECT(active_is("MIPS"));

	KTEST_EXPECT_EQ(current_clocksource_store("ktest-low\n", 10), 10);
	KTEST_EXPECT(active_is("ktest-low"));
	char buf[4096];
	KTEST_EXPECT_EQ(current_clocksource_show(buf), 10);
	KTEST_EXPECT_STREQ(buf, "ktest-low\n");

	KTEST_EXPECT_EQ(current_clocksource_store("", 0), -EINVAL);
	KTEST_EXPECT_EQ(current_clocksource_store("\n", 1), -EINVAL);
	const char long_name[] = "a-name-of-thirty-two-characters!";
	// 32 characters leave no room for the terminator in the 32-byte name buffer.
	KTEST_EXPECT_EQ(current_clocksource_store(long_name, 32), -EINVAL);
	KTEST_EXPECT_EQ(unbind_clocksource_store("ktest-none", 10), -ENODEV);

	// Unbinding the active clock moves timekeeping to the next best first.
	KTEST_EXPECT_EQ(unbind_clocksource_store("ktest-low\n", 10), 10);
	KTEST_EXPECT(active_is("MIPS"));
	KTEST_EXPECT(list_empty(&low.list));
	// The override still holds the name of the removed clock; this write replaces it.
	KTEST_EXPECT_EQ(current_clocksource_store("MIPS", 4), 4);
	KTEST_EXPECT(active_is("MIPS"));
}

// A counter that the test moves by hand.
u64 manual_count;

u64
manual_read(const cycle_counter *)
{
	return manual_count;
}

KTEST(clocksource, a_timecounter_accumulates_and_dates_counts_on_both_sides)
{
	// The 16-bit mask makes the difference come out right across the wrap: (0x0010 - 0xfff0) &
	// 0xffff is 0x20, and 32 * 3 >> 1 is 48 ns.
	cycle_counter cc = {manual_read, 0xffff, 3, 1};	// 1.5 ns per count, 16 bits
	timecounter tc;
	manual_count = 0xfff0;
	timecounter_init(&tc, &cc, 1000);
	manual_count = 0x0010;	// wrapped: 0x20 counts later
	KTEST_EXPECT_EQ(timecounter_read(&tc), 1000ull + 48);
	KTEST_EXPECT_EQ(timecounter_cyc2time(&tc, 0x0014), 1048ull + 6);
	// 0x000c lies 4 counts before the last reading and is dated 6 ns earlier, not taken as almost
	// a full wrap later.
	KTEST_EXPECT_EQ(timecounter_cyc2time(&tc, 0x000c), 1048ull - 6);
}

} // namespace

} // namespace kernel
