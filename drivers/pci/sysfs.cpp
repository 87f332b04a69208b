// The text files of a PCI function, of the "pci" bus and of every PCI bus device: the
// function's identity and state, and the commands that enable it, steer MSI, force a
// driver, remove it and rescan buses.
#include <kernel/cred/capability.h>
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <lib/bitmap.h>
#include <lib/compiler.h>
#include <lib/text/kstrtox.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>

#include "pci.h"
#include "reset/reset.h"

namespace kernel {

namespace {

pci_dev *
of(device *dev)
{
	return to_pci_dev(dev);
}

// One processor: every CPU mask shows that one.
ssize_t
cpu_mask_show(char *buf, bool list)
{
	const u32 mask = 1;
	int n = list ? bitmap_scnlistprintf(buf, PAGE_SIZE - 2, &mask, 1)
		     : bitmap_scnprintf(buf, PAGE_SIZE - 2, &mask, 1);
	buf[n] = '\n';
	buf[n + 1] = '\0';
	return n + 1;
}

int
mask_bits(u64 mask)
{
	return mask ? 64 - __builtin_clzll(mask) : 0;
}

ssize_t vendor_show(device *d, const device_file *, char *buf) { return scnprintf(buf, PAGE_SIZE, "0x%04x\n", of(d)->vendor); }
ssize_t device_show(device *d, const device_file *, char *buf) { return scnprintf(buf, PAGE_SIZE, "0x%04x\n", of(d)->device); }
ssize_t subsystem_vendor_show(device *d, const device_file *, char *buf) { return scnprintf(buf, PAGE_SIZE, "0x%04x\n", of(d)->subsystem_vendor); }
ssize_t subsystem_device_show(device *d, const device_file *, char *buf) { return scnprintf(buf, PAGE_SIZE, "0x%04x\n", of(d)->subsystem_device); }
ssize_t class_show(device *d, const device_file *, char *buf) { return scnprintf(buf, PAGE_SIZE, "0x%06x\n", of(d)->class_); }
ssize_t irq_show(device *d, const device_file *, char *buf) { return scnprintf(buf, PAGE_SIZE, "%u\n", of(d)->irq); }
ssize_t local_cpus_show(device *, const device_file *, char *buf) { return cpu_mask_show(buf, false); }
ssize_t local_cpulist_show(device *, const device_file *, char *buf) { return cpu_mask_show(buf, true); }
ssize_t dma_mask_bits_show(device *d, const device_file *, char *buf) { return scnprintf(buf, PAGE_SIZE, "%d\n", mask_bits(of(d)->dma_mask)); }
ssize_t consistent_dma_mask_bits_show(device *d, const device_file *, char *buf) { return scnprintf(buf, PAGE_SIZE, "%d\n", mask_bits(d->coherent_dma_mask)); }
ssize_t enable_show(device *d, const device_file *, char *buf) { return scnprintf(buf, PAGE_SIZE, "%u\n", unsigned(atomic_read(&of(d)->enable_cnt))); }
ssize_t broken_parity_status_show(device *d, const device_file *, char *buf) { return scnprintf(buf, PAGE_SIZE, "%u\n", unsigned(of(d)->broken_parity_status)); }

ssize_t
resource_show(device *d, const device_file *, char *buf)
{
	pci_dev *pdev = of(d);
	unsigned lines = pdev->subordinate ? PCI_NUM_RESOURCES : PCI_BRIDGE_RESOURCES;
	size_t n = 0;
	for (unsigned i = 0; i < lines; i++) {
		const resource &r = pdev->res[i];
		u64 start = 0, end = 0;
		if (r.flags) {
			pci_bus_region region;
			pcibios_resource_to_bus(pdev->bus, &region, &r);
			start = region.start;
			end = region.end;
		}
		n += scnprintf(buf + n, PAGE_SIZE - n, "0x%016llx 0x%016llx 0x%016llx\n", start, end,
			       u64(r.flags));
	}
	return ssize_t(n);
}

ssize_t
modalias_show(device *d, const device_file *, char *buf)
{
	pci_dev *p = of(d);
	return scnprintf(buf, PAGE_SIZE, "pci:v%08Xd%08Xsv%08Xsd%08Xbc%02Xsc%02Xi%02X\n", p->vendor,
			 p->device, p->subsystem_vendor, p->subsystem_device, u8(p->class_ >> 16),
			 u8(p->class_ >> 8), u8(p->class_));
}

ssize_t
enable_store(device *d, const device_file *, const char *buf, size_t count)
{
	unsigned long val;
	if (int err = _kstrtoul(buf, 0, &val))
		return err;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	pci_dev *pdev = of(d);
	if (!val) {
		if (atomic_read(&pdev->enable_cnt) < 1)
			return -EIO;
		pci_disable_device(pdev);
		return ssize_t(count);
	}
	int err = pci_enable_device(pdev);
	return err < 0 ? err : ssize_t(count);
}

ssize_t
broken_parity_status_store(device *d, const device_file *, const char *buf, size_t count)
{
	unsigned long val;
	if (_kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	of(d)->broken_parity_status = val != 0;
	return ssize_t(count);
}

ssize_t
msi_bus_show(device *d, const device_file *, char *buf)
{
	pci_dev *pdev = of(d);
	bool allowed = pdev->subordinate ? !(pdev->subordinate->bus_flags & 1) : !pdev->no_msi;
	return scnprintf(buf, PAGE_SIZE, "%u\n", unsigned(allowed));
}

ssize_t
msi_bus_store(device *d, const device_file *, const char *buf, size_t count)
{
	unsigned long val;
	if (_kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	pci_dev *pdev = of(d);
	const char *word = val ? "allowed" : "disallowed";
	if (!pdev->subordinate) {
		pdev->no_msi = !val;
		dev_info(&pdev->dev, "MSI/MSI-X %s for future drivers\n", word);
		return ssize_t(count);
	}
	if (val)
		pdev->subordinate->bus_flags &= u16(~1u);
	else
		pdev->subordinate->bus_flags |= 1;
	dev_info(&pdev->subordinate->dev, "MSI/MSI-X %s for future drivers of devices on this bus\n",
		 word);
	return ssize_t(count);
}

// The override is read and replaced under the device lock, which binding holds too, so
// no reader is left with a freed string.
ssize_t
driver_override_show(device *d, const device_file *, char *buf)
{
	device_guard guard(d);
	const char *o = of(d)->driver_override;
	return scnprintf(buf, PAGE_SIZE, "%s\n", o ? o : "(null)");
}

ssize_t
driver_override_store(device *d, const device_file *, const char *buf, size_t count)
{
	if (count >= PAGE_SIZE - 1)
		return -EINVAL;
	char *text = kstrndup(buf, count, GFP_KERNEL);
	if (!text)
		return -ENOMEM;
	if (char *nl = strchr(text, '\n'))
		*nl = '\0';
	if (!*text) {
		kfree(text);
		text = nullptr;
	}
	pci_dev *pdev = of(d);
	char *old;
	{
		device_guard guard(d);
		old = pdev->driver_override;
		pdev->driver_override = text;
	}
	kfree(old);
	return ssize_t(count);
}

const device_file files[] = {
	{{"resource", 0444}, resource_show, nullptr},
	{{"vendor", 0444}, vendor_show, nullptr},
	{{"device", 0444}, device_show, nullptr},
	{{"subsystem_vendor", 0444}, subsystem_vendor_show, nullptr},
	{{"subsystem_device", 0444}, subsystem_device_show, nullptr},
	{{"class", 0444}, class_show, nullptr},
	{{"irq", 0444}, irq_show, nullptr},
	{{"local_cpus", 0444}, local_cpus_show, nullptr},
	{{"local_cpulist", 0444}, local_cpulist_show, nullptr},
	{{"modalias", 0444}, modalias_show, nullptr},
	{{"dma_mask_bits", 0444}, dma_mask_bits_show, nullptr},
	{{"consistent_dma_mask_bits", 0444}, consistent_dma_mask_bits_show, nullptr},
	{{"enable", 0644}, enable_show, enable_store},
	{{"broken_parity_status", 0644}, broken_parity_status_show, broken_parity_status_store},
	{{"msi_bus", 0644}, msi_bus_show, msi_bus_store},
	{{"driver_override", 0644}, driver_override_show, driver_override_store},
};
constexpr unsigned file_count = sizeof files / sizeof files[0];

// The attribute pointers of a table, null-terminated.
template <unsigned N>
struct attr_list {
	sysfs_attribute *list[N + 1];
	constexpr explicit attr_list(const device_file (&table)[N]) : list{}
	{
		for (unsigned i = 0; i < N; i++)
			list[i] = const_cast<sysfs_attribute *>(&table[i].attr);
		list[N] = nullptr;
	}
};

attr_list<file_count> dev_attrs(files);
const sysfs_attribute_set dev_set = {nullptr, nullptr, dev_attrs.list, nullptr};

// The files of the device kind: "boot_vga" for display devices, "remove" and "rescan".

ssize_t
boot_vga_show(device *d, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%u\n",
			 unsigned((of(d)->res[PCI_ROM_RESOURCE].flags & IORESOURCE_ROM_SHADOW) != 0));
}

ssize_t remove_store(device *d, const device_file *file, const char *buf, size_t count);

ssize_t
dev_rescan_store(device *d, const device_file *, const char *buf, size_t count)
{
	unsigned long val;
	if (_kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	if (val) {
		pci_lock_rescan_remove();
		pci_rescan_bus(of(d)->bus);
		pci_unlock_rescan_remove();
	}
	return ssize_t(count);
}

const device_file boot_vga_file = {{"boot_vga", 0444}, boot_vga_show, nullptr};
const device_file hotplug_files[] = {
	{{"remove", 0200}, nullptr, remove_store},
	{{"rescan", 0200}, nullptr, dev_rescan_store},
};

ssize_t
remove_store(device *d, const device_file *, const char *buf, size_t count)
{
	unsigned long val;
	if (_kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	// The first of concurrent writers takes the file away and does the removal.
	if (val && device_remove_file_self(d, &hotplug_files[0]))
		pci_stop_and_remove_bus_device_locked(of(d));
	return ssize_t(count);
}

u16
boot_vga_visible(kobject *kobj, sysfs_attribute *attr, int)
{
	pci_dev *pdev = to_pci_dev(kobj_to_dev(kobj));
	return (pdev->class_ >> 8) == 0x0300 ? attr->mode : 0;
}

sysfs_attribute *boot_vga_attrs[] = {const_cast<sysfs_attribute *>(&boot_vga_file.attr), nullptr};
sysfs_attribute *hotplug_attrs[] = {const_cast<sysfs_attribute *>(&hotplug_files[0].attr),
				    const_cast<sysfs_attribute *>(&hotplug_files[1].attr), nullptr};
const sysfs_attribute_set boot_vga_set = {nullptr, boot_vga_visible, boot_vga_attrs, nullptr};
const sysfs_attribute_set hotplug_set = {nullptr, nullptr, hotplug_attrs, nullptr};
const sysfs_attribute_set *kind_groups[] = {&boot_vga_set, &hotplug_set, nullptr};

// /sys/bus/pci: "rescan" and "resource_alignment".

ssize_t
bus_rescan_store(bus_type *, const char *buf, size_t count)
{
	unsigned long val;
	if (_kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	if (val) {
		pci_lock_rescan_remove();
		for (pci_bus *b = pci_find_next_bus(nullptr); b; b = pci_find_next_bus(b))
			pci_rescan_bus(b);
		pci_unlock_rescan_remove();
	}
	return ssize_t(count);
}

ssize_t
resource_alignment_show(bus_type *, char *buf)
{
	return pci_resource_alignment_show(buf);
}

ssize_t
resource_alignment_store(bus_type *, const char *buf, size_t count)
{
	return pci_resource_alignment_store(buf, count);
}

const bus_file bus_files[] = {
	{{"rescan", 0220}, nullptr, bus_rescan_store},
	{{"resource_alignment", 0644}, resource_alignment_show, resource_alignment_store},
};

// The files of every "pci_bus" device.

ssize_t
pci_bus_rescan_store(device *d, const device_file *, const char *buf, size_t count)
{
	unsigned long val;
	if (_kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	if (val) {
		pci_bus *bus = to_pci_bus(d);
		pci_lock_rescan_remove();
		if (bus->parent && list_empty(&bus->devices) && bus->self)
			pci_rescan_behind_bridge(bus->self);
		else
			pci_rescan_bus(bus);
		pci_unlock_rescan_remove();
	}
	return ssize_t(count);
}

ssize_t cpuaffinity_show(device *, const device_file *, char *buf) { return cpu_mask_show(buf, false); }
ssize_t cpulistaffinity_show(device *, const device_file *, char *buf) { return cpu_mask_show(buf, true); }

const device_file bus_dev_files[] = {
	{{"rescan", 0220}, nullptr, pci_bus_rescan_store},
	{{"cpuaffinity", 0444}, cpuaffinity_show, nullptr},
	{{"cpulistaffinity", 0444}, cpulistaffinity_show, nullptr},
};
attr_list<3> bus_dev_attrs(bus_dev_files);
const sysfs_attribute_set bus_dev_set = {nullptr, nullptr, bus_dev_attrs.list, nullptr};

// Writing 1 resets the function; the device lock makes concurrent writers wait their turn.
ssize_t
reset_store(device *d, const device_file *, const char *buf, size_t count)
{
	unsigned long val;
	if (_kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	if (val != 1)
		return -EINVAL;
	int rc = pci_reset_function(of(d));
	return rc < 0 ? rc : ssize_t(count);
}

const device_file reset_file = {{"reset", 0200}, nullptr, reset_store};

} // namespace

int
pci_sysfs_add_reset_file(pci_dev *dev)
{
	if (pci_probe_function_reset(dev))
		return 0;
	int err = device_create_file(&dev->dev, &reset_file);
	if (!err)
		dev->reset_fn = true;
	return err;
}

void
pci_sysfs_remove_reset_file(pci_dev *dev)
{
	if (!dev->reset_fn)
		return;
	device_remove_file(&dev->dev, &reset_file);
	dev->reset_fn = false;
}

const sysfs_attribute_set *pci_dev_groups[] = {&dev_set, nullptr};
const sysfs_attribute_set *pci_bus_groups[] = {nullptr};
const sysfs_attribute_set *pcibus_groups[] = {&bus_dev_set, nullptr};
const device_kind pci_dev_kind = {.name = nullptr, .groups = kind_groups};
const char *const pci_power_names[] = {"error", "D0", "D1", "D2", "D3hot", "D3cold", "unknown"};

__init int
pci_bus_files_init()
{
	for (const bus_file &f : bus_files)
		if (int err = bus_create_file(&pci_bus_type, &f))
			return err;
	return 0;
}

} // namespace kernel
