// The architecture's PCI host-controller record and its registration: private to the
// board's PCI host code in this folder.
#pragma once

#include <kernel/device/pci.h>

namespace kernel {

struct board_pci_controller {
	pci_host_data host;		// first: the bus's domain
	board_pci_controller *next;
	pci_bus *bus;
	pci_config_accessors *ops;
	resource *mem_resource;
	u32 mem_offset;
	resource *io_resource;
	u32 io_offset;
	unsigned long io_map_base;	// kernel address of the I/O window; 0 when unset
	unsigned index;
	bool need_domain_info;
	bool iommu;
};

void pci_host_controller_register(board_pci_controller *hose);
void pci_host_scan(board_pci_controller *hose);
int board_pci_irq_map(const pci_dev *dev, u8 slot, u8 pin);

} // namespace kernel
