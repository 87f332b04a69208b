// The message rate limiter: at most burst messages per interval; the first call after an
// interval reports how many were suppressed in it.
#include <lib/env.h>
#include <lib/ratelimit.h>

namespace kernel {

int
___ratelimit(rate_limit_state *rs, const char *func)
{
	if (!rs->interval)
		return 1;
	irq_guard guard;
	unsigned long now = jiffies;
	if (!rs->begin)
		rs->begin = now;
	if (time_after(now, rs->begin + (unsigned long)rs->interval)) {
		if (rs->missed)
			printk(KERN_WARNING "%s: %d callbacks suppressed\n", func, rs->missed);
		rs->begin = 0;
		rs->printed = 0;
		rs->missed = 0;
	}
	if (rs->burst && rs->burst > rs->printed) {
		rs->printed++;
		return 1;
	}
	rs->missed++;
	return 0;
}

} // namespace kernel
