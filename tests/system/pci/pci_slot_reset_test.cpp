// A stand-in hot-plug controller for the slot behind the "lone" fixture's bridge (bus 1,
// device 0): its reset pulses the bridge's secondary reset, as a controller of a slot
// below a bridge does. At load it creates the slot "lone" and resets it through the PCI
// layer's slot calls, logging each result; at unload it destroys the slot.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/module/module_build.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>

using namespace kernel;

namespace {

pci_slot_record *slot;

int
stand_in_reset(pci_hotplug_controller *ctrl, bool probe)
{
	auto *s = static_cast<pci_slot_record *>(ctrl->private_data);
	printk(KERN_INFO "slot %s: controller reset (probe %d)\n", kobject_name(&s->kobj),
	       probe);
	if (!probe)
		pci_reset_bridge_secondary_bus(s->bus->self);
	return 0;
}

const pci_hotplug_controller_ops stand_in_ops = {THIS_MODULE, stand_in_reset};
pci_hotplug_controller controller = {&stand_in_ops, nullptr};

int
slot_reset_test_init()
{
	pci_bus *bus = pci_find_bus(0, 1);
	if (!bus || !bus->self)
		return -ENODEV;
	slot = pci_create_slot(bus, 0, "lone", &controller);
	if (IS_ERR(slot)) {
		printk(KERN_INFO "slot lone: error %ld\n", PTR_ERR(slot));
		return int(PTR_ERR(slot));
	}
	slot->hotplug = &controller;
	controller.private_data = slot;
	printk(KERN_INFO "slot lone: probe %d\n", pci_probe_reset_slot(slot));
	printk(KERN_INFO "slot lone: reset %d\n", pci_reset_slot(slot));
	return 0;
}

void
slot_reset_test_exit()
{
	pci_destroy_slot(slot);
}

} // namespace

module_record(pci_slot_reset_test, slot_reset_test_init, slot_reset_test_exit);
module_info(license, "GPL");
