// The ADM8668's PCI host: configuration cycles through its address and data registers,
// its controller record with the memory and I/O windows, the board set-up at "arch", the
// fix-up of the bridge's own function, and the wiring of INTA-INTC to interrupts 14-12.
//
// Configuration address register: bit 31 enable, bits 23-16 bus, 15-8 device and function,
// 7-2 register; the data register then holds the double word selected.
#include <asm/mm/io.h>
#include <asm/mm/ioremap.h>
#include <kernel/device/pci.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <lib/compiler.h>
#include <lib/env.h>

#include "pci_host.h"

namespace kernel {

namespace {

constexpr uintptr_t config_address = 0xb2200000;
constexpr uintptr_t config_data = 0xb2400000;
constexpr u32 io_window_start = 0x12600000;
constexpr u32 io_window_end = 0x127fffff;

volatile u32 *
reg(uintptr_t address)
{
	return reinterpret_cast<volatile u32 *>(address);
}

u32
select(pci_bus *bus, unsigned devfn, int where)
{
	return 0x80000000u | u32(bus->number) << 16 | (devfn & 0xff) << 8 | (u32(where) & 0xfc);
}

// No answer is not detected: absent functions read all ones, which the caller handles.
int
board_pci_config_read(pci_bus *bus, unsigned devfn, int where, int size, u32 *val)
{
	u32 flags = arch_local_irq_save();
	*reg(config_address) = select(bus, devfn, where);
	u32 data = *reg(config_data);
	arch_local_irq_restore(flags);
	switch (size) {
	case 1:
		*val = (data >> (8 * (where & 3))) & 0xff;
		break;
	case 2:
		*val = (where & 2) ? data >> 16 : data & 0xffff;
		break;
	default:
		*val = data;
		break;
	}
	return PCIBIOS_SUCCESSFUL;
}

int
board_pci_config_write(pci_bus *bus, unsigned devfn, int where, int size, u32 val)
{
	u32 flags = arch_local_irq_save();
	*reg(config_address) = select(bus, devfn, where);
	u32 data = *reg(config_data);
	switch (size) {
	case 1: {
		unsigned shift = 8 * (where & 3);
		data = (data & ~(0xffu << shift)) | (val & 0xff) << shift;
		break;
	}
	case 2:
		data = (where & 2) ? (data & 0xffff) | val << 16 : (data & 0xffff0000) | (val & 0xffff);
		break;
	default:
		data = val;
		break;
	}
	*reg(config_data) = data;
	arch_local_irq_restore(flags);
	return PCIBIOS_SUCCESSFUL;
}

pci_config_accessors board_pci_ops = {
	.read = board_pci_config_read,
	.write = board_pci_config_write,
};

resource board_pci_mem = {0x16000000, 0x1dffffff, "adm8668_pci", IORESOURCE_MEM};
resource board_pci_io = {io_window_start, io_window_end, "adm8668_pci", IORESOURCE_IO};

board_pci_controller board_controller = {
	.host = {0},
	.ops = &board_pci_ops,
	.mem_resource = &board_pci_mem,
	.mem_offset = 0,
	.io_resource = &board_pci_io,
	.io_offset = 0,
};

__init int
board_pci_setup()
{
	ioport_resource.start = io_window_start;
	ioport_resource.end = io_window_end;
	board_controller.io_map_base =
		reinterpret_cast<unsigned long>(__ioremap(io_window_start, 0x1fffff, 2));
	if (!board_controller.io_map_base)
		printk("io_map_base didn't work.\n");
	pci_host_controller_register(&board_controller);
	return 0;
}
arch_initcall(board_pci_setup);

} // namespace

void
board_pci_host_fixup(pci_dev *dev)
{
	if (dev->devfn)
		return;
	printk(KERN_INFO "PCI: fixing up ADM8668 controller\n");
	pci_write_config_word(dev, PCI_COMMAND,
			      PCI_COMMAND_IO | PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER);
	pci_write_config_byte(dev, PCI_CACHE_LINE_SIZE, 4);
	pci_write_config_dword(dev, PCI_BASE_ADDRESS_0, 0);
	pci_write_config_dword(dev, PCI_BASE_ADDRESS_0 + 4, 0);
}

int
board_pci_irq_map(const pci_dev *dev, u8, u8 pin)
{
	switch (pin) {
	case 1:
		return 14;
	case 2:
		return 13;
	case 3:
		return 12;
	default:
		return int(dev->irq);	// pin D is not wired: the interrupt stays as it was
	}
}

} // namespace kernel
