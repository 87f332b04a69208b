// Saving a function's configuration before it is lost (a reset, D3hot) and writing it back:
// the 64-byte header and the control registers of the PCI Express, PCI-X and
// virtual-channel capabilities, whose buffers are allocated at discovery so that saving never allocates.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/time/delay.h>
#include <lib/string.h>

#include "../pci.h"
#include "saved_state.h"
#include "../pcie/vc.h"

namespace kernel {

namespace {

// The PCI Express registers kept, in buffer order.
constexpr int pcie_saved_regs[] = {8, 16, 24, 28, 40, 48, 56};
// In bytes, two for each 16-bit register: seven registers make 14.
constexpr unsigned pcie_saved_size = sizeof pcie_saved_regs / sizeof pcie_saved_regs[0] * 2;
static_assert(pcie_saved_size == 14);
constexpr u32 pcix_saved_size = 2;

} // namespace

int
pci_add_capability_save_buffer(pci_dev *dev, u16 cap, bool extended, u32 size)
{
	int pos = extended ? pci_find_ext_capability(dev, cap) : pci_find_capability(dev, cap);
	// A missing capability is no error: no buffer is added, and pci_find_saved_cap later returns
	// null for it.
	if (!pos)
		return 0;
	auto *s = static_cast<pci_cap_saved_state *>(kzalloc(sizeof(pci_cap_saved_state) + size,
							    GFP_KERNEL));
	if (!s)
		return -ENOMEM;
	s->cap.cap_nr = cap;
	s->cap.cap_extended = extended;
	// Must not be 0, because a stored copy uses a zero size as its end mark.
	s->cap.size = size;
	// Pushed at the head, so the list runs from the newest buffer to the oldest.
	s->next = dev->saved_cap_space;
	dev->saved_cap_space = s;
	return 0;
}

namespace {

void
save_pcie(pci_dev *dev, pci_cap_saved_state *s)
{
	auto *regs = reinterpret_cast<u16 *>(s->cap.data());
	for (unsigned i = 0; i < pcie_saved_size / 2; i++)
		pcie_capability_read_word(dev, pcie_saved_regs[i], &regs[i]);
}

void
restore_pcie(pci_dev *dev)
{
	pci_cap_saved_state *s = pci_find_saved_cap(dev, PCI_CAP_ID_EXP, false);
	if (!s)
		return;
	const auto *regs = reinterpret_cast<const u16 *>(s->cap.data());
	for (unsigned i = 0; i < pcie_saved_size / 2; i++)
		pcie_capability_write_word(dev, pcie_saved_regs[i], regs[i]);
}

void
restore_pcix(pci_dev *dev)
{
	pci_cap_saved_state *s = pci_find_saved_cap(dev, PCI_CAP_ID_PCIX, false);
	int pos = dev->pcix_cap;
	if (!s || !pos)
		return;
	u16 cmd;
	memcpy(&cmd, s->cap.data(), sizeof cmd);
	pci_write_config_word(dev, pos + 2, cmd);
}

// Writes a header double word only when it differs; while retries remain, reads it back
// and writes again after 1 ms until it holds.
void
restore_dword(pci_dev *dev, int offset, u32 saved, int retries)
{
	u32 now;
	pci_read_config_dword(dev, offset, &now);
	if (now == saved)
		return;
	for (;;) {
		pci_write_config_dword(dev, offset, saved);
		// With retries 0 this is one write and no read-back. With 10 there are at most 11 writes
		// and 10 read-backs, about 10 ms of busy waiting for a register that never holds the
		// value.
		if (retries-- <= 0)
			return;
		pci_read_config_dword(dev, offset, &now);
		if (now == saved)
			return;
		__udelay(1000);
	}
}

void
restore_range(pci_dev *dev, int last, int first, int retries)
{
	// Counts down, so higher offsets are written first; index 15 is offset 60.
	for (int i = last; i >= first; i--)
		restore_dword(dev, 4 * i, dev->saved_config_space[i], retries);
}

// The command register (double word 1) goes after the BARs so that decoding starts only
// once the addresses are back.
void
restore_header(pci_dev *dev)
{
	if (dev->hdr_type != PCI_HEADER_TYPE_NORMAL) {
		restore_range(dev, 15, 0, 0);
		return;
	}
	restore_range(dev, 15, 10, 0);
	// Double words 4 to 9 are the six BARs at offsets 0x10 to 0x27, the only ones read back and
	// retried.
	restore_range(dev, 9, 4, 10);
	restore_range(dev, 3, 0, 0);
}

} // namespace

// Both the number and the kind must match, since standard and extended capabilities are numbered
// separately: 0x02 is AGP in one list and virtual channel in the other.
pci_cap_saved_state *
pci_find_saved_cap(pci_dev *dev, u16 cap, bool extended)
{
	for (pci_cap_saved_state *s = dev->saved_cap_space; s; s = s->next)
		if (s->cap.cap_nr == cap && s->cap.cap_extended == extended)
			return s;
	return nullptr;
}

void
pci_allocate_save_buffers(pci_dev *dev)
{
	// A failed allocation is only logged here; it comes back as -ENOMEM from pci_save_state.
	if (pci_add_capability_save_buffer(dev, PCI_CAP_ID_EXP, false, pcie_saved_size))
		dev_err(&dev->dev, "unable to preallocate PCI Express save buffer\n");
	// The walk is done once here: saving and restoring run on every reset.
	dev->pcix_cap = u8(pci_find_capability(dev, PCI_CAP_ID_PCIX));
	if (pci_add_capability_save_buffer(dev, PCI_CAP_ID_PCIX, false, pcix_saved_size))
		dev_err(&dev->dev, "unable to preallocate PCI-X save buffer\n");
	pci_allocate_vc_save_buffers(dev);
}

void
pci_free_save_buffers(pci_dev *dev)
{
	while (pci_cap_saved_state *s = dev->saved_cap_space) {
		// The head moves on before the free, so the list ends up null and a second call finds
		// nothing to do.
		dev->saved_cap_space = s->next;
		kfree(s);
	}
}

int
pci_save_state(pci_dev *dev)
{
	for (int i = 0; i < 16; i++)
		pci_read_config_dword(dev, 4 * i, &dev->saved_config_space[i]);
	// Set once the header is held, so the header can still be written back if a missing buffer
	// ends the save early with -ENOMEM.
	dev->state_saved = true;
	if (pci_is_pcie(dev)) {
		pci_cap_saved_state *s = pci_find_saved_cap(dev, PCI_CAP_ID_EXP, false);
		if (!s) {
			dev_err(&dev->dev, "buffer not found in %s\n", "pci_save_pcie_state");
			return -ENOMEM;
		}
		save_pcie(dev, s);
	}
	if (int pos = dev->pcix_cap) {
		pci_cap_saved_state *s = pci_find_saved_cap(dev, PCI_CAP_ID_PCIX, false);
		if (!s) {
			dev_err(&dev->dev, "buffer not found in %s\n", "pci_save_pcix_state");
			return -ENOMEM;
		}
		u16 cmd;
		pci_read_config_word(dev, pos + 2, &cmd);
		memcpy(s->cap.data(), &cmd, sizeof cmd);
	}
	return pci_save_vc_state(dev);
}

void
pci_restore_state(pci_dev *dev)
{
	// A saved state is good for one restore: the flag is cleared at the end, and a further call
	// does nothing until the next save or load.
	if (!dev->state_saved)
		return;
	restore_pcie(dev);
	pci_vc_state_restore(dev);
	restore_header(dev);
	restore_pcix(dev);
	dev->state_saved = false;
}

// Packs the saved state into one block that the caller owns: the header copy, then each
// capability's record directly followed by its data. Returns null when nothing is saved or memory
// runs out. The device's own copy stays valid.
pci_saved_state *
pci_store_saved_state(pci_dev *dev)
{
	if (!dev->state_saved)
		return nullptr;
	// The extra record is the end mark, its size 0 thanks to kzalloc. With just the PCI Express
	// and PCI-X buffers, the block holds the header copy, three record headers and 14 + 2 bytes of
	// data.
	size_t size = sizeof(pci_saved_state) + sizeof(pci_cap_saved_data);
	for (pci_cap_saved_state *s = dev->saved_cap_space; s; s = s->next)
		size += sizeof(pci_cap_saved_data) + s->cap.size;
	auto *state = static_cast<pci_saved_state *>(kzalloc(size, GFP_KERNEL));
	if (!state)
		return nullptr;
	memcpy(state->config_space, dev->saved_config_space, sizeof state->config_space);
	auto *rec = reinterpret_cast<pci_cap_saved_data *>(state + 1);
	for (pci_cap_saved_state *s = dev->saved_cap_space; s; s = s->next) {
		size_t len = sizeof(pci_cap_saved_data) + s->cap.size;
		memcpy(rec, &s->cap, len);
		rec = reinterpret_cast<pci_cap_saved_data *>(reinterpret_cast<u8 *>(rec) + len);
	}
	return state;
}

// Only fills the buffers; the registers change at the next pci_restore_state. The block is freed
// and the caller's pointer cleared on every path, errors included. A null block discards the
// device's saved state and returns 0.
int
pci_load_and_free_saved_state(pci_dev *dev, pci_saved_state **state)
{
	pci_saved_state *block = *state;
	int ret = 0;
	dev->state_saved = false;
	if (block) {
		memcpy(dev->saved_config_space, block->config_space, sizeof block->config_space);
		const auto *rec = reinterpret_cast<const pci_cap_saved_data *>(block + 1);
		while (rec->size) {
			pci_cap_saved_state *s = pci_find_saved_cap(dev, rec->cap_nr, rec->cap_extended);
			// A record fits only a buffer of the same size, which keeps the copy below within
			// bounds. On a mismatch the header copy and earlier buffers are already overwritten,
			// but state_saved stays false, so the mixture is never written to the device.
			if (!s || s->cap.size != rec->size) {
				ret = -EINVAL;
				break;
			}
			memcpy(s->cap.data(), rec->data(), rec->size);
			rec = reinterpret_cast<const pci_cap_saved_data *>(
				reinterpret_cast<const u8 *>(rec) + sizeof *rec + rec->size);
		}
		if (!ret)
			dev->state_saved = true;
	}
	kfree(block);
	*state = nullptr;
	return ret;
}

} // namespace kernel
