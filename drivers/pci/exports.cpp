// What PCI drivers, which come as modules, may call of the PCI layer (the device model's
// services are exported with the kernel's own).
#include <kernel/device/pci.h>
#include <kernel/module/export.h>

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
EXPORT_SYMBOL(pci_bus_read_config_word);
EXPORT_SYMBOL(pci_find_bus);
EXPORT_SYMBOL(pci_create_slot);
EXPORT_SYMBOL(pci_destroy_slot);
EXPORT_SYMBOL(pci_probe_reset_slot);
EXPORT_SYMBOL(pci_reset_slot);
EXPORT_SYMBOL(pci_try_reset_slot);
EXPORT_SYMBOL(pci_stop_and_remove_bus_device);
EXPORT_SYMBOL(pci_stop_and_remove_bus_device_locked);
EXPORT_SYMBOL(pci_remove_bus);
EXPORT_SYMBOL(pci_reset_bridge_secondary_bus);
EXPORT_SYMBOL(pci_slots_kset);

} // namespace kernel
