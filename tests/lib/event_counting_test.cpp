// Event proportions, queue limits, averages, 64-bit counters and text matching.
#include <gtest/gtest.h>

#include <cstring>

#include <kernel/time/jiffies.h>
#include <lib/atomic64.h>
#include <lib/stats/average.h>
#include <lib/stats/dynamic_queue_limits.h>
#include <lib/stats/flex_proportions.h>
#include <lib/text/glob.h>
#include <lib/text/mac_pton.h>

#include "host_env.h"

namespace {

TEST(FlexProportions, PeriodsAgeTheCounts)
{
	kernel::fprop_totals p;
	ASSERT_EQ(kernel::fprop_global_setup(&p), 0);
	// With the count at 1 the advance reports false and leaves both the count and the period
	// alone.
	EXPECT_FALSE(kernel::fprop_period_advance(&p, 1));
	EXPECT_EQ(p.events, 1);
	EXPECT_EQ(p.period, 0u);

	p.events = 1000;
	// Each period passed halves the count: 1000 becomes 500.
	EXPECT_TRUE(kernel::fprop_period_advance(&p, 1));
	EXPECT_EQ(p.events, 500);
	EXPECT_EQ(p.period, 1u);
	// C++ leaves a shift of a 64-bit value by 64 undefined, so this many periods at once needs a
	// defined result of zero. The period still moves by the full amount, 1 + 64 = 65.
	EXPECT_TRUE(kernel::fprop_period_advance(&p, 64));
	EXPECT_EQ(p.events, 0);
	EXPECT_EQ(p.period, 65u);
	// An even sequence means that no update is in progress; an odd one would keep readers
	// retrying.
	EXPECT_EQ(p.sequence % 2, 0u);

	// A contributor 40 periods behind loses everything; 3 behind is shifted by 3.
	kernel::fprop_share far = {1 << 20, 25};
	// The second number is the period the share was last brought up to: 65 - 62 = 3 periods
	// behind, so 80 >> 3 = 10. The other share is 65 - 25 = 40 behind.
	kernel::fprop_share near = {80, 62};
	unsigned long num, den;
	kernel::fprop_fraction_percpu_get(&p, &far, &num, &den);
	EXPECT_EQ(num, 0u);
	EXPECT_EQ(den, 1u);		// never a zero denominator
	kernel::fprop_period_catch_up(&p, &near);
	EXPECT_EQ(near.events, 10);
	EXPECT_EQ(near.period, 65u);
}

TEST(FlexProportions, CapStopsCountingAboveTheMaximum)
{
	kernel::fprop_totals p;
	ASSERT_EQ(kernel::fprop_global_setup(&p), 0);
	p.events = 100;
	kernel::fprop_share big = {60, 0};
	kernel::fprop_share small = {10, 0};
	// Read in 1024ths, the cap of 512 is one half: 60 of 100 lies above it and is not counted, 10
	// of 100 lies below and adds one to both share and total. A cap of 1024 lets the big share
	// count again.
	kernel::fprop_inc_percpu_capped(&p, &big, 512);
	EXPECT_EQ(big.events, 60);
	EXPECT_EQ(p.events, 100);
	kernel::fprop_inc_percpu_capped(&p, &small, 512);
	EXPECT_EQ(small.events, 11);
	EXPECT_EQ(p.events, 101);
	kernel::fprop_inc_percpu_capped(&p, &big, 1024);
	EXPECT_EQ(big.events, 61);

	// The fraction is clamped to 1 when the share outgrew the total.
	unsigned long num, den;
	kernel::fprop_share over = {500, 0};
	kernel::fprop_fraction_percpu_get(&p, &over, &num, &den);
	// The total is only 101 here; the denominator is raised to the numerator, not the numerator
	// cut down.
	EXPECT_EQ(num, 500u);
	EXPECT_EQ(den, 500u);
}

TEST(DynamicQueueLimits, StarvationRaisesAndSlackLowersTheLimit)
{
	// The limit's timing reads jiffies, so the clock is set before dql_init().
	kernel::jiffies = 1000;
	kernel::dql d;
	kernel::dql_init(&d, 10);
	EXPECT_EQ(d.max_limit, 0x70000000u);
	EXPECT_EQ(d.lowest_slack, 0xffffffffu);

	kernel::dql_queued(&d, 3000);
	kernel::dql_completed(&d, 3000);
	// Everything queued was completed and the queue ran dry, so the limit rises to the 3000 that
	// were in use. With nothing in flight all of it is available.
	EXPECT_EQ(d.limit, 3000u);
	EXPECT_EQ(kernel::dql_avail(&d), 3000);

	// Keep far more queued than each completion consumes, past the hold time.
	for (int i = 0; i < 4; i++) {
		// Each round adds 2000 and completes 100, so the backlog grows by 1900. The clock moves 6
		// per round, and two rounds, 12, already exceed the hold time of 10.
		kernel::dql_queued(&d, 1000);
		kernel::dql_queued(&d, 1000);
		kernel::dql_completed(&d, 100);
		kernel::jiffies = kernel::jiffies + 6;
	}
	EXPECT_LT(d.limit, 3000u);

	// The reset clears the limit and the counts but keeps this maximum, which the clamp below
	// relies on.
	d.max_limit = 2000;
	kernel::dql_reset(&d);
	EXPECT_EQ(d.limit, 0u);
	EXPECT_EQ(d.num_queued, 0u);
	kernel::dql_queued(&d, 5000);
	kernel::dql_completed(&d, 5000);
	EXPECT_EQ(d.limit, 2000u);		// clamped
}

TEST(DynamicQueueLimits, CompletingMoreThanQueuedStopsTheSystem)
{
	kernel::dql d;
	kernel::dql_init(&d, 10);
	kernel::dql_queued(&d, 10);
	// The death test runs the call in a child process, so the stop does not end the test program;
	// "dql" must appear in its error output.
	EXPECT_DEATH(kernel::dql_completed(&d, 11), "dql");
}

TEST(Average, WeightedAverageAndBadParameters)
{
	host_double::reset_env();
	kernel::ewma avg;
	kernel::ewma_init(&avg, 1024, 8);
	kernel::ewma_add(&avg, 100);
	kernel::ewma_add(&avg, 100);
	EXPECT_EQ(kernel::ewma_read(&avg), 100u);
	kernel::ewma_add(&avg, 900);
	EXPECT_EQ(kernel::ewma_read(&avg), 200u);	// 100 + (900 - 100) / 8
	EXPECT_TRUE(host_double::warnings.empty());

	// The factor 1000 is not a power of two, unlike 1024 and 8 above.
	kernel::ewma_init(&avg, 1000, 8);
	ASSERT_EQ(host_double::warnings.size(), 1u);
	EXPECT_EQ(host_double::warnings[0], "lib/average");
}

TEST(Atomic64, OperationsReturnWhatTheyDocument)
{
	kernel::atomic64 v = {0};
	// The return value is the decremented number even when it was not stored: -1 comes back while
	// the counter stays 0.
	EXPECT_EQ(kernel::atomic64_dec_if_positive(&v), -1);
	EXPECT_EQ(kernel::atomic64_read(&v), 0);
	kernel::atomic64_set(&v, 5);
	EXPECT_EQ(kernel::atomic64_dec_if_positive(&v), 4);
	EXPECT_EQ(kernel::atomic64_read(&v), 4);

	// The steps cross the 32-bit border both ways: 4 becomes 0x100000004, then 0x100000005, and
	// taking 6 borrows from the upper half to leave 0xffffffff. A counter that lost the carry
	// between halves would fail here.
	kernel::atomic64_add(0x100000000LL, &v);
	EXPECT_EQ(kernel::atomic64_add_return(1, &v), 0x100000005LL);
	EXPECT_EQ(kernel::atomic64_sub_return(6, &v), 0xffffffffLL);
	kernel::atomic64_sub(0xffffffffLL, &v);
	EXPECT_EQ(kernel::atomic64_xchg(&v, 7), 0);
	// The old value comes back whether or not the swap took place, so a caller learns of success
	// by comparing it with the value it expected: 7 is not 6, and 9 is not stored.
	EXPECT_EQ(kernel::atomic64_cmpxchg(&v, 6, 9), 7);
	EXPECT_EQ(kernel::atomic64_read(&v), 7);
	EXPECT_EQ(kernel::atomic64_cmpxchg(&v, 7, 9), 7);
	EXPECT_EQ(kernel::atomic64_read(&v), 9);
	// The result says whether the addition happened: the counter holds the excluded 9 first, and 8
	// does not exclude it.
	EXPECT_EQ(kernel::atomic64_add_unless(&v, 1, 9), 0);
	EXPECT_EQ(kernel::atomic64_add_unless(&v, 1, 8), 1);
	EXPECT_EQ(kernel::atomic64_read(&v), 10);
}

TEST(GlobMatch, PatternTable)
{
	struct glob_case {
		const char *pattern;
		const char *str;
		bool match;
	} cases[] = {
		{"a*c", "abbbc", true},
		{"a*c", "abbbd", false},
		{"[!0-9]x", "5x", false},
		{"[!0-9]x", "ax", true},
		{"\\*", "*", true},
		{"\\*", "a", false},
		{"[abc", "[abc", true},	// never closed: a literal '['
		{"[]]", "]", true},
		{"[a-]", "-", true},
		{"[a-c]", "b", true},
		{"[a-c]", "d", false},
		{"a?c", "abc", true},
		{"a?c", "ac", false},
		{"*/b", "a/x/b", true},
		{"*a*b", "xaxxb", true},
		{"", "", true},
		{"[!a]", "", false},		// a class needs a character
		{"x[!a]", "x", false},
		{"*[!a]", "aaa", false},
		{"a\\", "a", true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(kernel::glob_match(c.pattern, c.str), c.match) << c.pattern << " / " << c.str;
}

TEST(MacPton, ColonFormOnly)
{
	kernel::u8 mac[6] = {};
	ASSERT_TRUE(kernel::mac_pton("00:1A:2b:3c:4d:5e", mac));
	const kernel::u8 expected[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
	EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
	// Parsing ends after the sixth byte, so text behind the address does not matter.
	EXPECT_TRUE(kernel::mac_pton("00:1a:2b:3c:4d:5e trailing", mac));

	const char *bad[] = {"00-1a-2b-3c-4d-5e", "00:1a:2b:3c:4d:5", "00:1a:2b:3c:4d:5g", ""};
	for (const char *text : bad) {
		// Two of the bad texts go wrong only in their last digit, so an untouched first byte shows
		// that nothing is stored before the whole text is checked.
		kernel::u8 untouched[6] = {9, 9, 9, 9, 9, 9};
		EXPECT_FALSE(kernel::mac_pton(text, untouched)) << text;
		EXPECT_EQ(untouched[0], 9) << text;
	}
}

} // namespace
