// Enumeration: the root bus with its host-bridge device, the slots and functions of every
// bus, the set-up of each function from its configuration header, the configuration-space
// size, adding the function to the driver core, and the records' release.
//
// Scanning runs in process context (allocations, registration and the retry sleeps of a
// function that is not ready); pci_bus_sem guards the lists, the rescan/remove mutex
// serialises whole scans and removals.
#include <kernel/device/device_class.h>
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/time/timer.h>
#include <lib/env.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <lib/compiler.h>

#include "pci.h"
#include "reset/saved_state.h"

namespace kernel {

// Builds the PCI tree from configuration reads. pci_new_root_bus registers the host bridge and
// root bus, then pci_scan_child_bus probes the slots and descends through bridges. For each
// function found, pci_scan_single_device checks the vendor ID, allocates a record, fills it from
// the header and registers it. pci_bus_add_devices is a separate, later step, which
// pci_scan_bus_parented leaves to its caller. Root buses are linked on this list once they are
// complete.
list_link pci_root_buses = {&pci_root_buses, &pci_root_buses};
rw_semaphore pci_bus_sem = RWSEM_INITIALIZER(pci_bus_sem);

// The bus range scan_default hands over when its caller supplies no resources.
resource pci_busn_default = {0, 255, "PCI busn", IORESOURCE_BUS};

mutex rescan_remove_lock = MUTEX_INITIALIZER(rescan_remove_lock);

namespace {

// Runs when the last reference to the device goes. It also returns the bus reference that
// pci_alloc_dev took.
void
pci_device_release(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	pci_vpd_release(pdev);
	pci_free_save_buffers(pdev);
	pci_bus_put(pdev->bus);
	kfree(pdev->driver_override);
	kfree(pdev);
}

void
pci_root_bridge_release(device *dev)
{
	// The cast relies on dev being the first member of pci_root_bridge.
	pci_root_bridge *bridge = reinterpret_cast<pci_root_bridge *>(dev);
	// The hook runs before the windows are freed, so it can still look at them.
	if (bridge->release_fn)
		bridge->release_fn(bridge);
	pci_free_resource_list(&bridge->windows);
	kfree(bridge);
}

// The PCI Express port type and the secondary-link mark.
void
pcie_record_port_type(pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_EXP);
	if (!pos)
		return;
	dev->pcie_cap = u8(pos);
	u16 flags;
	u32 cap;
	pci_read_config_word(dev, pos + 2, &flags);
	// Stored before pci_pcie_type is asked, since the port type is taken from these flags: 0x0042
	// is type 4, a root port.
	dev->pcie_flags_reg = flags;
	pci_read_config_dword(dev, pos + 4, &cap);
	dev->pcie_mpss = cap & 7;
	int type = pci_pcie_type(dev);
	// Links alternate with internal switch buses. A root port has a link below it, so the switch's
	// upstream port gets false and its downstream ports get true.
	if (type == 4)
		dev->has_secondary_link = true;
	else if ((type == 5 || type == 6) && dev->bus->self)
		dev->has_secondary_link = !dev->bus->self->has_secondary_link;
}

void
pci_read_interrupt_pin(pci_dev *dev)
{
	u8 pin = 0, line = 0;
	pci_read_config_byte(dev, PCI_INTERRUPT_PIN, &pin);
	dev->pin = pin;
	// Without an interrupt pin the line register means nothing, and irq stays 0.
	if (pin)
		pci_read_config_byte(dev, PCI_INTERRUPT_LINE, &line);
	dev->irq = line;
}

u32
pci_config_space_size(pci_dev *dev)
{
	// A function that is neither PCI Express nor a host bridge has extended space only as PCI-X
	// with one of the top two status bits set.
	if (dev->class_ >> 8 != PCI_CLASS_BRIDGE_HOST && !pci_is_pcie(dev)) {
		int pos = pci_find_capability(dev, PCI_CAP_ID_PCIX);
		u32 status;
		if (!pos || pci_read_config_dword(dev, pos + 4, &status) ||
		    !(status & 0xc0000000))
			return 256;
	}
	u32 ext, header;
	if (pci_read_config_dword(dev, 256, &ext) || ext == 0xffffffff)
		return 256;
	if (pci_read_config_dword(dev, 0, &header))
		return 256;
	// Some hardware ignores the upper address bits and repeats the header every 256 bytes. One
	// dword that differs from the header proves real extended space; 15 matches mean a mirror.
	for (int pos = 256; pos < 4096; pos += 256) {
		u32 v;
		if (pci_read_config_dword(dev, pos, &v) || v != header)
			return 4096;
	}
	return 256;	// the extended space only mirrors the header
}

// Turns ARI forwarding on the bridge above on or off, judged by function 0 alone. cfg_size must be
// known by now, because the ARI capability lies in extended space.
void
pci_setup_ari(pci_dev *dev)
{
	pci_dev *bridge = dev->bus->self;
	if (pci_ari_disabled || !pci_is_pcie(dev) || dev->devfn || !bridge)
		return;
	u32 cap;
	pcie_capability_read_dword(bridge, 36, &cap);
	if (!(cap & 0x20))
		return;
	if (dev->cfg_size >= 4096 && pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ARI)) {
		pcie_capability_clear_and_set_word(bridge, 40, 0, 0x20);
		bridge->ari_enabled = true;
	} else {
		// Forwarding is cleared explicitly, as the bridge may have it enabled from before.
		pcie_capability_clear_and_set_word(bridge, 40, 0x20, 0);
		bridge->ari_enabled = false;
	}
}

