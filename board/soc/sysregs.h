// The ADM8668 system registers (window at physical 0x11400000).
//
//   0x000 chip identification   read: high half the chip, low half the revision
//   0x004 software reset        write with bit 0 set: the board resets; here the run ends and
//                               the board program exits with status (value >> 8) & 0xff
//   0x00c clock strap           read: bits 11-14 the CPU clock step (175 MHz + 5 MHz * step)
//   0x020 CPU GPIO bank         see gpio.h (GPIO numbers 0-5)
//   0x108 USB and system control plain read/write storage
// Every other offset in the 4 KB window reads 0 and ignores writes; the identification and
// the strap are set by the board, not by software.
#pragma once

#include <cstdint>
#include <functional>

#include "../bus.h"
#include "gpio.h"

namespace board {

class sysregs : public device {
public:
	// on_reset receives the exit status a software-reset write carries.
	sysregs(gpio_bank &cpu_bank, std::function<void(int status)> on_reset);

	void reset();

	void set_chip_id(uint32_t id) { chip_id = id; }
	void set_clock_step(unsigned step) { clock_step = step & 0xf; }
	unsigned clock_step_value() const { return clock_step; }
	uint64_t cpu_hz() const;

	uint32_t read(uint32_t offset, unsigned size) override;
	void write(uint32_t offset, uint32_t value, unsigned size) override;

	static constexpr uint32_t reg_chip_id = 0x000, reg_soft_reset = 0x004,
				  reg_clock_strap = 0x00c, reg_gpio_cpu = 0x020,
				  reg_usb_control = 0x108;

private:
	gpio_bank &gpio_cpu;
	std::function<void(int)> reset_hook;
	uint32_t chip_id;
	unsigned clock_step;
	uint32_t usb_control = 0;
};

} // namespace board
