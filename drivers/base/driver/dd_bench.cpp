// Instructions to bind and unbind a device whose driver is the last of 16 on its bus (the
// match walk, the probe sequence with its links and the unbinding), and to add and delete a
// device that binds at once.
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/kbench.h>
#include <lib/text/vsprintf.h>

#include "../base.h"
#include "bus_fixture.h"

namespace kernel {

namespace {

constexpr int DRIVERS = 16;
constexpr int ROUNDS = 64;

struct bench_bus {
	bus_type bus = fixture_bus("kbench_bind");
	fixture_driver drivers[DRIVERS];
	char names[DRIVERS][8];

	// Drivers "x0" .. "x14" match nothing of "dev"; the last one, "dev", matches.
	bool setup()
	{
		if (bus_register(&bus))
			return false;
		for (int i = 0; i < DRIVERS; i++) {
			if (i == DRIVERS - 1)
				snprintf(names[i], sizeof names[i], "dev");
			else
				snprintf(names[i], sizeof names[i], "x%d", i);
			fixture_driver_init(&drivers[i], &bus, names[i]);
			if (driver_register(&drivers[i].drv))
				return false;
		}
		return true;
	}

	void teardown()
	{
		for (int i = DRIVERS - 1; i >= 0; i--)
			if (drivers[i].drv.p)
				driver_unregister(&drivers[i].drv);
		bus_unregister(&bus);
	}
};

bench_bus *bench;

KBENCH(driver_bind_unbind, "bind")
{
	static bench_bus instance;
	bench = &instance;
	if (!bench->setup())
		return 0;
	bench->bus.p->drivers_autoprobe = false;
	fixture_device *fdev = fixture_device_add(&bench->bus, "dev0");
	if (!fdev) {
		bench->teardown();
		return 0;
	}
	kbench_setup_done();
	for (int i = 0; i < ROUNDS; i++) {
		(void)device_attach(&fdev->dev);
		device_release_driver(&fdev->dev);
	}
	kbench_teardown_begins();
	device_unregister(&fdev->dev);
	bench->teardown();
	return ROUNDS;
}

KBENCH(device_add_with_binding, "device")
{
	static bench_bus instance;
	bench = &instance;
	if (!bench->setup())
		return 0;
	fixture_device *devs[ROUNDS / 4] = {};
	static char names[ROUNDS / 4][8];
	for (int i = 0; i < ROUNDS / 4; i++)
		snprintf(names[i], sizeof names[i], "dev%d", i);
	kbench_setup_done();
	for (int i = 0; i < ROUNDS / 4; i++)
		devs[i] = fixture_device_add(&bench->bus, names[i]);
	for (auto *fdev : devs)
		if (fdev)
			device_unregister(&fdev->dev);
	kbench_teardown_begins();
	bench->teardown();
	return ROUNDS / 4;
}

} // namespace

} // namespace kernel
