// The comparison machine: its 16550 UART for the console, the board reset register to stop
// (the emulator is run with -no-reboot, so a reset ends it; the status is not carried).
#include <stdint.h>

#include "machine.h"

namespace {

volatile uint8_t *const uart_thr = reinterpret_cast<volatile uint8_t *>(0xb80003f8);
volatile uint8_t *const uart_lsr = reinterpret_cast<volatile uint8_t *>(0xb80003fd);
constexpr uint8_t uart_lsr_thre = 1u << 5;	// transmit holding register empty

volatile uint32_t *const board_reset = reinterpret_cast<volatile uint32_t *>(0xbf000500);
constexpr uint32_t board_reset_magic = 0x42;

}

extern "C" void
console_putc(char c)
{
	while (!(*uart_lsr & uart_lsr_thre))
		;
	*uart_thr = static_cast<uint8_t>(c);
}

extern "C" void
machine_exit(int)
{
	*board_reset = board_reset_magic;
	for (;;)
		;
}
