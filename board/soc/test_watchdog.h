// A watchdog for tests, absent on the real board (only with --test-watchdog): one small
// register block at physical 0x1e600000. When it runs out, the board resets: the run ends
// with its own exit status.
//
//   0x0 TIMEOUT  seconds until expiry (1-255; other values are kept to the low 8 bits, and
//                0 reads back as 1), read-write, 30 after reset
//   0x4 KICK     any write restarts the countdown from TIMEOUT; reads 0
//   0x8 ENABLE   bit 0: counting; writing 1 to a stopped watchdog starts a full countdown
//   0xc LEFT     whole seconds left before expiry (0 while stopped), read-only
//
// Time is the board's: a second is the processor clock's number of cycles.
#pragma once

#include <cstdint>
#include <functional>

#include "../bus.h"
#include "../clock.h"

namespace board {

class test_watchdog : public device {
public:
	static constexpr uint32_t base = 0x1e600000, size = 0x10;
	static constexpr uint32_t reg_timeout = 0x0, reg_kick = 0x4, reg_enable = 0x8,
				  reg_left = 0xc;

	test_watchdog(clock &clk, uint64_t cpu_hz, std::function<void()> on_expiry);

	uint32_t read(uint32_t offset, unsigned size) override;
	void write(uint32_t offset, uint32_t value, unsigned size) override;

	bool enabled() const { return running; }

private:
	void restart();
	void stop();

	clock &clk;
	uint64_t cpu_hz;
	std::function<void()> expired;
	uint32_t timeout_s = 30;
	bool running = false;
	uint64_t deadline = 0;
	clock::event_id event = 0;
};

} // namespace board
