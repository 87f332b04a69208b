// Capability lists: the standard list in the first 256 bytes and the extended list from
// offset 256, both walked with a step bound so that a looping or corrupt list ends; and the
// small operations on one capability (MSI off, PCI-X maximum memory read byte count).
#include <kernel/device/pci.h>
#include <kernel/errno.h>

#include "pci.h"

namespace kernel {

namespace {

// Finds capabilities by following pointers through config space, and returns an offset, or 0 when
// nothing matches. The standard search starts from the address of a pointer byte, not from a
// capability, which is why the "next" variants pass the current position plus one. The small
// operations further down look their capability up on each call and then work on registers at
// fixed distances from it. The range from 0x40 to 0xff has 192 / 4 = 48 aligned positions, so a
// list without a loop fits the bound.
constexpr int cap_steps = 48;
constexpr int ext_cap_steps = (4096 - 256) / 8;

// pos names the byte that holds the next pointer. The step count belongs to the caller, so several
// calls can share one bound.
int
walk(pci_bus *bus, unsigned devfn, u8 pos, int cap, int *ttl)
{
	pci_bus_read_config_byte(bus, devfn, pos, &pos);
	while ((*ttl)--) {
		// Offsets below 0x40 lie in the standard header; 0 is the usual end of the list.
		if (pos < 0x40)
			break;
		pos &= ~3;
		u8 id;
		pci_bus_read_config_byte(bus, devfn, pos, &id);
		// All ones is what a read returns when no device answers.
		if (id == 0xff)
			break;
		if (id == cap)
			return pos;
		pci_bus_read_config_byte(bus, devfn, pos + 1, &pos);
	}
	return 0;
}

int
find_next(pci_bus *bus, unsigned devfn, u8 pos, int cap)
{
	int ttl = cap_steps;
	return walk(bus, devfn, pos, cap, &ttl);
}

// Where the list starts for a header type, or 0 without a list.
int
list_start(pci_bus *bus, unsigned devfn, u8 hdr_type)
{
	u16 status;
	pci_bus_read_config_word(bus, devfn, PCI_STATUS, &status);
	if (!(status & PCI_STATUS_CAP_LIST))
		return 0;
	switch (hdr_type) {
	case PCI_HEADER_TYPE_NORMAL:
	case PCI_HEADER_TYPE_BRIDGE:
		return PCI_CAPABILITY_LIST;
	case PCI_HEADER_TYPE_CARDBUS:
		return 0x14;
	default:
		return 0;
	}
}

// One step count covers all the calls to walk, so a looping list of HyperTransport capabilities
// ends too. The byte at offset 3 tells one kind from another.
int
next_ht(pci_dev *dev, u8 pos, int ht_cap)
{
	int ttl = cap_steps;
	u8 mask = (ht_cap < 0x20) ? 0xe0 : 0xf8;
	pos = u8(walk(dev->bus, dev->devfn, pos, PCI_CAP_ID_HT, &ttl));
	while (pos) {
		u8 cap;
		if (pci_read_config_byte(dev, pos + 3, &cap) != PCIBIOS_SUCCESSFUL)
			return 0;
		if ((cap & mask) == ht_cap)
			return pos;
		pos = u8(walk(dev->bus, dev->devfn, pos + 1, PCI_CAP_ID_HT, &ttl));
	}
	return 0;
}

} // namespace

int
pci_find_capability(pci_dev *dev, int cap)
{
	int pos = list_start(dev->bus, dev->devfn, dev->hdr_type);
	return pos ? find_next(dev->bus, dev->devfn, u8(pos), cap) : 0;
}

int
pci_find_next_capability(pci_dev *dev, u8 pos, int cap)
{
	return find_next(dev->bus, dev->devfn, u8(pos + 1), cap);
}

// Works before a pci_dev exists. Bit 7 of the header type marks a multifunction device and must be
// masked off, or list_start would not know the type.
int
pci_bus_find_capability(pci_bus *bus, unsigned devfn, int cap)
{
	u8 hdr_type;
	pci_bus_read_config_byte(bus, devfn, PCI_HEADER_TYPE, &hdr_type);
	int pos = list_start(bus, devfn, hdr_type & 0x7f);
	return pos ? find_next(bus, devfn, u8(pos), cap) : 0;
}

// With start 0 the capability at 256 can itself match; otherwise the one at start is passed over.
// A header of 0x14010001 has identifier 1 and its successor at 0x140.
int
pci_find_next_ext_capability(pci_dev *dev, int start, int cap)
{
	if (dev->cfg_size <= 256)
		return 0;
	int pos = start ? start : 256;
	u32 header;
	if (pci_read_config_dword(dev, pos, &header) != PCIBIOS_SUCCESSFUL || !header)
		return 0;
	for (int ttl = ext_cap_steps; ttl > 0; ttl--) {
		if (int(header & 0xffff) == cap && pos != start)
			return pos;
		pos = (header >> 20) & ~3;
		if (pos < 256)
			break;
		if (pci_read_config_dword(dev, pos, &header) != PCIBIOS_SUCCESSFUL)
			break;
	}
	return 0;
}

int
pci_find_ext_capability(pci_dev *dev, int cap)
{
	return pci_find_next_ext_capability(dev, 0, cap);
}

int
pci_find_ht_capability(pci_dev *dev, int ht_cap)
{
	int pos = list_start(dev->bus, dev->devfn, dev->hdr_type);
	return pos ? next_ht(dev, u8(pos), ht_cap) : 0;
}

int
pci_find_next_ht_capability(pci_dev *dev, int pos, int ht_cap)
{
	return next_ht(dev, u8(pos + 1), ht_cap);
}

// Clears the enable bit in each control word, bit 0 for MSI and bit 15 for MSI-X, and keeps the
// other bits.
void
pci_msi_off(pci_dev *dev)
{
	u16 control;
	if (int pos = pci_find_capability(dev, PCI_CAP_ID_MSI)) {
		pci_read_config_word(dev, pos + 2, &control);
		pci_write_config_word(dev, pos + 2, control & ~0x1);
	}
	if (int pos = pci_find_capability(dev, PCI_CAP_ID_MSIX)) {
		pci_read_config_word(dev, pos + 2, &control);
		pci_write_config_word(dev, pos + 2, control & ~0x8000);
	}
}

int
pcix_get_max_mmrbc(pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	u32 stat;
	if (!cap || pci_read_config_dword(dev, cap + 4, &stat))
		return -EINVAL;
	// The two-bit field counts doublings of 512 bytes: a value of 2 gives 2048.
	return 512 << ((stat >> 21) & 3);
}

int
pcix_get_mmrbc(pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	u16 cmd;
	if (!cap || pci_read_config_word(dev, cap + 2, &cmd))
		return -EINVAL;
	return 512 << ((cmd >> 2) & 3);
}

// Accepts 512, 1024, 2048 or 4096, and anything else is -EINVAL. For 2048 the lowest set bit is
// 11, so v is 2.
int
pcix_set_mmrbc(pci_dev *dev, int mmrbc)
{
	if (mmrbc < 512 || mmrbc > 4096 || (mmrbc & (mmrbc - 1)))
		return -EINVAL;
	int v = __builtin_ctz(unsigned(mmrbc)) - 9;
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!cap)
		return -EINVAL;
	u32 stat;
	u16 cmd;
	if (pci_read_config_dword(dev, cap + 4, &stat) || pci_read_config_word(dev, cap + 2, &cmd))
		return -EINVAL;
	// The status register gives the largest count the device was designed for.
	if (v > int((stat >> 21) & 3))
		return -E2BIG;
	int o = (cmd >> 2) & 3;
	if (o == v)
		return 0;
	// This bus flag forbids raising the count, while lowering it stays possible.
	if (v > o && (dev->bus->bus_flags & 0x2))
		return -EIO;
	cmd = u16((cmd & ~0xc) | v << 2);
	if (pci_write_config_word(dev, cap + 2, cmd))
		return -EIO;
	return 0;
}

} // namespace kernel