int
pci_next_function(pci_bus *bus, pci_dev *dev, int fn)
{
	if (bus->self && bus->self->ari_enabled) {
		int pos = dev ? pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ARI) : 0;
		if (!pos)
			return 0;
		u16 cap;
		pci_read_config_word(dev, pos + 4, &cap);
		int next = cap >> 8;
		// The next function must have a higher number, so a chain that points backwards ends
		// instead of looping. For function 0, 0x0300 leads to function 3.
		return next > fn ? next : 0;
	}
	if (!dev || dev->multifunction)
		return (fn + 1) % 8;
	return 0;
}

// A PCI Express link has a single device at its far end, so below a root port or a switch's
// downstream port only slot 0 is probed. PCI_SCAN_ALL_PCIE_DEVS lifts this for downstream ports
// only.
bool
only_one_child(pci_bus *bus)
{
	pci_dev *parent = bus->self;
	if (!parent || !pci_is_pcie(parent))
		return false;
	if (pci_pcie_type(parent) == 4)
		return true;
	return pci_pcie_type(parent) == 6 && !(pci_flags & PCI_SCAN_ALL_PCIE_DEVS);
}

void
legacy_ide(pci_dev *dev, int index, u32 start, u32 end, int reg)
{
	pci_bus_region region = {start, end};
	resource *res = &dev->res[index];
	// Marked fixed because these port ranges are set by convention and cannot be moved through a
	// BAR.
	res->flags = IORESOURCE_IO | (unsigned long)IORESOURCE_PCI_FIXED;
	pcibios_bus_to_resource(dev->bus, res, &region);
	dev_info(&dev->dev, "legacy IDE quirk: reg 0x%x: %pR\n", reg, res);
}

int
setup_normal(pci_dev *dev)
{
	pci_read_interrupt_pin(dev);
	pci_read_bars(dev, 6, PCI_ROM_ADDRESS);
	pci_read_config_word(dev, PCI_SUBSYSTEM_VENDOR_ID, &dev->subsystem_vendor);
	pci_read_config_word(dev, PCI_SUBSYSTEM_ID, &dev->subsystem_device);
	if ((dev->class_ >> 8) == PCI_CLASS_STORAGE_IDE) {
		u8 progif;
		pci_read_config_byte(dev, PCI_CLASS_PROG, &progif);
		// Bit 0 clear means the primary channel uses the legacy ports, bit 2 the same for the
		// secondary. With 0x80 all four resources are replaced, with 0x85 none. This follows
		// pci_read_bars so that the legacy ranges win.
		if (!(progif & 1)) {
			legacy_ide(dev, 0, 0x1f0, 0x1f7, 0x10);
			legacy_ide(dev, 1, 0x3f6, 0x3f6, 0x14);
		}
		if (!(progif & 4)) {
			legacy_ide(dev, 2, 0x170, 0x177, 0x18);
			legacy_ide(dev, 3, 0x376, 0x376, 0x1c);
		}
	}
	return 0;
}

