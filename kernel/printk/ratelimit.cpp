// The printk rate limits: one shared limit for messages that may come in floods, and a
// per-caller time-stamp form.
#include <kernel/printk/printk.h>
#include <lib/ratelimit.h>
#include <kernel/time/jiffies.h>

namespace kernel {

// Shared with the "printk_ratelimit" and "printk_ratelimit_burst" sysctls.
rate_limit_state printk_ratelimit_state = {
	.interval = DEFAULT_RATELIMIT_INTERVAL,
	.burst = DEFAULT_RATELIMIT_BURST,
	.printed = 0,
	.missed = 0,
	.begin = 0,
};

bool
__printk_ratelimit(const char *func)
{
	return ___ratelimit(&printk_ratelimit_state, func) != 0;
}

bool
printk_timed_ratelimit(unsigned long *last, unsigned interval_msecs)
{
	unsigned long now = jiffies;
	unsigned long interval = (interval_msecs + (1000 / HZ) - 1) / (1000 / HZ);
	if (*last && !time_after(now, *last + interval))
		return false;
	*last = now;
	return true;
}

} // namespace kernel
