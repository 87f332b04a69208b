// A stand-in for a hot-plug controller: at load it creates slots on bus 0 through the PCI
// layer's calls and logs each result; at unload it destroys them. Eleven slots asked to be
// named "A" (numbers 2-12) get the unique names A, A-1 ... A-10; number 1 (the test card's
// slot) is asked for twice without a controller record and then once with one; number -1
// makes a placeholder for the whole bus.
#include <kernel/device/pci.h>
#include <kernel/module/module_build.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>

using namespace kernel;

namespace {

constexpr int named = 11;
pci_slot_record *slots[named + 2];
pci_hotplug_controller controller;	// the record a controller would own

void
report(const char *what, pci_slot_record *slot)
{
	if (IS_ERR(slot))
		printk(KERN_INFO "slot %s: error %ld\n", what, PTR_ERR(slot));
	else
		printk(KERN_INFO "slot %s: %s\n", what, kobject_name(&slot->kobj));
}

int
slot_test_init()
{
	pci_bus *bus = pci_find_bus(0, 0);
	if (!bus)
		return -ENODEV;
	for (int i = 0; i < named; i++) {
		slots[i] = pci_create_slot(bus, 2 + i, "A", nullptr);
		report("A", slots[i]);
	}
	slots[named] = pci_create_slot(bus, 1, "card", nullptr);
	report("card", slots[named]);
	pci_slot_record *again = pci_create_slot(bus, 1, "other", nullptr);
	report("card again", again);
	if (!IS_ERR(again))
		pci_destroy_slot(again);
	pci_slot_record *plugged = pci_create_slot(bus, 1, "plug", &controller);
	report("card with controller", plugged);
	if (!IS_ERR(plugged)) {
		plugged->hotplug = &controller;
		pci_slot_record *busy = pci_create_slot(bus, 1, "plug2", &controller);
		report("card with second controller", busy);
		if (!IS_ERR(busy))
			pci_destroy_slot(busy);
		pci_destroy_slot(plugged);
	}
	slots[named + 1] = pci_create_slot(bus, -1, "whole", nullptr);
	report("placeholder", slots[named + 1]);
	return 0;
}

void
slot_test_exit()
{
	for (pci_slot_record *slot : slots)
		if (slot && !IS_ERR(slot))
			pci_destroy_slot(slot);
}

} // namespace

module_record(pci_slot_test, slot_test_init, slot_test_exit);
module_info(license, "GPL");
