// What PCI drivers, which come as modules, may call of the PCI layer and of the device
// model around it.
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/device/pci.h>
#include <kernel/irq/interrupt.h>
#include <kernel/module/export.h>
#include <lib/vsprintf.h>

namespace kernel {

EXPORT_SYMBOL(__pci_register_driver);
EXPORT_SYMBOL(pci_unregister_driver);
EXPORT_SYMBOL(pci_enable_device);
EXPORT_SYMBOL(pci_disable_device);
EXPORT_SYMBOL(pcim_enable_device);
EXPORT_SYMBOL(pci_set_master);
EXPORT_SYMBOL(pci_request_regions);
EXPORT_SYMBOL(pci_release_regions);
EXPORT_SYMBOL(pci_iomap);
EXPORT_SYMBOL(pci_iounmap);
EXPORT_SYMBOL(pcim_iomap);
EXPORT_SYMBOL(pcim_iomap_table);
EXPORT_SYMBOL(pcim_iomap_regions);
EXPORT_SYMBOL(pcim_iounmap_regions);
EXPORT_SYMBOL(pci_get_device);
EXPORT_SYMBOL(pci_dev_put);
EXPORT_SYMBOL(devm_kmalloc);
EXPORT_SYMBOL(devm_request_threaded_irq);
EXPORT_SYMBOL(device_create_file);
EXPORT_SYMBOL(device_remove_file);
EXPORT_SYMBOL(_dev_info);
EXPORT_SYMBOL(scnprintf);

} // namespace kernel
