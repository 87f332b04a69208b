// Text output over the machine's console: strings and fixed-width hexadecimal, enough for
// greetings, state dumps and fault reports.
#pragma once

#include <stdint.h>

void console_puts(const char *s);
void console_hex(uint32_t value, int digits = 8);
void console_dec(uint32_t value);
