// The reset code's private interface.
#pragma once

#include <kernel/device/pci.h>

namespace kernel {

// 0 when a reset method applies to the function, else -ENOTTY.
int pci_probe_function_reset(pci_dev *dev);
// Reads the word at offset until mask clears, sleeping 100, 200 and 400 ms between the
// four reads: whether it cleared.
bool pci_wait_for_clear_bit(pci_dev *dev, int offset, u16 mask);
// reset_quirks.cpp: the device-specific method of the first matching record; -ENOTTY
// without one.
int pci_quirk_reset(pci_dev *dev, bool probe);

// Around a reset: the driver told, the function in D0, saved and quiet; then restored and
// the driver told again.
void pci_dev_save_and_disable(pci_dev *dev);
void pci_dev_restore(pci_dev *dev);
// A function locked for a reset: its user configuration access blocked, its device mutex
// held. The try form takes both or neither.
void pci_dev_lock(pci_dev *dev);
bool pci_dev_trylock(pci_dev *dev);
void pci_dev_unlock(pci_dev *dev);
// The same over every device of a bus and the buses below, devices before what is behind
// them; unlocking goes bottom-up.
bool pci_bus_resettable(pci_bus *bus);
void pci_bus_save_and_disable(pci_bus *bus);
void pci_bus_restore(pci_bus *bus);
void pci_bus_lock(pci_bus *bus);
void pci_bus_unlock(pci_bus *bus);
// The first device that cannot be locked (null when all are), and the undoing of the
// devices locked before it.
pci_dev *pci_bus_trylock(pci_bus *bus);
void pci_bus_unlock_until(pci_bus *bus, pci_dev *stop, bool &reached);
// slot_reset.cpp: the controller's reset of its slot with its owner pinned; -ENOTTY without
// a controller, an operation or a pin.
int pci_reset_hotplug_slot(pci_hotplug_controller *ctrl, bool probe);

} // namespace kernel
