// Buses and drivers: registration rules, walks and sorting, the links between a driver and
// its module, and the system subsystems (processor devices, watchers, id lookup) built on
// them.
#include <kernel/device/cpu_device.h>
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/kobject.h>
#include <kernel/device/system_subsystem.h>
#include <kernel/errno.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/ktest.h>
#include <kernel/module/module_sysfs.h>
#include <lib/string.h>

#include "../base.h"
#include "bus_fixture.h"

namespace kernel {

namespace {

// Most tests build a bus on the stack, register it, hang fixture devices and drivers on it and
// compare return codes, list order, log text, event counts or directory entries. Buses and drivers
// are locals, so they must be unregistered before the test returns. Devices come from the heap and
// are freed with their last reference, so a test does not touch one after unregistering it. Walk
// callbacks return 0 because any other value would end the walk.
int
count_device(device *, void *data)
{
	++*static_cast<int *>(data);
	return 0;
}

KTEST(driver_bus, duplicate_driver_name_is_refused_and_binds_nothing)
{
	bus_type bus = fixture_bus("ktest_dup");
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	fixture_driver first, again;
	fixture_driver_init(&first, &bus, "dup");
	fixture_driver_init(&again, &bus, "dup");
	// With autoprobe off, "dup0" stays unbound when added although its name starts with "dup".
	// Turning it on again before the second registration lets a wrong binding show up in the
	// checks below.
	bus.p->drivers_autoprobe = false;
	KTEST_EXPECT_EQ(driver_register(&first.drv), 0);
	fixture_device *fdev = fixture_device_add(&bus, "dup0");
	bus.p->drivers_autoprobe = true;

	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(driver_register(&again.drv), -EBUSY);
	KTEST_EXPECT(ktest_logged_since(mark, "Error: Driver 'dup' is already registered, aborting..."));
	KTEST_EXPECT(!again.drv.p);
	KTEST_EXPECT_EQ(again.probes, 0);
	KTEST_EXPECT(!fdev->dev.driver);
	KTEST_EXPECT(driver_find("dup", &bus) == &first.drv);

	device_unregister(&fdev->dev);
	driver_unregister(&first.drv);
	KTEST_EXPECT(driver_find("dup", &bus) == nullptr);
	bus_unregister(&bus);
	// On this path the bus's release clears p when the last reference goes, so a device that kept
	// its bus reference would make this fail.
	KTEST_EXPECT(!bus.p);
}

KTEST(driver_bus, driver_duplicating_bus_methods_is_warned_and_registered)
{
	bus_type bus = fixture_bus("ktest_methods");
	// Bus and driver share one probe function, so the single probe counted below also shows that
	// the driver's was not called after the bus's.
	bus.probe = fixture_probe;
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	fixture_driver fdrv;
	fixture_driver_init(&fdrv, &bus, "m");
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(driver_register(&fdrv.drv), 0);
	KTEST_EXPECT(ktest_logged_since(mark, "Driver 'm' needs updating - please use bus_type methods"));
	// The bus's probe is the one called.
	fixture_device *fdev = fixture_device_add(&bus, "m0");
	KTEST_EXPECT(fixture_bound_to(fdev, &fdrv));
	KTEST_EXPECT_EQ(fdev->probes, 1);
	device_unregister(&fdev->dev);
	driver_unregister(&fdrv.drv);
	bus_unregister(&bus);
}

KTEST(driver_bus, walks_on_an_unregistered_bus_fail)
{
	// The fixture zeroes the bus, so its p is null until registration, and that is what the walks
	// test.
	bus_type bus = fixture_bus("ktest_never");
	int count = 0;
	KTEST_EXPECT_EQ(bus_for_each_dev(&bus, nullptr, &count, count_device), -EINVAL);
	KTEST_EXPECT_EQ(bus_for_each_dev(nullptr, nullptr, &count, count_device), -EINVAL);
	KTEST_EXPECT(bus_find_device_by_name(&bus, nullptr, "x") == nullptr);
	// The null file is harmless here because the bus is checked before the file is used.
	KTEST_EXPECT_EQ(bus_create_file(nullptr, nullptr), -EINVAL);
	KTEST_EXPECT_EQ(driver_for_each_device(nullptr, nullptr, &count, count_device), -EINVAL);
	KTEST_EXPECT_EQ(count, 0);
}

KTEST(driver_bus, walks_find_by_name_and_start_after_a_device)
{
	bus_type bus = fixture_bus("ktest_walk");
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	fixture_device *devs[3] = {
		fixture_device_add(&bus, "w0"),
		fixture_device_add(&bus, "w1"),
		fixture_device_add(&bus, "w2"),
	};
	int count = 0;
	KTEST_EXPECT_EQ(bus_for_each_dev(&bus, nullptr, &count, count_device), 0);
	KTEST_EXPECT_EQ(count, 3);
	// The starting device itself is skipped: a walk from "w0" meets "w1" and "w2", hence 2.
	count = 0;
	KTEST_EXPECT_EQ(bus_for_each_dev(&bus, &devs[0]->dev, &count, count_device), 0);
	KTEST_EXPECT_EQ(count, 2);

	device *found = bus_find_device_by_name(&bus, nullptr, "w1\n");
	KTEST_EXPECT(found == &devs[1]->dev);
	// A successful find returns the device with a reference that the caller must drop.
	put_device(found);
	// One trailing newline is accepted, two are not. A bare "w" fails because the whole device
	// name must match, and the search for "w0" from "w1" fails because a walk does not wrap round
	// to the start.
	KTEST_EXPECT(bus_find_device_by_name(&bus, nullptr, "w1\n\n") == nullptr);
	KTEST_EXPECT(bus_find_device_by_name(&bus, nullptr, "w") == nullptr);
	KTEST_EXPECT(bus_find_device_by_name(&bus, &devs[1]->dev, "w0") == nullptr);

	for (auto *fdev : devs)
		device_unregister(&fdev->dev);
	bus_unregister(&bus);
}

// Appends to the string in data, which must be terminated and have room: four one-letter names
// need 5 bytes.
int
collect_name(device *dev, void *data)
{
	strcat(static_cast<char *>(data), dev_name(dev));
	return 0;
}

int
all_equal(const device *, const device *)
{
	return 0;
}

int
by_name(const device *a, const device *b)
{
	return strcmp(dev_name(a), dev_name(b));
}

KTEST(driver_bus, breadth_first_sort_orders_by_insertion)
{
	bus_type bus = fixture_bus("ktest_sort");
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	fixture_device *devs[4] = {
		fixture_device_add(&bus, "c"),
		fixture_device_add(&bus, "a"),
		fixture_device_add(&bus, "d"),
		fixture_device_add(&bus, "b"),
	};
	char order[8] = "";
	// Equal devices each go to the front of the new list. From c, a, d, b it grows as c, then ac,
	// dac and bdac.
	bus_sort_breadthfirst(&bus, all_equal);
	KTEST_EXPECT_EQ(bus_for_each_dev(&bus, nullptr, order, collect_name), 0);
	KTEST_EXPECT_STREQ(order, "bdac");

	// Names are appended, so the buffer must be emptied before the second walk.
	order[0] = '\0';
	// Starting from b, d, a, c the list grows as b, bd, abd and abcd; c stops at d, the first name
	// it does not sort above.
	bus_sort_breadthfirst(&bus, by_name);
	KTEST_EXPECT_EQ(bus_for_each_dev(&bus, nullptr, order, collect_name), 0);
	KTEST_EXPECT_STREQ(order, "abcd");

	for (auto *fdev : devs)
		device_unregister(&fdev->dev);
	bus_unregister(&bus);
}

// One event each for the bus directory and the driver directory: the bus's "devices" and
// "drivers" sets are filtered out, and a driver that binds nothing sends nothing more.
KTEST(driver_bus, registration_sends_one_event_per_directory)
{
	bus_type bus = fixture_bus("ktest_events");
	// Differences are taken right around each registration, so events sent earlier do not count.
	u64 seq = uevent_seqnum;
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	KTEST_EXPECT_EQ(uevent_seqnum - seq, 1u);
	fixture_driver fdrv;
	fixture_driver_init(&fdrv, &bus, "ev");
	seq = uevent_seqnum;
	KTEST_EXPECT_EQ(driver_register(&fdrv.drv), 0);
	KTEST_EXPECT_EQ(uevent_seqnum - seq, 1u);
	driver_unregister(&fdrv.drv);
	bus_unregister(&bus);
}

// The node's reference is dropped at once and the pointer is afterwards only compared with null. A
// missing directory counts as having no entry.
bool
has_entry(kobject *dir, const char *name)
{
	kernfs_node *kn = dir && dir->node ? kernfs_find_and_get(dir->node, name) : nullptr;
	kernfs_put(kn);
	return kn != nullptr;
}

KTEST(driver_bus, a_builtin_driver_is_linked_with_its_module)
{
	bus_type bus = fixture_bus("ktest_modlinks");
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	// The lookup's reference is held to the end of the test, where kobject_put drops it; mk stays
	// usable until then.
	kobject *mkobj = module_kset ? kset_lookup_by_name(module_kset, "printk") : nullptr;
	KTEST_EXPECT(mkobj != nullptr);
	// A failed expectation does not leave the test, so this branch does, after unregistering the
	// stack bus.
	if (!mkobj) {
		bus_unregister(&bus);
		return;
	}
	module_sysfs_object *mk = to_module_sysfs_object(mkobj);

	fixture_driver linked, unlinked;
	fixture_driver_init(&linked, &bus, "linked");
	// Only this driver names a module. The link on the module's side is called after bus and
	// driver, "ktest_modlinks:linked".
	linked.drv.mod_name = "printk";
	fixture_driver_init(&unlinked, &bus, "unlinked");
	KTEST_EXPECT_EQ(driver_register(&linked.drv), 0);
	KTEST_EXPECT_EQ(driver_register(&unlinked.drv), 0);
	KTEST_EXPECT(has_entry(&linked.drv.p->kobj, "module"));
	KTEST_EXPECT(has_entry(mk->drivers_dir, "ktest_modlinks:linked"));
	// Neither an owner nor a built-in module: no links either way.
	KTEST_EXPECT(!has_entry(&unlinked.drv.p->kobj, "module"));
	KTEST_EXPECT(!has_entry(mk->drivers_dir, "ktest_modlinks:unlinked"));

	driver_unregister(&linked.drv);
	KTEST_EXPECT(!has_entry(mk->drivers_dir, "ktest_modlinks:linked"));
	// Removing the driver takes its link away but leaves the module's "drivers" directory.
	KTEST_EXPECT(has_entry(mkobj, "drivers"));
	driver_unregister(&unlinked.drv);
	kobject_put(mkobj);
	bus_unregister(&bus);
}

KTEST(system_subsystem, processor_zero_is_the_only_cpu_device)
{
	device *cpu0 = get_cpu_device(0);
	KTEST_EXPECT(cpu0 != nullptr);
	KTEST_EXPECT_STREQ(cpu0 ? dev_name(cpu0) : nullptr, "cpu0");
	KTEST_EXPECT(cpu0 && cpu0->bus == &cpu_subsys);
	// The device's object sits directly beneath the subsystem's root device, which in turn sits
	// beneath the "system" set.
	KTEST_EXPECT(cpu0 && cpu0->kobj.parent == &cpu_subsys.dev_root->kobj);
	KTEST_EXPECT(get_cpu_device(1) == nullptr);
	KTEST_EXPECT(cpu_is_hotpluggable(0));
	KTEST_EXPECT(!cpu_is_hotpluggable(1));
	KTEST_EXPECT(cpu_subsys.dev_root && cpu_subsys.dev_root->kobj.parent == &system_kset->kobj);
}

// The watcher is embedded so that the callbacks, which receive just the watcher, can reach the
// counters through container_of.
struct watch_log {
	subsystem_watcher watcher;
	int added;
	int removed;
};

int
watch_add(device *, subsystem_watcher *watcher)
{
	container_of(watcher, watch_log, watcher)->added++;
	return 0;
}

void
watch_remove(device *, subsystem_watcher *watcher)
{
	container_of(watcher, watch_log, watcher)->removed++;
}

KTEST(system_subsystem, watchers_see_present_and_later_devices)
{
	bus_type subsys = fixture_bus("ktestsub");
	subsys.dev_name = "ktestsub";
	KTEST_EXPECT_EQ(subsys_system_register(&subsys, nullptr), 0);
	fixture_device *devs[3] = {};
	for (int i = 0; i < 2; i++) {
		// Named by the bus prefix and id: "ktestsub0", "ktestsub1".
		devs[i] = fixture_device_alloc(&subsys, nullptr);
		devs[i]->dev.id = unsigned(i);
		KTEST_EXPECT_EQ(device_add(&devs[i]->dev), 0);
	}
	KTEST_EXPECT_STREQ(dev_name(&devs[1]->dev), "ktestsub1");
	// The device has no parent device, yet its directory still lands under the root device: the
	// two parents are separate.
	KTEST_EXPECT(devs[0]->dev.parent == nullptr);
	KTEST_EXPECT(devs[0]->dev.kobj.parent == &subsys.dev_root->kobj);

	watch_log log{};
	log.watcher.name = "ktest";
	log.watcher.subsys = &subsys;
	log.watcher.add_dev = watch_add;
	log.watcher.remove_dev = watch_remove;
	KTEST_EXPECT_EQ(subsys_interface_register(&log.watcher), 0);
	// Registering the watcher reports the two devices already present; the third is reported as it
	// is added, making 3.
	KTEST_EXPECT_EQ(log.added, 2);
	devs[2] = fixture_device_alloc(&subsys, "third");
	// A device with a name of its own keeps it, so this id does not turn into "ktestsub7".
	devs[2]->dev.id = 7;
	KTEST_EXPECT_EQ(device_add(&devs[2]->dev), 0);
	KTEST_EXPECT_EQ(log.added, 3);

	device *found = subsys_find_device_by_id(&subsys, 1, &devs[0]->dev);
	KTEST_EXPECT(found == &devs[1]->dev);
	put_device(found);
	// A walk from "ktestsub1" would meet just "third", so finding id 0 shows that the lookup also
	// covers devices before its starting point.
	found = subsys_find_device_by_id(&subsys, 0, &devs[1]->dev);
	KTEST_EXPECT(found == &devs[0]->dev);
	put_device(found);

	device_unregister(&devs[2]->dev);
	KTEST_EXPECT_EQ(log.removed, 1);
	subsys_interface_unregister(&log.watcher);
	// One removal came from unregistering "third"; leaving the subsystem reports the two remaining
	// devices as removed, so 1 + 2 = 3.
	KTEST_EXPECT_EQ(log.removed, 3);
	KTEST_EXPECT_EQ(subsys_interface_register(nullptr), -ENODEV);

	device_unregister(&devs[1]->dev);
	device_unregister(&devs[0]->dev);
	// This also unregisters the subsystem's root device, so the devices beneath it are removed
	// first.
	bus_unregister(&subsys);
}

} // namespace

} // namespace kernel
