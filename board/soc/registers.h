// Helpers shared by the device models: the physical memory map of the ADM8668 and the byte-lane
// arithmetic that turns a narrow access into an access to the 32-bit register that holds it.
//
// Every register of these devices is 32 bits wide on a little-endian bus. A byte or half-word
// access reaches the lanes of the word it falls in: a read returns those lanes, a write changes
// only them (for plain storage registers) or hands the shifted value to the register's action.
#pragma once

#include <cstdint>

namespace board {

// Physical addresses (kernel uncached-segment address less 0xa0000000) and window sizes.
namespace adm8668 {
constexpr uint32_t flash_base = 0x10000000, flash_size = 0x00800000;
constexpr uint32_t sysregs_base = 0x11400000, sysregs_size = 0x1000;
constexpr uint32_t gpio_wlan_base = 0x1180005c, gpio_wlan_size = 4;
constexpr uint32_t intc_base = 0x1e000000, intc_size = 0x1000;
constexpr uint32_t uart0_base = 0x1e400000, uart0_size = 0x1000;

constexpr unsigned uart0_irq = 6;	// board interrupt line of the UART
constexpr uint32_t chip_id_default = 0x86880001;
constexpr unsigned clock_step_default = 5;	// 175 MHz + 5 MHz * 5 = 200 MHz
constexpr uint32_t uart_clock_hz = 62500000;

// CPU clock in Hz for a clock-strap step (bits 11-14 of the strap register).
constexpr uint64_t
cpu_clock_hz(unsigned step)
{
	return 175000000ull + 5000000ull * (step & 0xf);
}
} // namespace adm8668

// The lanes [offset & 3, +size) of word, shifted down to bit 0.
inline uint32_t
lane_read(uint32_t word, uint32_t offset, unsigned size)
{
	unsigned shift = (offset & 3) * 8;
	uint32_t mask = size >= 4 ? 0xffffffffu : (1u << (size * 8)) - 1;
	return (word >> shift) & mask;
}

// old with the lanes [offset & 3, +size) replaced by value.
inline uint32_t
lane_merge(uint32_t old, uint32_t offset, uint32_t value, unsigned size)
{
	unsigned shift = (offset & 3) * 8;
	uint32_t mask = size >= 4 ? 0xffffffffu : (1u << (size * 8)) - 1;
	return (old & ~(mask << shift)) | ((value & mask) << shift);
}

} // namespace board
