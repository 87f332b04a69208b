// The capability save buffers and the self-contained saved-state block.
#pragma once

#include <kernel/device/pci.h>

namespace kernel {

// One capability's saved registers: also the record layout of a saved-state block, where
// the data follows the 8-byte header.
struct pci_cap_saved_data {
	u16 cap_nr;
	u8 cap_extended;
	u8 pad;
	u32 size;
	u8 *data() { return reinterpret_cast<u8 *>(this + 1); }
	const u8 *data() const { return reinterpret_cast<const u8 *>(this + 1); }
};
static_assert(sizeof(pci_cap_saved_data) == 8);

struct pci_cap_saved_state {
	pci_cap_saved_state *next;
	pci_cap_saved_data cap;		// followed by cap.size bytes
};

// The block: the 64 header bytes, the records, a record of size 0.
struct pci_saved_state {
	u32 config_space[16];
};
static_assert(sizeof(pci_saved_state) == 64);

// 0 (also when the device lacks the capability) or -ENOMEM.
int pci_add_capability_save_buffer(pci_dev *dev, u16 cap, bool extended, u32 size);
void pci_allocate_save_buffers(pci_dev *dev);
void pci_free_save_buffers(pci_dev *dev);
pci_cap_saved_state *pci_find_saved_cap(pci_dev *dev, u16 cap, bool extended);

} // namespace kernel
