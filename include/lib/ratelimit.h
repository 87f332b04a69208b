// Message rate limiting: at most burst messages per interval ticks; the next allowed message
// after an interval reports how many were suppressed under the caller's name.
#pragma once

namespace kernel {

struct rate_limit_state {
	int interval;		// ticks; 0 turns limiting off
	int burst;		// messages allowed per interval
	int printed;		// in the current interval
	int missed;		// suppressed in the current interval
	unsigned long begin;	// tick at which the interval started; 0 = not started
};

constexpr int DEFAULT_RATELIMIT_INTERVAL = 500;
constexpr int DEFAULT_RATELIMIT_BURST = 10;

// 1 to allow a message, 0 to suppress it.
int ___ratelimit(rate_limit_state *rs, const char *func);

} // namespace kernel
