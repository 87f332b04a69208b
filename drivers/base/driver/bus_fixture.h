// A small bus for the driver-core tests: drivers match the devices whose names start with
// the driver's name, and each device carries a script of probe results (0 once the script
// has run out) and records what happened to it. Test images only.
#pragma once

#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <lib/string.h>

namespace kernel {

struct fixture_device {
	device dev;
	int script[4];		// probe results in order; 0 after the last
	int probes;		// probe calls so far
	int removes;
	int sequence;		// when it was last removed, in fixture_sequence
	void (*during_probe)(fixture_device *fdev);	// may be null
};

struct fixture_driver {
	device_driver drv;
	int probes;
};

inline int fixture_sequence;

inline fixture_device *
to_fixture_device(device *dev)
{
	return container_of(dev, fixture_device, dev);
}

inline int
fixture_match(device *dev, device_driver *drv)
{
	return strncmp(dev_name(dev), drv->name, strlen(drv->name)) == 0;
}

inline int
fixture_probe(device *dev)
{
	fixture_device *fdev = to_fixture_device(dev);
	container_of(dev->driver, fixture_driver, drv)->probes++;
	const int step = fdev->probes++;
	if (fdev->during_probe)
		fdev->during_probe(fdev);
	return step < 4 ? fdev->script[step] : 0;
}

inline int
fixture_remove(device *dev)
{
	fixture_device *fdev = to_fixture_device(dev);
	fdev->removes++;
	fdev->sequence = ++fixture_sequence;
	return 0;
}

inline void
fixture_release(device *dev)
{
	kfree(to_fixture_device(dev));
}

// A bus named name with the fixture's match; the caller registers it.
inline bus_type
fixture_bus(const char *name)
{
	bus_type bus{};
	bus.name = name;
	bus.match = fixture_match;
	return bus;
}

inline void
fixture_driver_init(fixture_driver *fdrv, bus_type *bus, const char *name)
{
	*fdrv = fixture_driver{};
	fdrv->drv.name = name;
	fdrv->drv.bus = bus;
	fdrv->drv.probe = fixture_probe;
	fdrv->drv.remove = fixture_remove;
}

// An initialised device named name (unnamed for null) on bus, not yet added; or null.
inline fixture_device *
fixture_device_alloc(bus_type *bus, const char *name)
{
	auto *fdev = static_cast<fixture_device *>(kzalloc(sizeof(fixture_device), GFP_KERNEL));
	if (!fdev)
		return nullptr;
	device_initialize(&fdev->dev);
	fdev->dev.bus = bus;
	fdev->dev.release = fixture_release;
	if (name && dev_set_name(&fdev->dev, "%s", name)) {
		put_device(&fdev->dev);
		return nullptr;
	}
	return fdev;
}

// Allocated and added; null when either failed.
inline fixture_device *
fixture_device_add(bus_type *bus, const char *name, int first = 0, int second = 0)
{
	fixture_device *fdev = fixture_device_alloc(bus, name);
	if (!fdev)
		return nullptr;
	fdev->script[0] = first;
	fdev->script[1] = second;
	if (device_add(&fdev->dev)) {
		put_device(&fdev->dev);
		return nullptr;
	}
	return fdev;
}

inline bool
fixture_bound_to(fixture_device *fdev, fixture_driver *fdrv)
{
	return fdev && fdev->dev.driver == &fdrv->drv;
}

} // namespace kernel
