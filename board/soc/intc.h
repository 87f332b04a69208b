// The ADM8668 interrupt controller: sixteen level-triggered board lines, an enable mask and
// one output wired to the processor's hardware line 0 (Cause.IP2).
//
// Registers (window at physical 0x1e000000):
//   0x00 status      read: raw level AND enabled, bits 0-15
//   0x04 raw status  read: the raw levels of the lines
//   0x08 enable      read: the enable mask; write: each 1 bit enables that line
//   0x0c disable     write: each 1 bit disables that line
// Everything else in the window reads 0 and ignores writes. After reset every line is
// disabled. The output is high while any enabled line is high.
#pragma once

#include <cstdint>
#include <functional>

#include "../bus.h"

namespace board {

class intc : public device {
public:
	// output is called whenever the controller's output changes level.
	explicit intc(std::function<void(bool)> output);

	void reset();

	// Raises or lowers board line n (0-15); devices call this with their level.
	void set_line(unsigned n, bool level);

	uint32_t raw() const { return raw_levels; }
	uint32_t enabled() const { return enable_mask; }
	uint32_t status() const { return raw_levels & enable_mask; }
	bool output() const { return out; }

	uint32_t read(uint32_t offset, unsigned size) override;
	void write(uint32_t offset, uint32_t value, unsigned size) override;

	static constexpr uint32_t reg_status = 0x00, reg_raw = 0x04, reg_enable = 0x08,
				  reg_disable = 0x0c;
	static constexpr unsigned lines = 16;

private:
	void update();

	std::function<void(bool)> drive;
	uint32_t raw_levels = 0;
	uint32_t enable_mask = 0;
	bool out = false;
};

} // namespace board
