// The architecture's PCI glue: registering and scanning host controllers, start-up at
// "subsys" (scan, size, assign, route interrupts), the allocation alignment, enabling a
// function's decoding, the probe-only bus fix-up, the I/O-window port mapping and user
// mappings of bus space.
#include <asm/cpu_data.h>
#include <asm/mm/io.h>
#include <asm/mm/ioremap.h>
#include <asm/mm/pgtable.h>
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/pgtable_range.h>
#include <lib/compiler.h>
#include <lib/env.h>

#include "pci_host.h"

namespace kernel {

namespace {

board_pci_controller *hose_head;
board_pci_controller **hose_tail = &hose_head;
int next_busno;
bool need_domain_info;
bool pci_initialised;
mutex pci_scan_mutex = MUTEX_INITIALIZER(pci_scan_mutex);

const board_pci_controller *
controller_of(const pci_bus *bus)
{
	while (bus->parent)
		bus = bus->parent;
	return static_cast<const board_pci_controller *>(bus->sysdata);
}

__init int
pci_arch_init()
{
	u32 line = cpu_data[0].scache.linesz ? cpu_data[0].scache.linesz
					      : cpu_data[0].dcache.linesz;
	if (!line)
		panic("PCI: cannot work out the cache line size");
	pci_dfl_cache_line_size = u8(line >> 2);
	for (board_pci_controller *hose = hose_head; hose; hose = hose->next)
		pci_host_scan(hose);
	pci_assign_legacy_irqs(pci_pin_swizzle_to_root, board_pci_irq_map);
	pci_initialised = true;
	return 0;
}
subsys_initcall(pci_arch_init);

} // namespace

__init void
pci_host_controller_register(board_pci_controller *hose)
{
	if (request_resource(&iomem_resource, hose->mem_resource) < 0)
		goto out;
	if (request_resource(&ioport_resource, hose->io_resource) < 0) {
		(void)release_resource(hose->mem_resource);
		goto out;
	}
	if (!hose->io_map_base)
		printk(KERN_WARNING "registering PCI controller with io_map_base unset\n");
	*hose_tail = hose;
	hose_tail = &hose->next;
	if (pci_initialised) {
		mutex_lock(&pci_scan_mutex);
		pci_host_scan(hose);
		mutex_unlock(&pci_scan_mutex);
	}
	return;
out:
	printk(KERN_WARNING "Skipping PCI bus scan due to resource conflict\n");
}

__init void
pci_host_scan(board_pci_controller *hose)
{
	list_link resources;
	list_init(&resources);
	pci_add_resource_offset(&resources, hose->mem_resource, hose->mem_offset);
	pci_add_resource_offset(&resources, hose->io_resource, hose->io_offset);
	pci_bus *bus = pci_scan_root_bus(nullptr, next_busno, hose->ops, hose, &resources);
	hose->bus = bus;
	need_domain_info = need_domain_info || hose->need_domain_info;
	if (!bus) {
		pci_free_resource_list(&resources);
		return;
	}
	next_busno = int(bus->busn_res.end) + 1;
	if (next_busno > 224) {
		next_busno = 0;
		need_domain_info = true;
	}
	if (!(pci_flags & PCI_PROBE_ONLY)) {
		pci_bus_size_bridges(bus);
		pci_bus_assign_resources(bus);
	}
}

u32
pci_resource_align(pci_dev *dev, const resource *res, u32, u32)
{
	const board_pci_controller *hose = controller_of(dev->bus);
	u32 start = res->start;
	if (res->flags & IORESOURCE_IO) {
		if (start < PCIBIOS_MIN_IO + hose->io_resource->start)
			start = PCIBIOS_MIN_IO + hose->io_resource->start;
		// I/O ranges stay in the first 256 bytes of each 1 KiB block.
		if (start & 0x300)
			start = (start + 0x3ff) & ~0x3ffu;
	} else if (res->flags & IORESOURCE_MEM) {
		if (start < PCIBIOS_MIN_MEM + hose->mem_resource->start)
			start = PCIBIOS_MIN_MEM + hose->mem_resource->start;
	}
	return start;
}

int
pcibios_reassign_busses()
{
	return 1;
}

int
pcibios_enable_resources(pci_dev *dev, int mask)
{
	u16 cmd, old;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	old = cmd;
	for (int idx = 0; idx < int(PCI_NUM_RESOURCES); idx++) {
		if (!(mask & (1 << idx)))
			continue;
		const resource *r = &dev->res[idx];
		if (!(r->flags & (IORESOURCE_IO | IORESOURCE_MEM)))
			continue;
		if (idx == int(PCI_ROM_RESOURCE) && !(r->flags & IORESOURCE_ROM_ENABLE))
			continue;
		if (!r->start && r->end) {
			printk(KERN_ERR "PCI: Device %s not available because of resource collisions\n",
			       pci_name(dev));
			return -EINVAL;
		}
		cmd |= (r->flags & IORESOURCE_IO) ? PCI_COMMAND_IO : PCI_COMMAND_MEMORY;
	}
	if (cmd != old) {
		printk("PCI: Enabling device %s (%04x -> %04x)\n", pci_name(dev), old, cmd);
		pci_write_config_word(dev, PCI_COMMAND, cmd);
	}
	return pcibios_device_hook(dev);
}

void
pcibios_bus_fixup(pci_bus *bus)
{
	if (!(pci_flags & PCI_PROBE_ONLY))
		return;
	if (bus->self && (bus->self->class_ >> 8) == PCI_CLASS_BRIDGE_PCI)
		pci_bridge_read_windows(bus);
}

// The board's host bridge decodes windows at any alignment the bus rules give.
u32
pci_arch_window_alignment(const pci_bus *, unsigned long)
{
	return 1;
}

// The board has no separate I/O space to map, and maps memory uncached whether
// write-combining is asked for or not.
constexpr u32 CACHE_ATTR_UNCACHED = 2;

int
pci_arch_mmap_range(pci_dev *, vm_area_struct *vma, int kind, int)
{
	if (kind != PCI_MMAP_MEMORY)
		return -EINVAL;
	vma->page_prot = (vma->page_prot & ~pte_cache_attr(7)) | pte_cache_attr(CACHE_ATTR_UNCACHED);
	return remap_pfn_range(vma, vma->start, vma->page_offset, vma->end - vma->start,
			       vma->page_prot);
}

__init char *
pcibios_option_hook(char *word)
{
	return word;
}

int
pcibios_device_hook(pci_dev *)
{
	return 0;
}

// With the controller's mapping unset the port cannot be reached safely: the warning is
// kept and the mapping fails, so that the driver's probe fails instead of the system.
void *
pci_ioport_map(pci_dev *dev, unsigned long port, unsigned)
{
	board_pci_controller *hose =
		const_cast<board_pci_controller *>(controller_of(dev->bus));
	if (!hose->io_map_base) {
		const pci_bus *root = dev->bus;
		while (root->parent)
			root = root->parent;
		printk(KERN_WARNING "io_map_base of root PCI bus %04x:%02x unset.  Trying to continue but you better\n"
		       "fix this issue or report it to the system's maintainers or your vendor.\n",
		       pci_domain_nr(root), root->number);
		return nullptr;
	}
	// Port numbers are bus addresses inside the window; the mapping starts at its base.
	return reinterpret_cast<void *>(hose->io_map_base + (port - hose->io_resource->start));
}

} // namespace kernel
