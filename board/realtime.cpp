#include "realtime.h"

#include <thread>

namespace board {

namespace {

class steady_wall_clock final : public wall_clock {
public:
	std::chrono::nanoseconds now() override
	{
		return std::chrono::steady_clock::now().time_since_epoch();
	}
	void sleep_until(std::chrono::nanoseconds when) override
	{
		std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
			std::chrono::duration_cast<std::chrono::steady_clock::duration>(when)));
	}
};

} // namespace

wall_clock &
host_wall_clock()
{
	static steady_wall_clock clock;
	return clock;
}

void
wall_pacer::start(uint64_t cycles, uint64_t clock_hz, nanoseconds wall, unsigned wall_scale)
{
	scale = wall_scale ? wall_scale : 1;
	origin_cycles = cycles;
	hz = clock_hz ? clock_hz : 1;
	origin_wall = wall;
}

wall_pacer::nanoseconds
wall_pacer::due(uint64_t cycles, nanoseconds wall)
{
	uint64_t elapsed = cycles - origin_cycles;
	// Whole seconds and the rest apart, so that hours of cycles neither overflow nor round.
	auto virtual_ns = nanoseconds(int64_t(elapsed / hz) * 1000000000 +
				      int64_t((elapsed % hz) * 1000000000 / hz));
	nanoseconds at = origin_wall + virtual_ns * scale;
	if (wall - at > slack) {
		// Behind by more than the slack: give up the excess, move the origin.
		nanoseconds excess = wall - at - slack;
		given_up += excess;
		origin_wall += excess;
		at += excess;
	}
	return at - wall > least_sleep ? at : nanoseconds::zero();
}

} // namespace board
