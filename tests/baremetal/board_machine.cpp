// The board: PL010 UART for the console, the system software-reset register to stop.
#include <stdint.h>

#include "machine.h"

namespace {

// PL010 registers, through kseg1 so that they are never cached.
volatile uint32_t *const uart_data = reinterpret_cast<volatile uint32_t *>(0xbe400000);
volatile uint32_t *const uart_flags = reinterpret_cast<volatile uint32_t *>(0xbe400018);
constexpr uint32_t uart_flag_txff = 1u << 5;	// transmit FIFO full

// Software reset: bit 0 requests it, the board takes bits 15:8 as the program's exit status.
volatile uint32_t *const system_reset = reinterpret_cast<volatile uint32_t *>(0xb1400004);

}

extern "C" void
console_putc(char c)
{
	while (*uart_flags & uart_flag_txff)
		;
	*uart_data = static_cast<uint8_t>(c);
}

extern "C" void
machine_exit(int status)
{
	*system_reset = (static_cast<uint32_t>(status & 0xff) << 8) | 1;
	for (;;)
		;
}
