// The board's character output for the early console: the UART's data register, polled.
#include <asm/io.h>

#include "adm8668.h"

namespace kernel {

void
board_prom_putchar(char c)
{
	iowrite32(u8(c), reinterpret_cast<volatile void *>(adm8668::uart_data));
	while (ioread32(reinterpret_cast<const volatile void *>(adm8668::uart_flags)) &
	       adm8668::uart_flag_tx_full)
		;
}

} // namespace kernel
