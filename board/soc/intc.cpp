// The interrupt controller model; the register map is in intc.h.
#include "intc.h"

#include "registers.h"

namespace board {

intc::intc(std::function<void(bool)> output) : drive(std::move(output)) {}

void
intc::reset()
{
	enable_mask = 0;
	update();
}

void
intc::set_line(unsigned n, bool level)
{
	if (n >= lines)
		return;
	uint32_t bit = 1u << n;
	raw_levels = level ? raw_levels | bit : raw_levels & ~bit;
	update();
}

// Recomputes the output and tells the processor only when it changes.
void
intc::update()
{
	bool level = status() != 0;
	if (level == out)
		return;
	out = level;
	if (drive)
		drive(level);
}

uint32_t
intc::read(uint32_t offset, unsigned size)
{
	uint32_t word = 0;
	switch (offset & ~3u) {
	case reg_status:
		word = status();
		break;
	case reg_raw:
		word = raw_levels;
		break;
	case reg_enable:
		word = enable_mask;
		break;
	default:
		break;
	}
	return lane_read(word, offset, size);
}

void
intc::write(uint32_t offset, uint32_t value, unsigned size)
{
	uint32_t bits = lane_merge(0, offset, value, size) & 0xffff;
	switch (offset & ~3u) {
	case reg_enable:
		enable_mask |= bits;
		break;
	case reg_disable:
		enable_mask &= ~bits;
		break;
	default:
		return;
	}
	update();
}

} // namespace board
