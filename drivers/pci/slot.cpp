// Physical slots: the functions of one device number on a bus under a name that hot-plug
// or platform code gives, shown in /sys/bus/pci/slots with their address and bus speeds.
#include <kernel/device/kobject.h>
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/fstypes/sysfs.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "pci.h"

namespace kernel {

kset *pci_slots_kset;

namespace {

struct pci_slot_file {
	sysfs_attribute attr;
	ssize_t (*show)(pci_slot_record *slot, char *buf);
	ssize_t (*store)(pci_slot_record *slot, const char *buf, size_t count);
};

pci_slot_record *
slot_of(kobject *kobj)
{
	return container_of(kobj, pci_slot_record, kobj);
}

ssize_t
slot_show(kobject *kobj, sysfs_attribute *attr, char *buf)
{
	auto *f = reinterpret_cast<pci_slot_file *>(attr);
	return f->show ? f->show(slot_of(kobj), buf) : -EIO;
}

ssize_t
slot_store(kobject *kobj, sysfs_attribute *attr, const char *buf, size_t count)
{
	auto *f = reinterpret_cast<pci_slot_file *>(attr);
	return f->store ? f->store(slot_of(kobj), buf, count) : -EIO;
}

const sysfs_ops slot_sysfs_ops = {slot_show, slot_store};

const char *const speed_names[] = {
	"33 MHz PCI", "66 MHz PCI", "66 MHz PCI-X", "100 MHz PCI-X", "133 MHz PCI-X",
	nullptr, nullptr, nullptr, nullptr,
	"66 MHz PCI-X 266", "100 MHz PCI-X 266", "133 MHz PCI-X 266",
	"Unknown AGP", "1x AGP", "2x AGP", "4x AGP", "8x AGP",
	"66 MHz PCI-X 533", "100 MHz PCI-X 533", "133 MHz PCI-X 533",
	"2.5 GT/s PCIe", "5.0 GT/s PCIe", "8.0 GT/s PCIe",
};
constexpr unsigned speed_count = sizeof speed_names / sizeof speed_names[0];

ssize_t
speed_show(u8 code, char *buf)
{
	const char *name = code < speed_count ? speed_names[code] : "Unknown";
	return scnprintf(buf, PAGE_SIZE, "%s\n", name ? name : "(null)");
}

ssize_t
address_show(pci_slot_record *slot, char *buf)
{
	if (slot->number == 0xff)
		return scnprintf(buf, PAGE_SIZE, "%04x:%02x\n", pci_domain_nr(slot->bus),
				 slot->bus->number);
	return scnprintf(buf, PAGE_SIZE, "%04x:%02x:%02x\n", pci_domain_nr(slot->bus),
			 slot->bus->number, slot->number);
}

ssize_t max_speed_show(pci_slot_record *slot, char *buf) { return speed_show(slot->bus->max_bus_speed, buf); }
ssize_t cur_speed_show(pci_slot_record *slot, char *buf) { return speed_show(slot->bus->cur_bus_speed, buf); }

const pci_slot_file slot_files[] = {
	{{"address", 0444}, address_show, nullptr},
	{{"max_bus_speed", 0444}, max_speed_show, nullptr},
	{{"cur_bus_speed", 0444}, cur_speed_show, nullptr},
};
sysfs_attribute *slot_default_attrs[] = {
	const_cast<sysfs_attribute *>(&slot_files[0].attr),
	const_cast<sysfs_attribute *>(&slot_files[1].attr),
	const_cast<sysfs_attribute *>(&slot_files[2].attr), nullptr};

// Points the functions of the slot's device number at slot (or at nothing).
void
link_functions(pci_slot_record *slot, pci_slot_record *to)
{
	pci_dev *dev;
	list_for_each_entry(dev, &slot->bus->devices, bus_list)
		if (PCI_SLOT(dev->devfn) == slot->number)
			dev->slot = to;
}

void
slot_release(kobject *kobj)
{
	pci_slot_record *slot = slot_of(kobj);
	link_functions(slot, nullptr);
	list_del(&slot->list);
	kfree(slot);
}

const ktype slot_ktype = {slot_release, &slot_sysfs_ops, slot_default_attrs, nullptr, nullptr};

bool
name_taken(const char *name)
{
	kobject *k = kset_lookup_by_name(pci_slots_kset, name);
	if (!k)
		return false;
	kobject_put(k);
	return true;
}

// name, or name-1, name-2 ... when it is taken: a new string or null.
char *
unique_name(const char *name)
{
	char *buf = kstrdup(name, GFP_KERNEL);
	if (!buf)
		return nullptr;
	size_t len = strlen(name) + 2;
	int max = 1;
	for (int dup = 1; name_taken(buf); dup++) {
		if (dup == max) {
			len++;
			max *= 10;
			kfree(buf);
			buf = static_cast<char *>(kmalloc(len, GFP_KERNEL));
			if (!buf)
				return nullptr;
		}
		snprintf(buf, len, "%s-%d", name, dup);
	}
	return buf;
}

pci_slot_record *
find_slot(pci_bus *parent, int number)
{
	pci_slot_record *slot;
	list_for_each_entry(slot, &parent->slots, list)
		if (slot->number == number) {
			kobject_get(&slot->kobj);
			return slot;
		}
	return nullptr;
}

pci_slot_record *
rename_for_hotplug(pci_slot_record *slot, const char *name)
{
	if (slot->hotplug) {
		kobject_put(&slot->kobj);
		return static_cast<pci_slot_record *>(ERR_PTR(-EBUSY));
	}
	if (strcmp(kobject_name(&slot->kobj), name)) {
		char *fresh = unique_name(name);
		int err = fresh ? kobject_rename(&slot->kobj, fresh) : -ENOMEM;
		kfree(fresh);
		if (err) {
			kobject_put(&slot->kobj);
			return static_cast<pci_slot_record *>(ERR_PTR(err));
		}
	}
	return slot;
}

pci_slot_record *
new_slot(pci_bus *parent, int number, const char *name)
{
	auto *slot = static_cast<pci_slot_record *>(kzalloc(sizeof(pci_slot_record), GFP_KERNEL));
	if (!slot)
		return static_cast<pci_slot_record *>(ERR_PTR(-ENOMEM));
	slot->bus = parent;
	slot->number = u8(number);
	slot->kobj.kset = pci_slots_kset;
	char *slot_name = unique_name(name);
	if (!slot_name) {
		kfree(slot);
		return static_cast<pci_slot_record *>(ERR_PTR(-ENOMEM));
	}
	list_init(&slot->list);
	if (int err = kobject_init_and_add(&slot->kobj, &slot_ktype, nullptr, "%s", slot_name)) {
		kfree(slot_name);
		kobject_put(&slot->kobj);
		return static_cast<pci_slot_record *>(ERR_PTR(err));
	}
	kfree(slot_name);
	list_add(&slot->list, &parent->slots);
	link_functions(slot, slot);
	return slot;
}

__init int
pci_slots_kset_init()
{
	pci_slots_kset = kset_create_and_add("slots", nullptr, &bus_get_kset(&pci_bus_type)->kobj);
	if (!pci_slots_kset) {
		printk(KERN_ERR "PCI: Slot initialization failure\n");
		return -ENOMEM;
	}
	return 0;
}
subsys_initcall(pci_slots_kset_init);

} // namespace

pci_slot_record *
pci_create_slot(pci_bus *parent, int number, const char *name,
		pci_hotplug_controller *hotplug)
{
	rwsem_write_guard guard(&pci_bus_sem);
	if (number != -1) {
		if (pci_slot_record *slot = find_slot(parent, number))
			return hotplug ? rename_for_hotplug(slot, name) : slot;
	}
	return new_slot(parent, number, name);
}

void
pci_destroy_slot(pci_slot_record *slot)
{
	rwsem_write_guard guard(&pci_bus_sem);
	kobject_put(&slot->kobj);
}

} // namespace kernel