void
setup_bridge(pci_dev *dev)
{
	pci_read_interrupt_pin(dev);
	// Programming interface 1 is a subtractive-decode bridge, for example class 0x060401.
	dev->transparent = (dev->class_ & 0xff) == 1;
	pci_read_bars(dev, 2, PCI_ROM_ADDRESS1);
	u32 slot_cap;
	pcie_capability_read_dword(dev, 20, &slot_cap);
	if (slot_cap & 0x40)
		dev->is_hotplug_bridge = true;
	// A bridge header has no subsystem ID fields; they come from this capability when it is
	// present.
	if (int pos = pci_find_capability(dev, PCI_CAP_ID_SSVID)) {
		pci_read_config_word(dev, pos + 4, &dev->subsystem_vendor);
		pci_read_config_word(dev, pos + 6, &dev->subsystem_device);
	}
}

} // namespace

void
pci_lock_rescan_remove()
{
	mutex_lock(&rescan_remove_lock);
}

void
pci_unlock_rescan_remove()
{
	mutex_unlock(&rescan_remove_lock);
}

pci_bus *
pci_alloc_bus()
{
	pci_bus *b = static_cast<pci_bus *>(kzalloc(sizeof(pci_bus), GFP_KERNEL));
	if (!b)
		return nullptr;
	// The zeroed list heads hold null pointers; each must point to itself before it is walked or
	// added to.
	list_init(&b->node);
	list_init(&b->children);
	list_init(&b->devices);
	list_init(&b->slots);
	list_init(&b->resources);
	b->max_bus_speed = 0xff;
	b->cur_bus_speed = 0xff;
	return b;
}

pci_root_bridge *
pci_find_root_bridge(pci_bus *bus)
{
	while (bus->parent)
		bus = bus->parent;
	// The root bus keeps its host bridge's device in bridge, and that device is the first member
	// of pci_root_bridge.
	return reinterpret_cast<pci_root_bridge *>(bus->bridge);
}

// On success the entries of resources move to the bridge and the caller's list is left empty. On
// failure this returns null before the move, and the caller still owns them.
__init pci_bus *
pci_new_root_bus(device *parent, int bus, pci_config_accessors *ops, void *sysdata,
		 list_link *resources)
{
	pci_bus *b = pci_alloc_bus();
	if (!b)
		return nullptr;
	b->sysdata = sysdata;
	b->ops = ops;
	b->number = u8(bus);
	b->busn_res.start = u32(bus);
	// A second root bus with the same domain and number is refused before anything is registered.
	if (pci_find_bus(pci_domain_nr(b), bus)) {
		kfree(b);
		return nullptr;
	}
	pci_root_bridge *bridge =
		static_cast<pci_root_bridge *>(kzalloc(sizeof(pci_root_bridge), GFP_KERNEL));
	if (!bridge) {
		kfree(b);
		return nullptr;
	}
	list_init(&bridge->windows);
	bridge->bus = b;
	device_initialize(&bridge->dev);
	bridge->dev.parent = parent;
	bridge->dev.release = pci_root_bridge_release;
	if (dev_set_name(&bridge->dev, "pci%04x:%02x", pci_domain_nr(b), bus) ||
	    device_add(&bridge->dev)) {
		// Once device_initialize has run, the bridge is freed through its reference count and
		// release function, not with kfree.
		put_device(&bridge->dev);
		kfree(b);
		return nullptr;
	}
	// The bus holds its own reference to the bridge device, which the failure path below drops
	// before unregistering it.
	b->bridge = get_device(&bridge->dev);
	b->dev.class_ = &pcibus_class;
	b->dev.parent = b->bridge;
	device_initialize(&b->dev);
	if (dev_set_name(&b->dev, "%04x:%02x", pci_domain_nr(b), bus) || device_add(&b->dev)) {
		put_device(b->bridge);
		device_unregister(&bridge->dev);
		kfree(b);
		return nullptr;
	}
	printk(KERN_INFO "PCI host bridge to bus %s\n", dev_name(&b->dev));

	list_splice_init(resources, &bridge->windows);
	bridge_window_entry *w;
	list_for_each_entry(w, &bridge->windows, link) {
		resource *res = w->res;
		if (res->flags & IORESOURCE_BUS)
			pci_bus_insert_bus_numbers(b, bus, int(res->end));
		else
			pci_bus_append_resource(b, res, 0);
		char extra[64] = "";
		// The offset is the CPU address minus the bus address: a window at 0x80000000 with offset
		// 0x70000000 is logged as bus address 0x10000000.
		if (w->offset) {
			const char *fmt = resource_type(res) == IORESOURCE_IO
				? " (bus address [%#06llx-%#06llx])"
				: " (bus address [%#010llx-%#010llx])";
			snprintf(extra, sizeof extra, fmt, u64(res->start - w->offset),
				 u64(res->end - w->offset));
		}
		dev_info(&b->dev, "root bus resource %pR%s\n", res, extra);
	}
	rwsem_write_guard guard(&pci_bus_sem);
	list_add_tail(&b->node, &pci_root_buses);
	return b;
}

