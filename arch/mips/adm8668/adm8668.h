// Registers of the ADM8668 system-on-chip, at their uncached kernel addresses, and the
// board services the rest of the architecture code calls.
#pragma once

#include <asm/setup.h>
#include <kernel/types.h>

namespace kernel {

namespace adm8668 {
constexpr uintptr_t intc_status = 0xbe000000;	// bits 0-15: pending board lines
constexpr uintptr_t intc_enable = 0xbe000008;	// writing 1 << n enables line n
constexpr uintptr_t intc_disable = 0xbe00000c;	// writing 1 << n disables line n
constexpr uintptr_t uart_data = 0xbe400000;
constexpr uintptr_t uart_flags = 0xbe400018;
constexpr u32 uart_flag_tx_full = 1u << 5;
constexpr uintptr_t chip_id = 0xb1400000;	// high half chip, low half revision
constexpr uintptr_t software_reset = 0xb1400004;
constexpr uintptr_t clock_strap = 0xb140000c;	// bits 11-14: CPU clock step
constexpr uintptr_t cpu_gpio = 0xb1400020;
constexpr uintptr_t usb_system_control = 0xb1400108;
constexpr uintptr_t wlan_gpio = 0xb180005c;
} // namespace adm8668

void board_prom_init();
void board_prom_putchar(char c);
void board_memory_hooks();
void board_irq_setup();
void board_irq_mask(unsigned irq);
void board_irq_unmask(unsigned irq);
unsigned long board_cpu_clock_read();
const char *board_system_type();

// The processor count register's frequency: half the system clock.
extern unsigned long count_frequency;

} // namespace kernel
