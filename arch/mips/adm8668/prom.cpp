// What the boot loader tells the kernel: the board-information block reached through k0
// (RAM size, flash window) and its argument vector; and the board's character output for
// the early console.
#include <asm/mm/io.h>
#include <asm/mm/memory_map.h>
#include <kernel/init/init.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/string.h>

#include "adm8668.h"

namespace kernel {

// Only start-up reads the loader's words: handed back with the other boot-only data.
__initdata char board_command_line[board_command_line_size];

namespace {

// Offsets of the fields the kernel reads in the boot loader's board-information block.
constexpr u32 info_ram_size = 28, info_nor_start = 32, info_nor_size = 36;
constexpr uintptr_t kseg0 = 0x80000000, segment_mask = 0x1fffffff;

u32
info_word(uintptr_t block, u32 offset)
{
	return *reinterpret_cast<const u32 *>(block + offset);
}

// The boot loader leaves in k0 the address of a word that points to the block. The kernel
// never uses k0 itself before this point, so the value is still the loader's.
uintptr_t
board_info_block()
{
	uintptr_t word;
	__asm__ volatile("move %0, $26" : "=r"(word));
	return *reinterpret_cast<const u32 *>(word);
}

char *
cached_address(u32 pointer)
{
	return reinterpret_cast<char *>(kseg0 | (pointer & segment_mask));
}

// Joins the loader's arguments after the first into one line. The kernel's command line is
// the built-in one; this line is kept for what it shows of the loader.
void
board_cmdline_build()
{
	u32 argc = boot_args[0];
	u32 *argv = reinterpret_cast<u32 *>(cached_address(boot_args[1]));
	board_command_line[0] = 0;
	for (u32 i = 1; boot_args[1] && i < argc; i++) {
		argv[i] = u32(uintptr_t(cached_address(argv[i])));
		const char *arg = reinterpret_cast<const char *>(uintptr_t(argv[i]));
		if (!strncmp(arg, "console=/dev/", 13)) {
			strlcat(board_command_line, "console=", sizeof board_command_line);
			arg += 13;
		}
		strlcat(board_command_line, arg, sizeof board_command_line);
		if (i + 1 < argc)
			strlcat(board_command_line, " ", sizeof board_command_line);
	}
}

} // namespace

__init void
board_prom_init()
{
	uintptr_t block = board_info_block();
	u32 ram_size = info_word(block, info_ram_size);
	printk("Board info:\n");
	printk("  RAM size: %d MB\n", int(ram_size / 1048576));
	printk("  NOR start: %#lx\n", (unsigned long)info_word(block, info_nor_start));
	printk("  NOR size: %#lx\n", (unsigned long)info_word(block, info_nor_size));
	board_cmdline_build();
	arch_memory_region_add(0, ram_size, memory_ram);
}

void
board_prom_putchar(char c)
{
	iowrite32(u8(c), reinterpret_cast<volatile void *>(adm8668::uart_data));
	while (ioread32(reinterpret_cast<const volatile void *>(adm8668::uart_flags)) &
	       adm8668::uart_flag_tx_full)
		;
}

} // namespace kernel
