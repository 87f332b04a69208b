// Expansion ROMs: the decoder turned on and off around a mapping, the part of the window
// that really holds images, the copies firmware or the platform left, and the search of
// VPD data for resource tags and keywords.
#include <asm/mm/ioremap.h>
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>

#include "pci.h"

namespace kernel {

namespace {

constexpr u32 rom_keep_bits = 0x7ff;	// the enable bit and the reserved bits below the address

u8
rom_byte(const volatile u8 *rom, u32 off)
{
	return rom[off];
}

u16
rom_word(const volatile u8 *rom, u32 off)
{
	return u16(rom[off] | rom[off + 1] << 8);
}

} // namespace

int
pci_enable_rom(pci_dev *pdev)
{
	resource *res = &pdev->res[PCI_ROM_RESOURCE];
	if (!res->flags)
		return -1;
	pci_bus_region region;
	pcibios_resource_to_bus(pdev->bus, &region, res);
	u32 rom_addr;
	pci_read_config_dword(pdev, pdev->rom_base_reg, &rom_addr);
	rom_addr &= rom_keep_bits;
	rom_addr |= region.start | 1;
	pci_write_config_dword(pdev, pdev->rom_base_reg, rom_addr);
	return 0;
}

void
pci_disable_rom(pci_dev *pdev)
{
	u32 rom_addr;
	pci_read_config_dword(pdev, pdev->rom_base_reg, &rom_addr);
	pci_write_config_dword(pdev, pdev->rom_base_reg, rom_addr & ~1u);
}

// The bytes of whole images in the window. The walk never reads outside it: a signature,
// a data structure or a next image that would lie past the end ends it there.
size_t
pci_rom_image_size(pci_dev *pdev, const void *rom, size_t size)
{
	const volatile u8 *base = static_cast<const volatile u8 *>(rom);
	size_t p = 0;
	while (p + 0x1a <= size) {
		if (rom_byte(base, u32(p)) != 0x55) {
			dev_err(&pdev->dev, "Invalid ROM contents\n");
			break;
		}
		if (rom_byte(base, u32(p + 1)) != 0xaa)
			break;
		size_t d = p + rom_word(base, u32(p + 24));
		if (d + 22 > size)
			break;
		if (rom_byte(base, u32(d)) != 'P' || rom_byte(base, u32(d + 1)) != 'C' ||
		    rom_byte(base, u32(d + 2)) != 'I' || rom_byte(base, u32(d + 3)) != 'R')
			break;
		size_t length = rom_word(base, u32(d + 16));
		bool last = rom_byte(base, u32(d + 21)) & 0x80;
		if (!length || p + length * 512 > size)
			break;
		p += length * 512;
		if (last)
			break;
	}
	return p < size ? p : size;
}

void *
pci_map_rom(pci_dev *pdev, size_t *size)
{
	resource *res = &pdev->res[PCI_ROM_RESOURCE];
	u32 start;
	if (res->flags & IORESOURCE_ROM_SHADOW) {
		start = 0xc0000;
		*size = 0x20000;
	} else if (res->flags & (IORESOURCE_ROM_COPY | IORESOURCE_ROM_BIOS_COPY)) {
		*size = pci_resource_len(pdev, PCI_ROM_RESOURCE);
		return reinterpret_cast<void *>(uintptr_t(res->start));
	} else {
		if (!res->parent && pci_assign_resource(pdev, int(PCI_ROM_RESOURCE)))
			return nullptr;
		start = res->start;
		*size = pci_resource_len(pdev, PCI_ROM_RESOURCE);
		if (!*size)
			return nullptr;
		if (pci_enable_rom(pdev))
			return nullptr;
	}
	void *rom = ioremap_nocache(start, u32(*size));
	if (!rom) {
		if (!(res->flags & (IORESOURCE_ROM_ENABLE | IORESOURCE_ROM_SHADOW |
				    IORESOURCE_ROM_COPY)))
			pci_disable_rom(pdev);
		return nullptr;
	}
	*size = pci_rom_image_size(pdev, rom, *size);
	return rom;
}

void
pci_unmap_rom(pci_dev *pdev, void *rom)
{
	resource *res = &pdev->res[PCI_ROM_RESOURCE];
	if (res->flags & (IORESOURCE_ROM_COPY | IORESOURCE_ROM_BIOS_COPY))
		return;
	__iounmap(rom);
	if (!(res->flags & (IORESOURCE_ROM_ENABLE | IORESOURCE_ROM_SHADOW)))
		pci_disable_rom(pdev);
}

void
pci_rom_copy_release(pci_dev *pdev)
{
	resource *res = &pdev->res[PCI_ROM_RESOURCE];
	if (!(res->flags & IORESOURCE_ROM_COPY))
		return;
	kfree(reinterpret_cast<void *>(uintptr_t(res->start)));
	res->flags &= ~IORESOURCE_ROM_COPY;
	res->flags |= IORESOURCE_UNSET;
	res->start = 0;
	res->end = 0;
}

void *
pci_platform_rom(pci_dev *pdev, size_t *size)
{
	if (!pdev->rom || !pdev->romlen)
		return nullptr;
	*size = pdev->romlen;
	return reinterpret_cast<void *>(uintptr_t(pdev->rom + 0x80000000u));
}

int
pci_vpd_find_tag(const u8 *buf, unsigned off, unsigned len, u8 rdt)
{
	for (unsigned i = off; i < len;) {
		u8 val = buf[i];
		if (val & 0x80) {
			if (i + 3 > len)
				return -ENOENT;
			if (val == rdt)
				return int(i);
			i += 3 + (buf[i + 1] | buf[i + 2] << 8);
		} else {
			if ((val & 0xf8) == rdt)
				return int(i);
			if ((val & 0xf8) == 0x78)
				return -ENOENT;
			i += 1 + (val & 7);
		}
	}
	return -ENOENT;
}

int
pci_vpd_find_info_keyword(const u8 *buf, unsigned off, unsigned len, const char *kw)
{
	for (unsigned i = off; i + 3 <= off + len; i += 3 + buf[i + 2])
		if (buf[i] == u8(kw[0]) && buf[i + 1] == u8(kw[1]))
			return int(i);
	return -ENOENT;
}

} // namespace kernel
