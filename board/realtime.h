// Real-time pacing (--realtime): virtual time against the wall clock.
//
// The rule: virtual time never runs ahead of the wall clock and never faster than it. While
// the host keeps up, the board sleeps until the wall clock reaches its virtual time. When
// the host cannot keep up, virtual time simply runs slower: every device, timer and capture
// stamp runs on the same virtual clock, so the guest sees a slower world, never a jump.
// Up to `slack` of lag is made up afterwards (a host scheduling hiccup); lag beyond it is
// given up for good, so the board never races to catch up once the load goes: a guest
// timer of N seconds takes at least N - slack seconds of wall time, whatever came before.
// The lag given up is counted (--stats: realtime_lag_us). A scale N > 1 paces one virtual
// second to N wall seconds, so that a host peer reacting in wall time looks N times
// quicker to the board.
#pragma once

#include <chrono>
#include <cstdint>

namespace board {

// The wall clock pacing reads and sleeps on; the host's steady clock unless a test gives
// the machine one of its own.
class wall_clock {
public:
	virtual ~wall_clock() = default;
	virtual std::chrono::nanoseconds now() = 0;
	virtual void sleep_until(std::chrono::nanoseconds when) = 0;
};

wall_clock &host_wall_clock();

class wall_pacer {
public:
	using nanoseconds = std::chrono::nanoseconds;

	static constexpr nanoseconds default_slack = std::chrono::milliseconds(20);
	// Nearer than this to the wall clock the board runs on rather than sleep.
	static constexpr nanoseconds least_sleep = std::chrono::microseconds(200);

	explicit wall_pacer(nanoseconds slack = default_slack) : slack(slack) {}

	// Virtual cycle `cycles` at a clock of hz lines up with wall time `wall`; a virtual
	// second lasts `scale` wall seconds.
	void start(uint64_t cycles, uint64_t hz, nanoseconds wall, unsigned scale = 1);

	// At virtual cycle `cycles` and wall time `wall`: the wall time to sleep until, or
	// nanoseconds::zero() to run on. Gives up lag beyond the slack.
	nanoseconds due(uint64_t cycles, nanoseconds wall);

	// The lag given up so far.
	nanoseconds lag() const { return given_up; }

private:
	nanoseconds slack;
	uint64_t origin_cycles = 0;
	uint64_t hz = 1;
	unsigned scale = 1;
	nanoseconds origin_wall{0};
	nanoseconds given_up{0};
};

} // namespace board
