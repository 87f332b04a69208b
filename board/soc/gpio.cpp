// The GPIO bank model; the register layout is in gpio.h.
#include "gpio.h"

#include "registers.h"

namespace board {

namespace {
constexpr uint32_t control_bits = 0x3ffc0;	// bits 6-17: output levels and enables
}

void
gpio_bank::reset()
{
	// Every line an input, as after power-on.
	control = 0;
}

bool
gpio_bank::driven(unsigned n) const
{
	return n < lines && (control >> (12 + n)) & 1;
}

bool
gpio_bank::level(unsigned n) const
{
	if (n >= lines)
		return false;
	if (driven(n))
		return (control >> (6 + n)) & 1;
	return (external >> n) & 1;
}

void
gpio_bank::set_input(unsigned n, bool level)
{
	if (n >= lines)
		return;
	external = level ? external | (1u << n) : external & ~(1u << n);
}

uint32_t
gpio_bank::value() const
{
	uint32_t levels = 0;
	for (unsigned n = 0; n < lines; n++)
		levels |= uint32_t(level(n)) << n;
	return control | levels;
}

void
gpio_bank::store(uint32_t v)
{
	// Bits 0-5 are the levels: writing them changes nothing by itself (an input is an
	// input because its output enable is clear).
	const uint32_t before = control;
	control = v & control_bits;
	if (!on_pin_change)
		return;
	for (unsigned n = 0; n < lines; n++) {
		const uint32_t pin = (1u << (12 + n)) | (1u << (6 + n));
		const bool was_driven = (before >> (12 + n)) & 1, now_driven = driven(n);
		// A level change of a line nobody drives does not reach the pin.
		if ((before & pin) == (control & pin) || (!was_driven && !now_driven))
			continue;
		on_pin_change(n, now_driven, level(n));
	}
}

uint32_t
gpio_bank::read(uint32_t offset, unsigned size)
{
	return offset < 4 ? lane_read(value(), offset, size) : 0;
}

void
gpio_bank::write(uint32_t offset, uint32_t v, unsigned size)
{
	if (offset < 4)
		store(lane_merge(value(), offset, v, size));
}

} // namespace board
