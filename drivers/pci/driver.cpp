// The "pci" bus of the driver model: identifier matching (static tables, identifiers added
// at run time through "new_id", and the driver override), probe and remove around a
// driver's callbacks, the uevent keys, and driver registration.
//
// The dynamic-id lists change only in process context and no user sleeps while it holds a
// position in one (one processor, no preemption), so they need no lock.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <lib/env.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>

#include "pci.h"

namespace kernel {

// Decides which driver gets a function and carries the driver core's calls over to that driver.
// The core first asks for a match, then probes; the probe looks the identifier up again because
// the driver's callback needs the entry itself. Identifiers added at run time sit in a list in
// each driver and are tried before its static table. A reference on the device is taken at probe
// and given back at removal or when the probe fails.
const pci_device_driver pci_compat_driver = {.name = "compat"};

namespace {

// Handed to a driver chosen by override when none of its identifiers fits. The zero class mask
// accepts every class, and driver_data is 0.
const pci_id_entry catch_all = {PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0};

// Only class bits set in class_mask count: with mask 0xffff00, an entry for 0x020000 also takes a
// device of class 0x020001.
bool
entry_matches(const pci_id_entry *id, const pci_dev *dev)
{
	return (id->vendor == PCI_ANY_ID || id->vendor == dev->vendor) &&
	       (id->device == PCI_ANY_ID || id->device == dev->device) &&
	       (id->subvendor == PCI_ANY_ID || id->subvendor == dev->subsystem_vendor) &&
	       (id->subdevice == PCI_ANY_ID || id->subdevice == dev->subsystem_device) &&
	       !((id->class_ ^ dev->class_) & id->class_mask);
}

// An override excludes every driver but the named one, and that one matches even without a fitting
// identifier. The result may point into a dynamic entry, so it is valid only while that entry
// stays on the list.
const pci_id_entry *
match_device(pci_device_driver *drv, pci_dev *dev)
{
	if (dev->driver_override && strcmp(dev->driver_override, drv->name))
		return nullptr;
	pci_dynamic_id *dynid;
	list_for_each_entry(dynid, &drv->dynids, node) {
		if (entry_matches(&dynid->id, dev))
			return &dynid->id;
	}
	if (const pci_id_entry *found = pci_match_id(drv->id_table, dev))
		return found;
	return dev->driver_override ? &catch_all : nullptr;
}

int
pci_bus_match(device *dev, device_driver *drv)
{
	pci_dev *pdev = to_pci_dev(dev);
	// Stays false until pci_bus_add_device has run the final fixups, which keeps drivers off a
	// half-prepared device.
	if (!pdev->match_driver)
		return 0;
	return match_device(to_pci_driver(drv), pdev) != nullptr;
}

// Stops at the first variable that does not fit. In MODALIAS the class is split into bytes, so
// 0x020000 gives bc02sc00i00.
int
pci_bus_uevent(device *dev, uevent_environment *env)
{
	if (!dev)
		return -ENODEV;
	pci_dev *p = to_pci_dev(dev);
	if (add_uevent_var(env, "PCI_CLASS=%04X", p->class_) ||
	    add_uevent_var(env, "PCI_ID=%04X:%04X", p->vendor, p->device) ||
	    add_uevent_var(env, "PCI_SUBSYS_ID=%04X:%04X", p->subsystem_vendor,
			   p->subsystem_device) ||
	    add_uevent_var(env, "PCI_SLOT_NAME=%s", pci_name(p)) ||
	    add_uevent_var(env, "MODALIAS=pci:v%08Xd%08Xsv%08Xsd%08Xbc%02Xsc%02Xi%02X", p->vendor,
			   p->device, p->subsystem_vendor, p->subsystem_device,
			   u8(p->class_ >> 16), u8(p->class_ >> 8), u8(p->class_)))
		return -ENOMEM;
	return 0;
}

int
pci_bus_probe(device *dev)
{
	pci_dev *pdev = pci_dev_get(to_pci_dev(dev));
	pci_device_driver *drv = to_pci_driver(dev->driver);
	if (pdev->driver || !drv->probe)
		return 0;
	const pci_id_entry *id = match_device(drv, pdev);
	if (!id) {
		pci_dev_put(pdev);
		return -ENODEV;
	}
	// Set before the callback so that code called from the probe already sees the owner; a failing
	// probe clears it again.
	pdev->driver = drv;
	int ret = drv->probe(pdev, id);
	// A positive result counts as success: it is logged, and the device stays bound with its
	// reference held.
	if (ret > 0) {
		dev_warn(dev, "Driver probe function unexpectedly returned %d\n", ret);
		return 0;
	}
	if (ret < 0) {
		pdev->driver = nullptr;
		pci_dev_put(pdev);
	}
	return ret;
}

// The driver's callback runs while pdev->driver is still set. The reference goes last, since
// dropping it may free the device.
int
pci_bus_remove(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	if (pci_device_driver *drv = pdev->driver) {
		if (drv->remove)
			drv->remove(pdev);
		pdev->driver = nullptr;
	}
	// Nobody tracks the power state of an unbound device, so D0 is no longer assumed.
	if (pdev->current_state == PCI_D0)
		pdev->current_state = PCI_UNKNOWN;
	pci_dev_put(pdev);
	return 0;
}

void
pci_bus_shutdown(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	if (pdev->driver && pdev->driver->shutdown)
		pdev->driver->shutdown(pdev);
}

// The identifier fields of "new_id" and "remove_id": vendor and device are required.
struct parsed_id {
	// Omitted fields keep these defaults: any subsystem, and a zero mask that accepts any class.
	unsigned vendor, device, subvendor = PCI_ANY_ID, subdevice = PCI_ANY_ID;
	unsigned class_ = 0, class_mask = 0;
	unsigned long driver_data = 0;
};

ssize_t
new_id_store(device_driver *driver, const char *buf, size_t count)
{
	pci_device_driver *pdrv = to_pci_driver(driver);
	parsed_id p{};
	int fields = sscanf(buf, "%x %x %x %x %x %x %lx", &p.vendor, &p.device, &p.subvendor,
			    &p.subdevice, &p.class_, &p.class_mask, &p.driver_data);
	if (fields < 2)
		return -EINVAL;
	// Builds a scratch device to ask whether the static table already covers the identifier, which
	// is -EEXIST. Giving all seven fields skips this, so a known identifier can be added with
	// different driver_data; it then wins, because dynamic entries are tried first.
	if (fields != 7) {
		pci_dev *probe = static_cast<pci_dev *>(kzalloc(sizeof(pci_dev), GFP_KERNEL));
		if (!probe)
			return -ENOMEM;
		probe->vendor = u16(p.vendor);
		probe->device = u16(p.device);
		probe->subsystem_vendor = u16(p.subvendor);
		probe->subsystem_device = u16(p.subdevice);
		probe->class_ = p.class_;
		bool known = pci_match_id(pdrv->id_table, probe) != nullptr;
		kfree(probe);
		if (known)
			return -EEXIST;
	}
	// Drivers may use driver_data as an index or pointer, so with a table only values found in it
	// are accepted. An omitted value is 0: if the table holds only 1 and 2, the input is refused
	// with -EINVAL.
	if (const pci_id_entry *ids = pdrv->id_table) {
		bool found = false;
		for (; ids->vendor || ids->subvendor || ids->class_mask; ids++)
			if (ids->driver_data == p.driver_data)
				found = true;
		if (!found)
			return -EINVAL;
	}
	int ret = pci_add_dynid(pdrv, p.vendor, p.device, p.subvendor, p.subdevice, p.class_,
				p.class_mask, u32(p.driver_data));
	return ret ? ret : ssize_t(count);
}

// Removes the first fitting entry only, and never one from the static table. Omitted subsystem
// fields fit any entry. Devices already bound keep their driver.
ssize_t
remove_id_store(device_driver *driver, const char *buf, size_t count)
{
	pci_device_driver *pdrv = to_pci_driver(driver);
	parsed_id p{};
	int fields = sscanf(buf, "%x %x %x %x %x %x", &p.vendor, &p.device, &p.subvendor,
			    &p.subdevice, &p.class_, &p.class_mask);
	if (fields < 2)
		return -EINVAL;
	pci_dynamic_id *dynid, *tmp;
	list_for_each_entry_safe(dynid, tmp, &pdrv->dynids, node) {
		const pci_id_entry &id = dynid->id;
		if (id.vendor == p.vendor && id.device == p.device &&
		    (p.subvendor == PCI_ANY_ID || id.subvendor == p.subvendor) &&
		    (p.subdevice == PCI_ANY_ID || id.subdevice == p.subdevice) &&
		    !((id.class_ ^ p.class_) & p.class_mask)) {
			list_del(&dynid->node);
			kfree(dynid);
			return ssize_t(count);
		}
	}
	return -ENODEV;
}

// Both files are write-only for the owner, so they have no show function.
driver_file new_id_file = {{"new_id", 0200}, nullptr, new_id_store};
driver_file remove_id_file = {{"remove_id", 0200}, nullptr, remove_id_store};
sysfs_attribute *driver_attrs[] = {&new_id_file.attr, &remove_id_file.attr, nullptr};
const sysfs_attribute_set driver_set = {nullptr, nullptr, driver_attrs, nullptr};
const sysfs_attribute_set *driver_groups[] = {&driver_set, nullptr};

void
free_dynids(pci_device_driver *drv)
{
	pci_dynamic_id *dynid, *tmp;
	list_for_each_entry_safe(dynid, tmp, &drv->dynids, node) {
		list_del(&dynid->node);
		kfree(dynid);
	}
}

} // namespace

extern const sysfs_attribute_set *pci_dev_groups[];
extern const sysfs_attribute_set *pci_bus_groups[];

bus_type pci_bus_type = {
	.name = "pci",
	.bus_groups = pci_bus_groups,
	.dev_groups = pci_dev_groups,
	.drv_groups = driver_groups,
	.match = pci_bus_match,
	.uevent = pci_bus_uevent,
	.probe = pci_bus_probe,
	.remove = pci_bus_remove,
	.shutdown = pci_bus_shutdown,
};

const pci_id_entry *
pci_match_id(const pci_id_entry *ids, const pci_dev *dev)
{
	if (!ids)
		return nullptr;
	// The table ends at an entry whose vendor, subvendor and class_mask are all zero. An entry
	// that matches by class alone needs a non-zero mask or PCI_ANY_ID to avoid ending it.
	for (; ids->vendor || ids->subvendor || ids->class_mask; ids++)
		if (entry_matches(ids, dev))
			return ids;
	return nullptr;
}

int
__pci_register_driver(pci_device_driver *drv, module *owner, const char *mod_name)
{
	drv->driver.name = drv->name;
	drv->driver.bus = &pci_bus_type;
	drv->driver.owner = owner;
	drv->driver.mod_name = mod_name;
	// Must come before driver_register, which can match present devices at once and so walk this
	// list.
	list_init(&drv->dynids);
	return driver_register(&drv->driver);
}

// The identifiers are freed only after unregistering, when no match or probe can still be using
// them.
void
pci_unregister_driver(pci_device_driver *drv)
{
	driver_unregister(&drv->driver);
	free_dynids(drv);
}

// Goes on to offer the driver to devices already present. If that step fails, its error is
// returned but the identifier stays on the list.
int
pci_add_dynid(pci_device_driver *drv, u32 vendor, u32 device, u32 subvendor, u32 subdevice,
	      u32 class_, u32 class_mask, u32 driver_data)
{
	pci_dynamic_id *dynid = static_cast<pci_dynamic_id *>(kzalloc(sizeof(*dynid), GFP_KERNEL));
	if (!dynid)
		return -ENOMEM;
	dynid->id = {vendor, device, subvendor, subdevice, class_, class_mask, driver_data};
	list_add_tail(&dynid->node, &drv->dynids);
	return driver_attach(&drv->driver);
}

pci_dev *
pci_dev_get(pci_dev *dev)
{
	if (dev)
		get_device(&dev->dev);
	return dev;
}

void
pci_dev_put(pci_dev *dev)
{
	if (dev)
		put_device(&dev->dev);
}

// Without a bound driver, a busy resource up to and including the ROM means something else holds
// the device, and the compat placeholder stands for it. That object is const, so callers must not
// write through the result.
pci_device_driver *
pci_dev_driver(const pci_dev *dev)
{
	if (dev->driver)
		return dev->driver;
	for (unsigned i = 0; i <= PCI_ROM_RESOURCE; i++)
		if (dev->res[i].flags & IORESOURCE_BUSY)
			return const_cast<pci_device_driver *>(&pci_compat_driver);
	return nullptr;
}

} // namespace kernel
