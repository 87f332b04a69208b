// One ADM8668 GPIO bank: six lines behind one 32-bit register.
//
// For line n (0-5) of the bank:
//   bit n       written 1 by software to make the line an input (and bit 12 + n cleared);
//               reads as the line's present level
//   bit 6 + n   the output level
//   bit 12 + n  output enable: while set, the bank drives the line with bit 6 + n
// A line whose output is enabled reads back its own output level; an input reads the level
// that the outside world applies (high by default: the board's pull-ups). The output enable
// alone decides the direction, so a read-modify-write of the register that copies a high level
// back into bit n keeps an output an output. Bits 18-31 read 0.
//
// The CPU bank sits inside the system-register window (offset 0x20, GPIO numbers 0-5); the
// WLAN bank has its own one-word window at physical 0x1180005c (GPIO numbers 6-11).
#pragma once

#include <cstdint>
#include <functional>

#include "../bus.h"

namespace board {

class gpio_bank : public device {
public:
	static constexpr unsigned lines = 6;

	void reset();

	// The register as software sees it.
	uint32_t value() const;
	void store(uint32_t v);

	// The outside world's view of line n: its level on the pin, whether the bank drives it.
	bool level(unsigned n) const;
	bool driven(unsigned n) const;
	// The level applied from outside to line n; it shows when the bank does not drive it.
	void set_input(unsigned n, bool level);
	// Called for each line whose pin changes hands or level through a register write: the
	// line, whether the bank now drives it, and the level it drives.
	using pin_report = std::function<void(unsigned n, bool driven, bool level)>;
	void report_pins(pin_report report) { on_pin_change = std::move(report); }

	uint32_t read(uint32_t offset, unsigned size) override;
	void write(uint32_t offset, uint32_t value, unsigned size) override;

private:
	uint32_t control = 0;		// bits 6-17 as last written
	uint32_t external = 0x3f;	// levels applied from outside, bit per line
	pin_report on_pin_change;
};

} // namespace board
