// Formatting on top of the machine's one-byte console output.
#include "console.h"
#include "machine.h"

// Each routine turns its argument into characters and sends them one by one through console_putc.
void
console_puts(const char *s)
{
	while (*s)
		console_putc(*s++);
}

void
console_hex(uint32_t value, int digits)
{
	for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
		console_putc("0123456789abcdef"[(value >> shift) & 0xf]);
}

void
console_dec(uint32_t value)
{
	// Ten digits hold the largest 32-bit value, 4294967295.
	char digits[10];
	int n = 0;
	do {
		digits[n++] = static_cast<char>('0' + value % 10);
		value /= 10;
	} while (value);
	while (n)
		console_putc(digits[--n]);
}
