// PCI capability walks over a function whose configuration space is the input: the
// standard and HyperTransport lists from the header's pointer, the extended list from
// offset 256, the PCI Express accessors by port type, and the save buffers that discovery
// sizes from the capabilities (the virtual-channel ones from their arbitration tables),
// then a save and a restore through them. Every position found must hold the capability
// asked for, each walk must end within its step bound, and no save or restore may touch
// more than its buffer. Between the sizing and the save the function may answer with
// another space, as one that changed under a reset would.
// Input: a control byte (bits 0-1: the header type; bit 2: 4096 bytes of space, else 256;
// bit 3: the space changes after the sizing; bit 4: a PCI Express function), then the
// space from offset 0 (the rest reads 0; with bit 3 the second half of the input is the
// changed space).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <kernel/device/pci.h>
#include <kernel/errno.h>

#include "fuzz.h"
#include "host_doubles.h"
#include "reset/saved_state.h"
#include "pcie/vc.h"

using namespace kernel;

namespace {

using fuzz::fail;

constexpr unsigned space_max = 4096;
// A walk reads at most two bytes a step of its 48 (a double word a step of 480 for the
// extended list), and a few to start.
constexpr int standard_reads = 2 * 48 + 4;
constexpr int extended_reads = 480 + 2;

uint8_t space[space_max];
unsigned space_size;
int reads;

int
config_read(pci_bus *, unsigned, int where, int size, u32 *val)
{
	reads++;
	if (where < 0 || unsigned(where) + unsigned(size) > space_size) {
		*val = ~0u;
		return PCIBIOS_BAD_REGISTER_NUMBER;
	}
	u32 v = 0;
	for (int i = size - 1; i >= 0; i--)
		v = v << 8 | space[where + i];
	*val = v;
	return PCIBIOS_SUCCESSFUL;
}

int
config_write(pci_bus *, unsigned, int where, int size, u32 val)
{
	if (where < 0 || unsigned(where) + unsigned(size) > space_size)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	for (int i = 0; i < size; i++)
		space[where + i] = uint8_t(val >> (8 * i));
	return PCIBIOS_SUCCESSFUL;
}

pci_config_accessors accessors = {.read = config_read, .write = config_write};

void
check_standard(int pos, int cap, const char *what)
{
	if (!pos)
		return;
	if (pos < 0x40 || pos > 0xfc || (pos & 3) || space[pos] != cap)
		fail(what);
}

// Every standard capability the walks know of, and each HyperTransport kind.
void
standard_walks(pci_dev *dev)
{
	for (int cap = 1; cap <= 0x15; cap++) {
		reads = 0;
		int pos = pci_find_capability(dev, cap);
		if (reads > standard_reads)
			fail("a capability walk ran past its bound");
		check_standard(pos, cap, "a capability found is not the one asked for");
		reads = 0;
		pos = pci_bus_find_capability(dev->bus, dev->devfn, cap);
		if (reads > standard_reads + 1)
			fail("a bus capability walk ran past its bound");
		check_standard(pos, cap, "a bus capability found is not the one asked for");
		if (pos) {
			reads = 0;
			check_standard(pci_find_next_capability(dev, u8(pos), cap), cap,
				       "a next capability is not the one asked for");
			if (reads > standard_reads)
				fail("a next-capability walk ran past its bound");
		}
	}
	for (int ht = 0; ht < 0x100; ht += 8) {
		reads = 0;
		const int pos = pci_find_ht_capability(dev, ht);
		if (reads > 3 * 48 + 4)
			fail("a HyperTransport walk ran past its bound");
		check_standard(pos, PCI_CAP_ID_HT, "a HyperTransport capability is not one");
	}
}

void
extended_walks(pci_dev *dev)
{
	for (int cap = 1; cap <= 0x20; cap++) {
		int pos = 0;
		for (int found = 0; found < 8; found++) {
			reads = 0;
			pos = pci_find_next_ext_capability(dev, pos, cap);
			if (reads > extended_reads)
				fail("an extended walk ran past its bound");
			if (!pos)
				break;
			u32 header;
			std::memcpy(&header, space + pos, 4);
			if (pos < 256 || pos > int(space_max) - 4 || (pos & 3) ||
			    int(header & 0xffff) != cap)
				fail("an extended capability found is not the one asked for");
		}
	}
}

void
pcie_accessors(pci_dev *dev)
{
	for (int reg = 0; reg < 60; reg += 2) {
		u16 word;
		(void)pcie_capability_read_word(dev, reg, &word);
		u32 dword;
		if (!(reg & 3))
			(void)pcie_capability_read_dword(dev, reg, &dword);
	}
}

} // namespace

// The reset path's wait on a status bit: the fuzzed function answers at once.
namespace kernel {

bool
pci_wait_for_clear_bit(pci_dev *dev, int offset, u16 mask)
{
	u16 status;
	pci_read_config_word(dev, offset, &status);
	return !(status & mask);
}

} // namespace kernel

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::input in{data, size};
	const uint8_t control = in.byte();
	space_size = control & 4 ? space_max : 256;
	const bool changes = control & 8;
	const size_t first = changes ? in.size / 2 : in.size;
	std::memset(space, 0, sizeof space);
	std::memcpy(space, in.data, first < space_size ? first : space_size);
	const int allocations = host_double::live_allocations;

	pci_bus bus{};
	bus.ops = &accessors;
	pci_dev dev{};
	dev.bus = &bus;
	dev.devfn = 8;
	dev.hdr_type = control & 3;
	dev.cfg_size = space_size;
	standard_walks(&dev);
	extended_walks(&dev);
	if (control & 0x10) {
		dev.pcie_cap = u8(pci_find_capability(&dev, PCI_CAP_ID_EXP));
		if (dev.pcie_cap)
			pci_read_config_word(&dev, dev.pcie_cap + 2, &dev.pcie_flags_reg);
		pcie_accessors(&dev);
	}

	pci_allocate_save_buffers(&dev);
	if (changes) {
		const size_t second = in.size - first;
		std::memset(space, 0, sizeof space);
		std::memcpy(space, in.data + first, second < space_size ? second : space_size);
	}
	if (pci_save_state(&dev) == 0)
		pci_restore_state(&dev);
	pci_free_save_buffers(&dev);
	fuzz::check_no_leaks(allocations);
	return 0;
}
