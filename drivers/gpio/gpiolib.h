// What the files of the GPIO core share: the line table, the chip list under the GPIO lock,
// the claim and release steps, and atomic access to a line's flag bits.
#pragma once

#include <asm/bitops.h>
#include <kernel/device/gpio.h>
#include <lib/list.h>

namespace kernel {

extern gpio_line gpio_line_table[GPIO_LINE_COUNT];
// All registered chips, sorted by base; changed and walked under the GPIO lock.
extern list_link gpio_chips;

inline bool
gpio_line_test(const gpio_line *desc, unsigned bit)
{
	return (desc->flags >> bit) & 1;
}

inline void
gpio_line_set(gpio_line *desc, unsigned bit)
{
	__mips_set_bit(bit, &desc->flags);
}

inline void
gpio_line_clear(gpio_line *desc, unsigned bit)
{
	__mips_clear_bit(bit, &desc->flags);
}

inline bool
gpio_line_test_and_clear(gpio_line *desc, unsigned bit)
{
	return __mips_test_and_clear_bit(bit, &desc->flags);
}

inline unsigned
gpio_line_offset(const gpio_line *desc)
{
	return unsigned(desc - desc->chip->lines);
}

// The label for messages: "?" for a line nobody named.
inline const char *
gpio_line_label(const gpio_line *desc)
{
	return desc->label ? desc->label : "?";
}

inline const char *
gpiochip_label(const gpiochip *chip)
{
	return chip->label ? chip->label : "generic";
}

// Claims the line for label without a module reference: 0 (or the chip's positive request
// result), -EBUSY when already requested, or the chip's request error.
[[nodiscard]] int gpio_line_claim(gpio_line *desc, const char *label);
// Removes the sysfs node and releases a requested line; whether one was released.
bool gpio_line_release(gpio_line *desc);

} // namespace kernel
