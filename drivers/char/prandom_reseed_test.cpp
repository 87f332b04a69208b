// The reseed timer on the board: after each run it is due again 40 to 79 seconds later.
#include <kernel/ktest.h>
#include <kernel/time/jiffies.h>

#include "prandom_reseed.h"

namespace kernel {

KTEST(prandom, the_reseed_timer_rearms_within_40_to_79_seconds)
{
	unsigned long shortest = ~0ul, longest = 0;
	for (int i = 0; i < 32; i++) {
		prandom_reseed_timer(0);
		const unsigned long due = prandom_reseed_due() - jiffies;
		shortest = due < shortest ? due : shortest;
		longest = due > longest ? due : longest;
	}
	KTEST_EXPECT(shortest >= 40 * HZ);
	KTEST_EXPECT(longest <= 79 * HZ + HZ);	// the timer's one second of slack
	KTEST_EXPECT(longest > shortest);	// the interval is spread, not fixed
}

} // namespace kernel
