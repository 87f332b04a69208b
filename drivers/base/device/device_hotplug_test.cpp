// The hot-plug state of devices on a bus that can take them offline: the "online" file, the
// refusal while a child is still online or offlining is disabled, and the one uevent per
// real change.
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/ktest.h>

#include "../driver/bus_fixture.h"
#include "core_internal.h"

namespace kernel {

namespace {

int online_calls;
int offline_calls;

int
count_online(device *)
{
	++online_calls;
	return 0;
}

int
count_offline(device *)
{
	++offline_calls;
	return 0;
}

bool
has_file(device *dev, const char *name)
{
	kernfs_node *kn = kernfs_find_and_get(dev->kobj.node, name);
	kernfs_put(kn);
	return kn != nullptr;
}

ssize_t
write_online(device *dev, const char *text)
{
	return device_online_file.store(dev, &device_online_file, text, strlen(text));
}

bool
reads_online(device *dev, const char *want)
{
	char buf[4096] = {};
	return device_online_file.show(dev, &device_online_file, buf) > 0 && !strcmp(buf, want);
}

// Added as a child of parent (or at the top of the bus when null); offlining disabled on
// request, before the device becomes visible.
fixture_device *
hotplug_device(bus_type *bus, const char *name, device *parent, bool disabled = false)
{
	fixture_device *fdev = fixture_device_alloc(bus, name);
	if (!fdev)
		return nullptr;
	fdev->dev.parent = parent;
	if (disabled)
		fdev->dev.offline_flags = DEVICE_OFFLINE_DISABLED;
	if (device_add(&fdev->dev)) {
		put_device(&fdev->dev);
		return nullptr;
	}
	return fdev;
}

} // namespace

KTEST(device_hotplug, online_file_offlines_once_and_children_first)
{
	bus_type bus = fixture_bus("ktest_hotplug");
	bus.online = count_online;
	bus.offline = count_offline;
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	online_calls = offline_calls = 0;
	fixture_device *parent = hotplug_device(&bus, "hp-parent", nullptr);
	fixture_device *child = parent ? hotplug_device(&bus, "hp-child", &parent->dev) : nullptr;
	KTEST_ASSERT(child != nullptr);
	device *dev = &child->dev;
	KTEST_EXPECT(has_file(dev, "online"));
	KTEST_EXPECT(reads_online(dev, "1\n"));

	// The parent cannot go while its child is online.
	KTEST_EXPECT_EQ(device_take_offline(&parent->dev), -EBUSY);
	KTEST_EXPECT_EQ(offline_calls, 0);

	// Bad words are refused before anything happens.
	static const char *const refused[] = {"", "x", "2", "\n", "offline"};
	for (const char *text : refused)
		KTEST_EXPECT_EQ(write_online(dev, text), -EINVAL);
	KTEST_EXPECT_EQ(offline_calls, 0);

	u64 seq = uevent_seqnum;
	KTEST_EXPECT_EQ(write_online(dev, "0\n"), 2);
	KTEST_EXPECT_EQ(offline_calls, 1);
	KTEST_EXPECT_EQ(uevent_seqnum - seq, 1u);
	KTEST_EXPECT(reads_online(dev, "0\n"));
	// Already offline: the write is taken, nothing is called and nothing is sent.
	seq = uevent_seqnum;
	KTEST_EXPECT_EQ(write_online(dev, "n"), 1);
	KTEST_EXPECT_EQ(offline_calls, 1);
	KTEST_EXPECT_EQ(uevent_seqnum - seq, 0u);
	KTEST_EXPECT_EQ(device_take_offline(dev), 1);

	// With its child offline the parent may go, and both come back one by one.
	KTEST_EXPECT_EQ(device_take_offline(&parent->dev), 0);
	KTEST_EXPECT_EQ(offline_calls, 2);
	KTEST_EXPECT_EQ(write_online(&parent->dev, "Y"), 1);
	KTEST_EXPECT_EQ(write_online(dev, "1"), 1);
	KTEST_EXPECT_EQ(online_calls, 2);
	KTEST_EXPECT_EQ(device_bring_online(dev), 1);
	KTEST_EXPECT(reads_online(dev, "1\n"));

	device_unregister(dev);
	device_unregister(&parent->dev);
	bus_unregister(&bus);
}

KTEST(device_hotplug, offlining_disabled_or_unsupported)
{
	bus_type bus = fixture_bus("ktest_hotplug_off");
	bus.online = count_online;
	bus.offline = count_offline;
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	bus_type plain = fixture_bus("ktest_hotplug_plain");
	KTEST_EXPECT_EQ(bus_register(&plain), 0);
	online_calls = offline_calls = 0;

	fixture_device *pinned = hotplug_device(&bus, "hp-pinned", nullptr, true);
	fixture_device *other = hotplug_device(&plain, "hp-plain", nullptr);
	KTEST_ASSERT(pinned && other);
	// No "online" file where it could not work.
	KTEST_EXPECT(!has_file(&pinned->dev, "online"));
	KTEST_EXPECT(!has_file(&other->dev, "online"));
	KTEST_EXPECT_EQ(device_take_offline(&pinned->dev), -EPERM);
	// A bus without both callbacks: nothing to do, nothing done.
	KTEST_EXPECT_EQ(device_take_offline(&other->dev), 0);
	KTEST_EXPECT(!(other->dev.offline_flags & DEVICE_OFFLINE));
	KTEST_EXPECT_EQ(device_bring_online(&other->dev), 0);
	KTEST_EXPECT_EQ(online_calls + offline_calls, 0);

	device_unregister(&pinned->dev);
	device_unregister(&other->dev);
	bus_unregister(&plain);
	bus_unregister(&bus);
}

} // namespace kernel
