// Bus resources: the host bridge's window list with its bus-address offsets, each bus's
// windows (four slots and a list), conversion between bus and CPU addresses, finding and
// allocating space in a bus's windows, reading a bridge's windows left by firmware, adding
// scanned devices to the driver core, and the walk over a bus tree.
#include <kernel/device/pci.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <lib/env.h>
#include <lib/compiler.h>

#include "pci.h"

namespace kernel {

namespace {

// Keeps address windows as pointers to resources held elsewhere, so the lists own only their small
// entries. Host bridge windows carry an offset that turns CPU addresses into bus addresses, and
// the config-space readers use it to turn a bridge's registers into CPU ranges. Those ranges fill
// the child bus's slots, from which the search and allocation functions then pick. Windows must be
// read from the root downwards, because a transparent bridge takes over its parent's windows.
constexpr unsigned long type_bits = IORESOURCE_TYPE_BITS;

// The type bits must be equal and both ranges assigned; an unset resource fits nowhere. Prefetch
// is not compared here, so callers that care test it themselves.
bool
window_holds(const resource *win, const resource *res)
{
	return (win->flags & type_bits) == (res->flags & type_bits) &&
	       !(win->flags & IORESOURCE_UNSET) && !(res->flags & IORESOURCE_UNSET) &&
	       win->start <= res->start && win->end >= res->end;
}

// Windows of a bus in order: the four slots (may be null), then the list.
template <typename F>
void
for_each_window(const pci_bus *bus, F fn)
{
	// The callback returns true to stop the walk. It is handed empty slots too, so it must test
	// for null.
	for (unsigned i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++)
		if (fn(bus->resource[i]))
			return;
	bus_resource_entry *e;
	list_for_each_entry(e, &bus->resources, link) {
		if (fn(e->res))
			return;
	}
}

u32
bridge_window_granule(const pci_dev *bridge)
{
	return bridge->io_window_1k ? 1024 : 4096;
}

// Leaves res untouched when the window is closed (base above limit). With 4 KiB granularity,
// register bytes 0x20 and 0x30 give base 0x2000 and limit 0x3000, and the window ends at 0x3fff
// because the limit names the start of the last block.
void
read_io_window(pci_dev *bridge, resource *res)
{
	u8 mask = bridge->io_window_1k ? 0xfc : 0xf0;
	u8 base_lo, limit_lo;
	pci_read_config_byte(bridge, PCI_IO_BASE, &base_lo);
	pci_read_config_byte(bridge, PCI_IO_BASE + 1, &limit_lo);
	u32 base = u32(base_lo & mask) << 8, limit = u32(limit_lo & mask) << 8;
	// A low nibble of 1 announces 32-bit I/O decoding; only then do the upper 16-bit registers
	// hold the rest of the address.
	if ((base_lo & 0xf) == 1) {
		u16 base_hi, limit_hi;
		pci_read_config_word(bridge, PCI_IO_BASE_UPPER16, &base_hi);
		pci_read_config_word(bridge, PCI_IO_BASE_UPPER16 + 2, &limit_hi);
		base |= u32(base_hi) << 16;
		limit |= u32(limit_hi) << 16;
	}
	if (base > limit)
		return;
	// The flags must be set before the conversion, which compares resource types to find the host
	// window.
	res->flags = (base_lo & 0xf) | IORESOURCE_IO;
	pci_bus_region region = {base, limit + bridge_window_granule(bridge) - 1};
	pcibios_bus_to_resource(bridge->bus, res, &region);
	dev_printk(KERN_DEBUG, &bridge->dev, "  bridge window %pR\n", res);
}

// Works in 1 MiB steps: registers 0xe000 and 0xe010 give 0xe0000000 to 0xe01fffff. A base above
// the limit means a closed window and leaves res as it was.
void
read_mem_window(pci_dev *bridge, resource *res)
{
	u16 base_lo, limit_lo;
	pci_read_config_word(bridge, PCI_MEMORY_BASE, &base_lo);
	pci_read_config_word(bridge, PCI_MEMORY_BASE + 2, &limit_lo);
	u32 base = u32(base_lo & 0xfff0) << 16, limit = u32(limit_lo & 0xfff0) << 16;
	if (base > limit)
		return;
	res->flags = (base_lo & 0xf) | IORESOURCE_MEM;
	pci_bus_region region = {base, limit + 0xfffff};
	pcibios_bus_to_resource(bridge->bus, res, &region);
	dev_printk(KERN_DEBUG, &bridge->dev, "  bridge window %pR\n", res);
}

void
read_pref_window(pci_dev *bridge, resource *res)
{
	u16 base_lo, limit_lo;
	pci_read_config_word(bridge, PCI_PREF_MEMORY_BASE, &base_lo);
	pci_read_config_word(bridge, PCI_PREF_MEMORY_BASE + 2, &limit_lo);
	u32 base = u32(base_lo & 0xfff0) << 16, limit = u32(limit_lo & 0xfff0) << 16;
	if ((base_lo & 0xf) == 1) {
		u32 base_hi, limit_hi;
		pci_read_config_dword(bridge, PCI_PREF_BASE_UPPER32, &base_hi);
		pci_read_config_dword(bridge, PCI_PREF_LIMIT_UPPER32, &limit_hi);
		// Addresses are 32 bits wide here, so a window that starts above 4 GiB is reported and res
		// stays unfilled.
		if (base_hi <= limit_hi && base_hi) {
			dev_err(&bridge->dev,
				"can't handle bridge window above 4GB (bus address %#010llx)\n",
				u64(base_hi) << 32 | base);
			return;
		}
	}
	if (base > limit)
		return;
	res->flags = (base_lo & 0xf) | IORESOURCE_MEM | IORESOURCE_PREFETCH;
	if (base_lo & 1)
		res->flags |= IORESOURCE_MEM_64;
	pci_bus_region region = {base, limit + 0xfffff};
	pcibios_bus_to_resource(bridge->bus, res, &region);
	dev_printk(KERN_DEBUG, &bridge->dev, "  bridge window %pR\n", res);
}

} // namespace

// The list keeps the pointer, so res must outlive the entry. The offset is CPU address minus bus
// address. If the entry can't be allocated, the window is logged and left out, and the caller gets
// no error.
__init void
pci_add_resource_offset(list_link *resources, resource *res, u32 offset)
{
	bridge_window_entry *w =
		static_cast<bridge_window_entry *>(kzalloc(sizeof(*w), GFP_KERNEL));
	if (!w) {
		printk(KERN_ERR "PCI: can't add host bridge window %pR\n", res);
		return;
	}
	w->res = res;
	w->offset = offset;
	list_add_tail(&w->link, resources);
}

void
pci_add_resource(list_link *resources, resource *res)
{
	pci_add_resource_offset(resources, res, 0);
}

// Frees the entries only; the resources they point to belong to whoever added them.
void
pci_free_resource_list(list_link *resources)
{
	bridge_window_entry *w, *tmp;
	list_for_each_entry_safe(w, tmp, resources, link) {
		list_del(&w->link);
		kfree(w);
	}
}

void
pci_bus_append_resource(pci_bus *bus, resource *res, u32 flags)
{
	bus_resource_entry *e =
		static_cast<bus_resource_entry *>(kzalloc(sizeof(*e), GFP_KERNEL));
	if (!e) {
		dev_err(&bus->dev, "can't add %pR resource\n", res);
		return;
	}
	e->res = res;
	e->flags = flags;
	list_add_tail(&e->link, &bus->resources);
}

void
pci_bus_clear_resources(pci_bus *bus)
{
	for (unsigned i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++)
		bus->resource[i] = nullptr;
	bus_resource_entry *e, *tmp;
	list_for_each_entry_safe(e, tmp, &bus->resources, link) {
		list_del(&e->link);
		kfree(e);
	}
}

// Null has two meanings: an empty slot when n is below PCI_BRIDGE_RESOURCE_NUM, the end of the
// list otherwise. Loops over n must skip the first and stop at the second.
resource *
pci_bus_resource_n(const pci_bus *bus, unsigned n)
{
	if (n < PCI_BRIDGE_RESOURCE_NUM)
		return bus->resource[n];
	n -= PCI_BRIDGE_RESOURCE_NUM;
	bus_resource_entry *e;
	list_for_each_entry(e, &bus->resources, link) {
		if (n-- == 0)
			return e->res;
	}
	return nullptr;
}

// Needs the type flags of res set beforehand. A host window at CPU 0x80000000 with offset
// 0x80000000 covers bus addresses from 0, so bus 0x1000 becomes CPU 0x80001000. Without a window
// that holds the whole region the offset stays 0 and the addresses pass through unchanged.
void
pcibios_bus_to_resource(pci_bus *bus, resource *res, const pci_bus_region *region)
{
	pci_root_bridge *bridge = pci_find_root_bridge(bus);
	u32 offset = 0;
	bridge_window_entry *w;
	list_for_each_entry(w, &bridge->windows, link) {
		if (resource_type(w->res) != resource_type(res))
			continue;
		u32 bus_start = w->res->start - w->offset, bus_end = w->res->end - w->offset;
		if (region->start >= bus_start && region->end <= bus_end) {
			offset = w->offset;
			break;
		}
	}
	res->start = region->start + offset;
	res->end = region->end + offset;
}

// The reverse conversion. An unset resource matches no window and so is copied with offset 0.
void
pcibios_resource_to_bus(pci_bus *bus, pci_bus_region *region, const resource *res)
{
	pci_root_bridge *bridge = pci_find_root_bridge(bus);
	u32 offset = 0;
	bridge_window_entry *w;
	list_for_each_entry(w, &bridge->windows, link) {
		if (window_holds(w->res, res)) {
			offset = w->offset;
			break;
		}
	}
	region->start = res->start - offset;
	region->end = res->end - offset;
}

resource *
pci_find_parent_resource(const pci_dev *dev, const resource *res)
{
	resource *found = nullptr;
	for (unsigned i = 0;; i++) {
		resource *r = pci_bus_resource_n(dev->bus, i);
		if (!r) {
			if (i < PCI_BRIDGE_RESOURCE_NUM)
				continue;
			return nullptr;
		}
		// A start of 0 counts as not assigned, so such a resource never finds a parent.
		if (res->start && window_holds(r, res)) {
			// The search ends here instead of trying later windows: a non-prefetchable range
			// inside a prefetchable window has no valid parent.
			if ((r->flags & IORESOURCE_PREFETCH) && !(res->flags & IORESOURCE_PREFETCH))
				return nullptr;
			found = r;
			return found;
		}
	}
}

// Tries the windows in order and takes the first with room; a full window only moves the search
// on. Returns -ENOMEM when none fits. Bits in type_mask beyond the type bits demand further flags
// to be equal.
int
pci_bus_alloc_resource(pci_bus *bus, resource *res, u32 size, u32 align, u32 min,
		       unsigned long type_mask, resource_align_fn alignf, void *alignf_data)
{
	type_mask |= IORESOURCE_TYPE_BITS;
	int ret = -ENOMEM;
	for_each_window(bus, [&](resource *r) {
		if (!r)
			return false;
		if ((res->flags ^ r->flags) & type_mask)
			return false;
		// Prefetchable space is refused to a resource that isn't prefetchable, while the opposite
		// pairing is allowed unless type_mask forbids it.
		if ((r->flags & IORESOURCE_PREFETCH) && !(res->flags & IORESOURCE_PREFETCH))
			return false;
		// Bus addresses are 32 bits wide here, so the whole window is reachable.
		u32 lo = r->start ? r->start : min;
		if (allocate_resource(r, res, size, lo, r->end, align, alignf, alignf_data) == 0) {
			ret = 0;
			return true;
		}
		return false;
	});
	return ret;
}

// The slots point into the bridge's own resources, so the three readers fill the device and the
// bus at once.
void
pci_bridge_read_windows(pci_bus *child)
{
	pci_dev *dev = child->self;
	if (pci_is_root_bus(child))
		return;
	dev_info(&dev->dev, "PCI bridge to %pR%s\n", &child->busn_res,
		 dev->transparent ? " (subtractive decode)" : "");
	// Drops entries of an earlier read, so that reading again does not add the parent's windows
	// twice.
	pci_bus_clear_resources(child);
	for (unsigned i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++)
		child->resource[i] = &dev->res[PCI_BRIDGE_RESOURCES + i];
	read_io_window(dev, child->resource[0]);
	read_mem_window(dev, child->resource[1]);
	read_pref_window(dev, child->resource[2]);
	if (!dev->transparent)
		return;
	// A transparent bridge also forwards what no window claims, so whatever the parent can reach
	// is reachable here. The entries share the parent's resources instead of copying them.
	for (unsigned i = 0;; i++) {
		resource *res = pci_bus_resource_n(child->parent, i);
		if (!res && i >= PCI_BRIDGE_RESOURCE_NUM)
			break;
		if (!res || !res->flags)
			continue;
		pci_bus_append_resource(child, res, 1);
		dev_printk(KERN_DEBUG, &dev->dev, "  bridge window %pR (subtractive decode)\n", res);
	}
}

void
pci_bus_add_device(pci_dev *dev)
{
	pci_fixup_device(pci_fixup_final, dev);
	(void)pci_proc_add_device(dev);
	(void)pci_sysfs_add_device_files(dev);
	// Must precede device_attach: pci_bus_match refuses the device until this is set, so no driver
	// binds before the final fixups have run.
	dev->match_driver = true;
	int ret = device_attach(&dev->dev);
	if (ret < 0)
		warn_slowpath_null("drivers/pci/bus", 298);
	// Set even when attaching failed, so a later pass does not add the device a second time.
	dev->is_added = true;
}

// Adds the whole bus before descending, so a bridge is added before the devices behind it. Calling
// it again after a rescan is fine: devices already added are skipped, but the buses below them are
// still visited.
void
pci_bus_add_devices(const pci_bus *bus)
{
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (!dev->is_added)
			pci_bus_add_device(dev);
	}
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev->subordinate)
			pci_bus_add_devices(dev->subordinate);
	}
}

namespace {

// Depth first, a bridge before what lies behind it: a non-zero callback result ends it.
int
walk_bus(pci_bus *bus, int (*cb)(pci_dev *, void *), void *data)
{
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (int ret = cb(dev, data))
			return ret;
		if (dev->subordinate)
			if (int ret = walk_bus(dev->subordinate, cb, data))
				return ret;
	}
	return 0;
}

} // namespace

// The semaphore is taken once, outside the recursion, and held for reading across the callbacks,
// so a callback must not take it for writing. The callback's result stops the walk but is not
// passed on.
void
pci_walk_bus(pci_bus *top, int (*cb)(pci_dev *dev, void *data), void *data)
{
	rwsem_read_guard guard(&pci_bus_sem);
	walk_bus(top, cb, data);
}

// Takes a reference that pci_bus_put must give back; both accept null.
pci_bus *
pci_bus_get(pci_bus *bus)
{
	if (bus)
		get_device(&bus->dev);
	return bus;
}

void
pci_bus_put(pci_bus *bus)
{
	if (bus)
		put_device(&bus->dev);
}

} // namespace kernel
