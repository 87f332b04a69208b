// Binding on a fixture bus: what each probe answer leads to, deferral and its retries (at
// run time and during the "late" start-up step), unbinding order, the bind and unbind files
// and the notifier events around it all.
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/ktest.h>
#include <kernel/notifier.h>
#include <kernel/time/timer.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "../base.h"
#include "bus_fixture.h"

namespace kernel {

namespace {

// Waits (up to about a second of virtual time) for the deferred-probe worker to bind fdev.
bool
wait_until_bound(fixture_device *fdev, fixture_driver *fdrv)
{
	for (int i = 0; i < 100 && !fixture_bound_to(fdev, fdrv); i++)
		msleep(10);
	return fixture_bound_to(fdev, fdrv);
}

// --- A device deferred before the "late" level is tried again during that level.

bus_type boot_bus = fixture_bus("ktest_boot_defer");
fixture_driver boot_driver;
fixture_device *boot_deferred;
fixture_device *boot_other;
int boot_deferred_probes_at_late;
bool boot_deferred_bound_at_late;

int
boot_deferral_fixture_setup()
{
	if (bus_register(&boot_bus))
		return 0;
	fixture_driver_init(&boot_driver, &boot_bus, "bootdev");
	if (driver_register(&boot_driver.drv))
		return 0;
	boot_deferred = fixture_device_add(&boot_bus, "bootdev-deferred", -EPROBE_DEFER);
	// A later binding: before deferral is enabled it must not retry anything.
	boot_other = fixture_device_add(&boot_bus, "bootdev-other");
	return 0;
}
device_initcall(boot_deferral_fixture_setup);

// Runs after the deferred-probe step of the same level (test objects link last).
int
boot_deferral_fixture_check()
{
	if (boot_deferred) {
		boot_deferred_probes_at_late = boot_deferred->probes;
		boot_deferred_bound_at_late = fixture_bound_to(boot_deferred, &boot_driver);
	}
	return 0;
}
late_initcall(boot_deferral_fixture_check);

KTEST(driver_binding, device_deferred_at_boot_is_bound_before_late_ends)
{
	KTEST_EXPECT(boot_deferred != nullptr);
	KTEST_EXPECT(fixture_bound_to(boot_other, &boot_driver));
	KTEST_EXPECT(boot_deferred_bound_at_late);
	KTEST_EXPECT_EQ(boot_deferred_probes_at_late, 2);
}

// --- Probe answers.

KTEST(driver_binding, probe_answers_decide_message_and_next_driver)
{
	static const struct {
		int answer;
		bool logged;
	} cases[] = {
		{-ENODEV, false},
		{-ENXIO, false},
		{-EIO, true},
		{-ENOMEM, true},
	};
	for (const auto &c : cases) {
		bus_type bus = fixture_bus("ktest_answers");
		KTEST_EXPECT_EQ(bus_register(&bus), 0);
		// Both drivers match "dev"; "d" registers first and so is tried first.
		fixture_driver first, second;
		fixture_driver_init(&first, &bus, "d");
		fixture_driver_init(&second, &bus, "dev");
		KTEST_EXPECT_EQ(driver_register(&first.drv), 0);
		KTEST_EXPECT_EQ(driver_register(&second.drv), 0);

		const u32 mark = ktest_log_mark();
		fixture_device *fdev = fixture_device_add(&bus, "dev0", c.answer);
		KTEST_EXPECT(fdev != nullptr);
		KTEST_EXPECT_EQ(first.probes, 1);
		KTEST_EXPECT_EQ(second.probes, 1);
		KTEST_EXPECT(fixture_bound_to(fdev, &second));
		char expected[64];
		snprintf(expected, sizeof(expected), "d: probe of dev0 failed with error %d",
			 c.answer);
		KTEST_EXPECT_EQ(ktest_logged_since(mark, expected), c.logged);
		KTEST_EXPECT(!ktest_logged_since(mark, "requests probe deferral"));

		device_unregister(&fdev->dev);
		driver_unregister(&second.drv);
		driver_unregister(&first.drv);
		bus_unregister(&bus);
	}
}

KTEST(driver_binding, deferred_device_is_retried_after_the_next_binding)
{
	bus_type bus = fixture_bus("ktest_defer");
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	fixture_driver late, other;
	fixture_driver_init(&late, &bus, "late");
	fixture_driver_init(&other, &bus, "other");
	KTEST_EXPECT_EQ(driver_register(&late.drv), 0);

	const u32 mark = ktest_log_mark();
	fixture_device *waiting = fixture_device_add(&bus, "late0", -EPROBE_DEFER);
	KTEST_EXPECT(ktest_logged_since(mark, "Driver late requests probe deferral"));
	KTEST_EXPECT(!ktest_logged_since(mark, "probe of late0 failed"));
	KTEST_EXPECT(waiting && !waiting->dev.driver);
	KTEST_EXPECT(waiting && !list_empty(&waiting->dev.membership->deferred_probe));

	// Nothing else binds: the device stays waiting.
	msleep(50);
	KTEST_EXPECT_EQ(waiting->probes, 1);

	// Another device binds: the waiting one is offered again and binds.
	KTEST_EXPECT_EQ(driver_register(&other.drv), 0);
	fixture_device *trigger = fixture_device_add(&bus, "other0");
	KTEST_EXPECT(fixture_bound_to(trigger, &other));
	KTEST_EXPECT(wait_until_bound(waiting, &late));
	KTEST_EXPECT_EQ(waiting->probes, 2);
	KTEST_EXPECT(list_empty(&waiting->dev.membership->deferred_probe));

	device_unregister(&trigger->dev);
	device_unregister(&waiting->dev);
	driver_unregister(&other.drv);
	driver_unregister(&late.drv);
	bus_unregister(&bus);
}

// A binding that happens while a probe runs must not be missed by that probe's deferral.
bus_type *race_bus;
fixture_device *race_other;

void
bind_another_device(fixture_device *fdev)
{
	if (fdev->probes == 1)
		race_other = fixture_device_add(race_bus, "quick0");
}

KTEST(driver_binding, binding_during_a_deferring_probe_retries_at_once)
{
	bus_type bus = fixture_bus("ktest_defer_race");
	race_bus = &bus;
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	fixture_driver slow, quick;
	fixture_driver_init(&slow, &bus, "slow");
	fixture_driver_init(&quick, &bus, "quick");
	KTEST_EXPECT_EQ(driver_register(&slow.drv), 0);
	KTEST_EXPECT_EQ(driver_register(&quick.drv), 0);

	fixture_device *fdev = fixture_device_alloc(&bus, "slow0");
	fdev->script[0] = -EPROBE_DEFER;
	fdev->during_probe = bind_another_device;
	KTEST_EXPECT_EQ(device_add(&fdev->dev), 0);
	KTEST_EXPECT(fixture_bound_to(race_other, &quick));
	// No further binding happens, yet the device is offered again.
	KTEST_EXPECT(wait_until_bound(fdev, &slow));
	KTEST_EXPECT_EQ(fdev->probes, 2);

	device_unregister(&race_other->dev);
	device_unregister(&fdev->dev);
	driver_unregister(&quick.drv);
	driver_unregister(&slow.drv);
	bus_unregister(&bus);
}

KTEST(driver_binding, unregistering_a_driver_unbinds_last_bound_first)
{
	bus_type bus = fixture_bus("ktest_detach");
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	fixture_driver fdrv;
	fixture_driver_init(&fdrv, &bus, "n");
	KTEST_EXPECT_EQ(driver_register(&fdrv.drv), 0);
	fixture_device *devs[3] = {
		fixture_device_add(&bus, "n0"),
		fixture_device_add(&bus, "n1"),
		fixture_device_add(&bus, "n2"),
	};
	for (auto *fdev : devs)
		KTEST_EXPECT(fixture_bound_to(fdev, &fdrv));

	driver_unregister(&fdrv.drv);
	KTEST_EXPECT(devs[2]->sequence < devs[1]->sequence);
	KTEST_EXPECT(devs[1]->sequence < devs[0]->sequence);
	for (auto *fdev : devs) {
		KTEST_EXPECT_EQ(fdev->removes, 1);
		KTEST_EXPECT(!fdev->dev.driver);
		device_unregister(&fdev->dev);
	}
	bus_unregister(&bus);
}

KTEST(driver_binding, bind_and_unbind_files_refuse_what_they_cannot_do)
{
	bus_type bus = fixture_bus("ktest_bindfile");
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	fixture_driver mine, theirs;
	fixture_driver_init(&mine, &bus, "b");
	fixture_driver_init(&theirs, &bus, "bx");
	KTEST_EXPECT_EQ(driver_register(&mine.drv), 0);
	bus.p->drivers_autoprobe = false;
	KTEST_EXPECT_EQ(driver_register(&theirs.drv), 0);
	fixture_device *fdev = fixture_device_add(&bus, "bx0");
	KTEST_EXPECT(!fdev->dev.driver);

	auto bind = driver_file_bind.store;
	auto unbind = driver_file_unbind.store;
	KTEST_EXPECT_EQ(bind(&mine.drv, "nosuch\n", 7), -ENODEV);
	KTEST_EXPECT_EQ(unbind(&mine.drv, "bx0", 3), -ENODEV);	// not bound at all
	KTEST_EXPECT_EQ(bind(&theirs.drv, "bx0\n", 4), 4);
	KTEST_EXPECT(fixture_bound_to(fdev, &theirs));
	KTEST_EXPECT_EQ(bind(&mine.drv, "bx0", 3), -ENODEV);	// bound already
	KTEST_EXPECT_EQ(unbind(&mine.drv, "bx0", 3), -ENODEV);	// another driver's
	KTEST_EXPECT_EQ(unbind(&theirs.drv, "bx0\n", 4), 4);
	KTEST_EXPECT(!fdev->dev.driver);
	KTEST_EXPECT_EQ(fdev->removes, 1);
	// A probe that declines makes the write fail.
	fdev->script[1] = -ENODEV;
	KTEST_EXPECT_EQ(bind(&mine.drv, "bx0", 3), -ENODEV);
	KTEST_EXPECT(!fdev->dev.driver);

	device_unregister(&fdev->dev);
	driver_unregister(&theirs.drv);
	driver_unregister(&mine.drv);
	bus_unregister(&bus);
}

KTEST(driver_binding, automatic_probing_off_waits_for_a_rescan)
{
	bus_type bus = fixture_bus("ktest_autoprobe");
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	bus.p->drivers_autoprobe = false;
	fixture_driver fdrv;
	fixture_driver_init(&fdrv, &bus, "a");
	KTEST_EXPECT_EQ(driver_register(&fdrv.drv), 0);
	fixture_device *fdev = fixture_device_add(&bus, "a0");
	KTEST_EXPECT(!fdev->dev.driver);
	KTEST_EXPECT_EQ(fdev->probes, 0);

	KTEST_EXPECT_EQ(bus_rescan_devices(&bus), 0);
	KTEST_EXPECT(fixture_bound_to(fdev, &fdrv));
	// Already bound: device_attach answers 1 without probing again.
	KTEST_EXPECT_EQ(device_attach(&fdev->dev), 1);
	KTEST_EXPECT_EQ(fdev->probes, 1);
	KTEST_EXPECT_EQ(device_reprobe(&fdev->dev), 0);
	KTEST_EXPECT_EQ(fdev->removes, 1);
	KTEST_EXPECT_EQ(fdev->probes, 2);

	device_unregister(&fdev->dev);
	driver_unregister(&fdrv.drv);
	bus_unregister(&bus);
}

KTEST(driver_binding, device_not_in_sysfs_is_not_probed)
{
	bus_type bus = fixture_bus("ktest_nosysfs");
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	fixture_driver fdrv;
	fixture_driver_init(&fdrv, &bus, "s");
	KTEST_EXPECT_EQ(driver_register(&fdrv.drv), 0);
	fixture_device *fdev = fixture_device_alloc(&bus, "s0");
	KTEST_EXPECT_EQ(device_attach(&fdev->dev), -ENODEV);
	KTEST_EXPECT_EQ(fdev->probes, 0);
	KTEST_EXPECT_EQ(fdrv.probes, 0);
	put_device(&fdev->dev);
	driver_unregister(&fdrv.drv);
	bus_unregister(&bus);
}

struct event_log {
	notifier_block nb;
	unsigned long events[12];
	int count;
};

int
record_event(notifier_block *nb, unsigned long action, void *)
{
	event_log *log = container_of(nb, event_log, nb);
	if (log->count < 12)
		log->events[log->count++] = action;
	return NOTIFY_DONE;
}

KTEST(driver_binding, notifier_sees_add_bind_unbind_and_removal_in_order)
{
	bus_type bus = fixture_bus("ktest_notify");
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	event_log log{};
	log.nb.notifier_call = record_event;
	KTEST_EXPECT_EQ(bus_register_notifier(&bus, &log.nb), 0);
	fixture_driver fdrv;
	fixture_driver_init(&fdrv, &bus, "e");
	KTEST_EXPECT_EQ(driver_register(&fdrv.drv), 0);
	fixture_device *fdev = fixture_device_add(&bus, "e0");
	device_unregister(&fdev->dev);

	static const unsigned long expected[] = {
		BUS_NOTIFY_ADD_DEVICE, BUS_NOTIFY_BIND_DRIVER, BUS_NOTIFY_BOUND_DRIVER,
		BUS_NOTIFY_DEL_DEVICE, BUS_NOTIFY_UNBIND_DRIVER, BUS_NOTIFY_UNBOUND_DRIVER,
		BUS_NOTIFY_REMOVED_DEVICE,
	};
	KTEST_EXPECT_EQ(log.count, 7);
	for (int i = 0; i < 7 && i < log.count; i++)
		KTEST_EXPECT_EQ(log.events[i], expected[i]);

	KTEST_EXPECT_EQ(bus_unregister_notifier(&bus, &log.nb), 0);
	driver_unregister(&fdrv.drv);
	bus_unregister(&bus);
}

} // namespace

} // namespace kernel