__init pci_bus *
pci_scan_root_bus(device *parent, int bus, pci_config_accessors *ops, void *sysdata,
		  list_link *resources)
{
	// Looked up before pci_new_root_bus, which empties the list.
	bool has_busn = false;
	bridge_window_entry *w;
	list_for_each_entry(w, resources, link) {
		if (w->res->flags & IORESOURCE_BUS)
			has_busn = true;
	}
	pci_bus *b = pci_new_root_bus(parent, bus, ops, sysdata, resources);
	if (!b)
		return nullptr;
	if (!has_busn) {
		dev_info(&b->dev, "No busn resource found for root bus, will use [bus %02x-ff]\n",
			 bus);
		pci_bus_insert_bus_numbers(b, bus, 255);
	}
	unsigned max = pci_scan_child_bus(b);
	// The assumed range up to 255 gives the scan room for new buses. Afterwards it shrinks to the
	// highest number found: a scan of bus 0 that returns 3 leaves 0-3.
	if (!has_busn)
		pci_bus_set_last_bus_number(b, int(max));
	pci_bus_add_devices(b);
	return b;
}

namespace {

pci_bus *
scan_default(device *parent, int bus, pci_config_accessors *ops, void *sysdata)
{
	list_link resources;
	list_init(&resources);
	pci_add_resource(&resources, &ioport_resource);
	pci_add_resource(&resources, &iomem_resource);
	pci_add_resource(&resources, &pci_busn_default);
	pci_bus *b = pci_new_root_bus(parent, bus, ops, sysdata, &resources);
	if (!b) {
		// The entries were not taken over, so they are freed here.
		pci_free_resource_list(&resources);
		return nullptr;
	}
	pci_scan_child_bus(b);
	return b;
}

} // namespace

pci_bus *
pci_scan_bus(int bus, pci_config_accessors *ops, void *sysdata)
{
	pci_bus *b = scan_default(nullptr, bus, ops, sysdata);
	if (b)
		pci_bus_add_devices(b);
	return b;
}

pci_bus *
pci_scan_bus_parented(device *parent, int bus, pci_config_accessors *ops, void *sysdata)
{
	return scan_default(parent, bus, ops, sysdata);
}

// Returns the highest bus number in use at or below this bus. Registered functions are found again
// rather than duplicated, so a bus can be rescanned.
unsigned
pci_scan_child_bus(pci_bus *bus)
{
	unsigned max = bus->number;
	// Eight functions per slot make 32 slots.
	for (int devfn = 0; devfn < 0x100; devfn += 8)
		pci_scan_slot(bus, devfn);
	// The fixup runs once per bus, after its functions are known and before its bridges are
	// descended into.
	if (!bus->is_added) {
		pcibios_bus_fixup(bus);
		bus->is_added = true;
	}
	// All bridges go through pass 0 before one sees pass 1, and max carries the highest number
	// used so far from bridge to bridge.
	for (int pass = 0; pass < 2; pass++) {
		pci_dev *dev;
		list_for_each_entry(dev, &bus->devices, bus_list) {
			if (dev->hdr_type == PCI_HEADER_TYPE_BRIDGE ||
			    dev->hdr_type == PCI_HEADER_TYPE_CARDBUS)
				max = unsigned(pci_scan_bridge(bus, dev, int(max), pass));
		}
	}
	return max;
}

