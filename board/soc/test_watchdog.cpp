// The test watchdog: a countdown event in the board's time, moved by every kick.
#include "test_watchdog.h"

#include "registers.h"

namespace board {

// Keeps at most one pending clock event at an absolute cycle deadline, which enabling and kicking
// both set through restart(); an event id of 0 means none is pending.
test_watchdog::test_watchdog(clock &c, uint64_t hz, std::function<void()> on_expiry)
	: clk(c), cpu_hz(hz), expired(std::move(on_expiry))
{
}

void
test_watchdog::stop()
{
	if (event)
		clk.cancel(event);
	event = 0;
	running = false;
}

void
test_watchdog::restart()
{
	if (event)
		clk.cancel(event);
	running = true;
	deadline = clk.now() + uint64_t(timeout_s) * cpu_hz;
	event = clk.schedule(deadline, [this] {
		// Cleared before the callback, so it finds the watchdog stopped and no later restart
		// cancels the spent id.
		event = 0;
		running = false;
		expired();
	});
}

uint32_t
test_watchdog::read(uint32_t offset, unsigned size)
{
	uint32_t word = 0;
	switch (offset & ~3u) {
	case reg_timeout:
		word = timeout_s;
		break;
	case reg_enable:
		word = running;
		break;
	case reg_left:
		// Rounds down, so the last partial second reads 0 while still running.
		word = running && deadline > clk.now() ? uint32_t((deadline - clk.now()) / cpu_hz) : 0;
		break;
	default:
		break;
	}
	return lane_read(word, offset, size);
}

void
test_watchdog::write(uint32_t offset, uint32_t value, unsigned size)
{
	switch (offset & ~3u) {
	case reg_timeout: {
		const uint32_t t = lane_merge(timeout_s, offset, value, size) & 0xff;
		// A running countdown keeps its old deadline until restarted; 0x100 masks to 0 and is
		// stored as 1.
		timeout_s = t ? t : 1;
		break;
	}
	case reg_kick:
		if (running)
			restart();
		break;
	case reg_enable: {
		const bool on = lane_merge(running, offset, value, size) & 1;
		if (on && !running)
			restart();
		else if (!on && running)
			stop();
		break;
	}
	default:
		break;
	}
}

} // namespace board
