// The files of a PCI function that identify it and its resources, and the configuration
// space as a binary file: what user-space tools read to list the bus.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab.h>
#include <lib/string.h>
#include <lib/vsprintf.h>

#include "pci.h"

namespace kernel {

namespace {

pci_dev *
of(device *dev)
{
	return to_pci_dev(dev);
}

ssize_t vendor_show(device *d, const device_file *, char *buf) { return scnprintf(buf, PAGE_SIZE, "0x%04x\n", of(d)->vendor); }
ssize_t device_show(device *d, const device_file *, char *buf) { return scnprintf(buf, PAGE_SIZE, "0x%04x\n", of(d)->device); }
ssize_t subsystem_vendor_show(device *d, const device_file *, char *buf) { return scnprintf(buf, PAGE_SIZE, "0x%04x\n", of(d)->subsystem_vendor); }
ssize_t subsystem_device_show(device *d, const device_file *, char *buf) { return scnprintf(buf, PAGE_SIZE, "0x%04x\n", of(d)->subsystem_device); }
ssize_t class_show(device *d, const device_file *, char *buf) { return scnprintf(buf, PAGE_SIZE, "0x%06x\n", of(d)->class_); }
ssize_t irq_show(device *d, const device_file *, char *buf) { return scnprintf(buf, PAGE_SIZE, "%u\n", of(d)->irq); }

ssize_t
resource_show(device *d, const device_file *, char *buf)
{
	pci_dev *pdev = of(d);
	size_t n = 0;
	for (unsigned i = 0; i < PCI_NUM_RESOURCES; i++) {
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
driver_override_show(device *d, const device_file *, char *buf)
{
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
	pci_dev *pdev = of(d);
	char *old = pdev->driver_override;
	if (*text) {
		pdev->driver_override = text;
	} else {
		kfree(text);
		pdev->driver_override = nullptr;
	}
	kfree(old);
	return ssize_t(count);
}

const device_file files[] = {
	{{"vendor", 0444}, vendor_show, nullptr},
	{{"device", 0444}, device_show, nullptr},
	{{"subsystem_vendor", 0444}, subsystem_vendor_show, nullptr},
	{{"subsystem_device", 0444}, subsystem_device_show, nullptr},
	{{"class", 0444}, class_show, nullptr},
	{{"irq", 0444}, irq_show, nullptr},
	{{"resource", 0444}, resource_show, nullptr},
	{{"driver_override", 0644}, driver_override_show, driver_override_store},
};

// Configuration space, read in aligned pieces; unprivileged readers see the header only.
ssize_t
config_read(file *, kobject *kobj, sysfs_binary_attribute *, char *buf, s64 pos, size_t count)
{
	pci_dev *dev = to_pci_dev(kobj_to_dev(kobj));
	u32 size = dev->cfg_size;
	if (pos >= size)
		return 0;
	if (pos + s64(count) > size)
		count = size_t(size - pos);
	int off = int(pos);
	size_t left = count;
	char *p = buf;
	while (left) {
		if ((off & 3) == 0 && left >= 4) {
			u32 v;
			pci_user_read_config_dword(dev, off, &v);
			memcpy(p, &v, 4);
			off += 4, p += 4, left -= 4;
		} else if ((off & 1) == 0 && left >= 2) {
			u16 v;
			pci_user_read_config_word(dev, off, &v);
			memcpy(p, &v, 2);
			off += 2, p += 2, left -= 2;
		} else {
			u8 v;
			pci_user_read_config_byte(dev, off, &v);
			*p = char(v);
			off += 1, p += 1, left -= 1;
		}
	}
	return ssize_t(count);
}

sysfs_binary_attribute config_attr = {{"config", 0444}, 256, nullptr, config_read, nullptr,
				      nullptr};

sysfs_attribute *dev_attrs[] = {
	const_cast<sysfs_attribute *>(&files[0].attr), const_cast<sysfs_attribute *>(&files[1].attr),
	const_cast<sysfs_attribute *>(&files[2].attr), const_cast<sysfs_attribute *>(&files[3].attr),
	const_cast<sysfs_attribute *>(&files[4].attr), const_cast<sysfs_attribute *>(&files[5].attr),
	const_cast<sysfs_attribute *>(&files[6].attr), const_cast<sysfs_attribute *>(&files[7].attr),
	nullptr};
sysfs_binary_attribute *dev_bin_attrs[] = {&config_attr, nullptr};
const sysfs_attribute_set dev_set = {nullptr, nullptr, dev_attrs, dev_bin_attrs};

} // namespace

const sysfs_attribute_set *pci_dev_groups[] = {&dev_set, nullptr};
const sysfs_attribute_set *pci_bus_groups[] = {nullptr};
const device_kind pci_dev_kind = {.name = nullptr};
const char *const pci_power_names[] = {"error", "D0", "D1", "D2", "D3hot", "D3cold", "unknown"};

} // namespace kernel