// Returns how many functions found here are not yet marked is_added, so functions from an earlier
// scan count again until they are.
int
pci_scan_slot(pci_bus *bus, int devfn)
{
	if (only_one_child(bus) && devfn > 0)
		return 0;
	pci_dev *dev = pci_scan_single_device(bus, devfn);
	if (!dev)
		return 0;
	int nr = dev->is_added ? 0 : 1;
	for (int fn = pci_next_function(bus, dev, 0); fn > 0;
	     fn = pci_next_function(bus, dev, fn)) {
		pci_dev *f = pci_scan_single_device(bus, devfn + fn);
		if (f) {
			if (!f->is_added)
				nr++;
			f->multifunction = true;
			// The next step starts from the last function that answered; a gap in the numbers
			// leaves dev alone and the walk goes on.
			dev = f;
		}
	}
	return nr;
}

bool
pci_bus_read_dev_vendor_id(pci_bus *bus, int devfn, u32 *l, int timeout_ms)
{
	if (pci_bus_read_config_dword(bus, unsigned(devfn), PCI_VENDOR_ID, l))
		return false;
	// All ones or zeros in either half mean that no function answered.
	if (*l == 0xffffffff || *l == 0 || *l == 0x0000ffff || *l == 0xffff0000)
		return false;
	int delay = 1;
	// Vendor ID 0x0001 is the configuration retry status: the function exists but isn't ready. The
	// sleeps double from 1 ms; with a limit of 60000 the last is 32768 ms, about 65 seconds in
	// total. A limit of 0 gives up without sleeping.
	while ((*l & 0xffff) == 0x0001) {
		if (!timeout_ms)
			return false;
		msleep(unsigned(delay));
		delay *= 2;
		if (pci_bus_read_config_dword(bus, unsigned(devfn), PCI_VENDOR_ID, l))
			return false;
		if (delay > timeout_ms) {
			printk(KERN_WARNING "pci %04x:%02x:%02x.%d: not responding\n",
			       pci_domain_nr(bus), bus->number, PCI_SLOT(devfn), PCI_FUNC(devfn));
			return false;
		}
	}
	return true;
}

pci_dev *
pci_alloc_dev(pci_bus *bus)
{
	pci_dev *dev = static_cast<pci_dev *>(kzalloc(sizeof(pci_dev), GFP_KERNEL));
	if (!dev)
		return nullptr;
	list_init(&dev->bus_list);
	dev->dev.type = &pci_dev_kind;
	// The record holds a reference to its bus, to be returned when the record is freed.
	dev->bus = pci_bus_get(bus);
	return dev;
}

int
pci_setup_from_header(pci_dev *dev)
{
	u8 hdr_type;
	if (pci_read_config_byte(dev, PCI_HEADER_TYPE, &hdr_type))
		return -EIO;
	dev->sysdata = dev->bus->sysdata;
	dev->dev.parent = dev->bus->bridge;
	dev->dev.bus = &pci_bus_type;
	// The low seven bits are the layout and the top bit marks several functions: 0x81 is a bridge
	// with multifunction set.
	dev->hdr_type = hdr_type & 0x7f;
	dev->multifunction = hdr_type & 0x80;
	dev->error_state = 1;
	// Comes before pci_config_space_size, which asks whether the function is PCI Express.
	pcie_record_port_type(dev);
	dev->dma_mask = 0xffffffff;
	if (dev_set_name(&dev->dev, "%04x:%02x:%02x.%d", pci_domain_nr(dev->bus), dev->bus->number,
			 PCI_SLOT(dev->devfn), PCI_FUNC(dev->devfn)))
		return -ENOMEM;
	u32 cls;
	pci_read_config_dword(dev, PCI_CLASS_REVISION, &cls);
	// The dword 0x06040012 splits into revision 0x12 and class 0x060400; cls16 below is then
	// 0x0604.
	dev->revision = u8(cls);
	dev->class_ = cls >> 8;
	dev_printk(KERN_DEBUG, &dev->dev, "[%04x:%04x] type %02x class %#08x\n", dev->vendor,
		   dev->device, dev->hdr_type, dev->class_);
	dev->cfg_size = pci_config_space_size(dev);
	dev->current_state = PCI_UNKNOWN;
	pci_fixup_device(pci_fixup_early, dev);
	// Taken after the early fixups, so a class changed by one of them counts in the checks below.
	u32 cls16 = dev->class_ >> 8;
	if (dev->non_compliant_bars) {
		u16 cmd;
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		if (cmd & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY)) {
			dev_info(&dev->dev,
				 "device has non-compliant BARs; disabling IO/MEM decoding\n");
			pci_write_config_word(dev, PCI_COMMAND,
					      cmd & ~(PCI_COMMAND_IO | PCI_COMMAND_MEMORY));
		}
	}
	switch (dev->hdr_type) {
	case PCI_HEADER_TYPE_NORMAL:
		if (cls16 == PCI_CLASS_BRIDGE_PCI)
			break;
		return setup_normal(dev);
	case PCI_HEADER_TYPE_BRIDGE:
		if (cls16 != PCI_CLASS_BRIDGE_PCI)
			break;
		setup_bridge(dev);
		return 0;
	case PCI_HEADER_TYPE_CARDBUS:
		if (cls16 != PCI_CLASS_BRIDGE_CARDBUS)
			break;
		pci_read_interrupt_pin(dev);
		pci_read_bars(dev, 1, 0);
		pci_read_config_word(dev, PCI_CB_SUBSYSTEM_VENDOR_ID, &dev->subsystem_vendor);
		pci_read_config_word(dev, PCI_CB_SUBSYSTEM_ID, &dev->subsystem_device);
		return 0;
	default:
		dev_err(&dev->dev, "unknown header type %02x, ignoring device\n", dev->hdr_type);
		return -EIO;
	}
	dev_err(&dev->dev, "ignoring class %#08x (doesn't match header type %02x)\n", dev->class_,
		dev->hdr_type);
	// A class that contradicts the header layout is zeroed, but the function is kept and the call
	// succeeds. Only an unknown layout is rejected.
	dev->class_ = 0;
	return 0;
}

