// The system-register model; the register map is in sysregs.h.
#include "sysregs.h"

#include "registers.h"

namespace board {

// Decodes each access by its word offset: a read builds the whole register before picking out the
// addressed lanes, while a write merges its lanes into stored state or acts at once.
sysregs::sysregs(gpio_bank &cpu_bank, std::function<void(int)> on_reset)
	: gpio_cpu(cpu_bank), reset_hook(std::move(on_reset)),
	  chip_id(adm8668::chip_id_default), clock_step(adm8668::clock_step_default)
{
}

void
sysregs::reset()
{
	// The chip id and clock step keep their values across a reset.
	usb_control = 0;
	gpio_cpu.reset();
}

uint64_t
sysregs::cpu_hz() const
{
	return adm8668::cpu_clock_hz(clock_step);
}

uint32_t
sysregs::read(uint32_t offset, unsigned size)
{
	uint32_t word = 0;
	switch (offset & ~3u) {
	case reg_chip_id:
		word = chip_id;
		break;
	case reg_clock_strap:
		word = uint32_t(clock_step) << 11;
		break;
	case reg_gpio_cpu:
		word = gpio_cpu.value();
		break;
	case reg_usb_control:
		word = usb_control;
		break;
	default:
		break;
	}
	return lane_read(word, offset, size);
}

void
sysregs::write(uint32_t offset, uint32_t value, unsigned size)
{
	switch (offset & ~3u) {
	case reg_soft_reset: {
		// Unwritten lanes count as zero, so a byte write of 1 resets with status 0, while the word
		// 0x0301 gives status 3.
		uint32_t word = lane_merge(0, offset, value, size);
		if ((word & 1) && reset_hook)
			reset_hook(int((word >> 8) & 0xff));
		break;
	}
	case reg_gpio_cpu:
		gpio_cpu.store(lane_merge(gpio_cpu.value(), offset, value, size));
		break;
	case reg_usb_control:
		usb_control = lane_merge(usb_control, offset, value, size);
		break;
	default:
		break;
	}
}

} // namespace board
