// The board's two GPIO banks, six lines each behind one 32-bit register. For line n:
//   bit n       written 1 to make the line an input; reads as the line's level
//   bit 6 + n   the output level
//   bit 12 + n  output enable
// "adm8668-cpu-gpio" (GPIO 0-5) sits in the system registers, "adm8668-wlan-gpio" (GPIO
// 6-11) has a register of its own. The operations read-modify-write the register without a
// lock of their own: the GPIO core serialises the callers of one bank.
#include <asm/mm/io.h>
#include <kernel/container_of.h>
#include <kernel/device/gpio.h>
#include <kernel/init/initcall.h>
#include <lib/compiler.h>

#include "adm8668.h"

namespace kernel {

namespace {

constexpr u16 BANK_LINES = 6;

// The register's address sits just ahead of the chip record, where the operations find it.
struct board_gpio_bank {
	volatile void *reg;
	gpiochip chip;
};

volatile void *
bank_register(gpiochip *chip)
{
	return container_of(chip, board_gpio_bank, chip)->reg;
}

constexpr u32 input_bit(unsigned n) { return 1u << n; }
constexpr u32 level_bit(unsigned n) { return 1u << (6 + n); }
constexpr u32 enable_bit(unsigned n) { return 1u << (12 + n); }

int
board_gpio_direction_input(gpiochip *chip, unsigned n)
{
	volatile void *reg = bank_register(chip);
	u32 v = ioread32(reg);
	v |= input_bit(n);
	v &= ~(level_bit(n) | enable_bit(n));
	iowrite32(v, reg);
	return 0;
}

int
board_gpio_direction_output(gpiochip *chip, unsigned n, int value)
{
	volatile void *reg = bank_register(chip);
	u32 v = ioread32(reg);
	v |= enable_bit(n);
	v &= ~input_bit(n);
	if (value)
		v |= level_bit(n);
	else
		v &= ~level_bit(n);
	iowrite32(v, reg);
	return 0;
}

void
board_gpio_set(gpiochip *chip, unsigned n, int value)
{
	volatile void *reg = bank_register(chip);
	u32 v = ioread32(reg);
	if (value)
		v |= level_bit(n);
	else
		v &= ~level_bit(n);
	iowrite32(v, reg);
}

int
board_gpio_get(gpiochip *chip, unsigned n)
{
	return int(ioread32(bank_register(chip)) & 0x3f & input_bit(n));
}

constexpr gpiochip board_gpio_chip(const char *label, int base)
{
	return {
		.label = label,
		.dev = nullptr,
		.owner = nullptr,
		.list = {},
		.request = nullptr,
		.free = nullptr,
		.get_direction = nullptr,
		.direction_input = board_gpio_direction_input,
		.direction_output = board_gpio_direction_output,
		.get = board_gpio_get,
		.set = board_gpio_set,
		.set_debounce = nullptr,
		.to_irq = nullptr,
		.dbg_show = nullptr,
		.base = base,
		.ngpio = BANK_LINES,
		.lines = nullptr,
		.names = nullptr,
		.cansleep = false,
		.node_created = false,
	};
}

board_gpio_bank cpu_bank = {
	reinterpret_cast<volatile void *>(adm8668::cpu_gpio),
	board_gpio_chip("adm8668-cpu-gpio", 0),
};

board_gpio_bank wlan_bank = {
	reinterpret_cast<volatile void *>(adm8668::wlan_gpio),
	board_gpio_chip("adm8668-wlan-gpio", 6),
};

// The CPU bank first; when it fails the WLAN bank is not tried.
__init int
board_gpio_chips_add()
{
	int err = gpiochip_add(&cpu_bank.chip);
	if (err)
		return err;
	return gpiochip_add(&wlan_bank.chip);
}

} // namespace

arch_initcall(board_gpio_chips_add);

} // namespace kernel