void
pci_add_scanned_device(pci_dev *dev, pci_bus *bus)
{
	// From here on the record is reference counted, and pci_device_release frees it.
	device_initialize(&dev->dev);
	dev->dev.release = pci_device_release;
	dev->dev.dma_mask = &dev->dma_mask;
	dev->dev.coherent_dma_mask = 0xffffffff;
	dev->dma_max_segment_size = 65536;
	dev->dma_segment_boundary = 0xffffffff;
	pci_fixup_device(pci_fixup_header, dev);
	pci_resource_realign(dev);
	// Defaults for functions without a usable power capability, where the setup below returns
	// before setting them.
	dev->d3_delay = 10;
	dev->d3cold_delay = 100;
	pci_power_capability_setup(dev);
	(void)pci_vpd_setup(dev);
	pci_allocate_save_buffers(dev);
	// Must be done before pci_scan_slot asks for the next function, since ari_enabled on the
	// bridge decides how that one is found.
	pci_setup_ari(dev);
	pci_enable_acs(dev);
	{
		rwsem_write_guard guard(&pci_bus_sem);
		// The lock covers only the list change, not the registration that follows.
		list_add_tail(&dev->bus_list, &bus->devices);
	}
	// Set before device_add, because that is where the driver core looks for a matching driver.
	dev->match_driver = false;
	if (device_add(&dev->dev) < 0)
		warn_slowpath_null("drivers/pci/probe", 1598);
}

pci_dev *
pci_scan_single_device(pci_bus *bus, int devfn)
{
	if (pci_dev *dev = pci_get_slot(bus, unsigned(devfn))) {
		// The reference is dropped at once, so the caller gets a borrowed pointer that is good
		// only while the device stays on the bus.
		pci_dev_put(dev);
		return dev;
	}
	u32 l;
	if (!pci_bus_read_dev_vendor_id(bus, devfn, &l, 60000))
		return nullptr;
	pci_dev *dev = pci_alloc_dev(bus);
	if (!dev)
		return nullptr;
	dev->devfn = unsigned(devfn);
	// The low half is the vendor: 0x12348086 gives vendor 0x8086 and device 0x1234.
	dev->vendor = u16(l);
	dev->device = u16(l >> 16);
	if (pci_setup_from_header(dev)) {
		// The release function isn't installed yet, so the bus reference and the record are given
		// back by hand.
		pci_bus_put(dev->bus);
		kfree(dev);
		return nullptr;
	}
	pci_add_scanned_device(dev, bus);
	return dev;
}

namespace {
int
any_device(device *, void *)
{
	return 1;
}
} // namespace

bool
no_pci_devices()
{
	device *dev = bus_find_device(&pci_bus_type, nullptr, nullptr, any_device);
	// After the reference is dropped the pointer is only compared with null, not followed.
	put_device(dev);
	return dev == nullptr;
}

} // namespace kernel
