// Devices from a subsystem's side: what device_add refuses before anything becomes
// visible, children and their walks, the release path, and the device messages.
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/device/cdev.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/devres.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Exercises adding, walking, releasing and logging devices as a subsystem would. Most devices live
// on the stack: device_fixture prepares them with a release callback that only counts, so a test
// can see that the last reference went without any memory being freed. The shared releases counter
// is reset by the tests that check it.
int releases;

void
count_release(device *)
{
	++releases;
}

void
device_fixture(device *dev, const char *name, device *parent)
{
	// Zeroing comes first, since device_initialize sets only some fields and the code under test
	// takes null pointers to mean absent. parent is stored without a reference; device_add takes
	// that.
	memset(dev, 0, sizeof(*dev));
	device_initialize(dev);
	dev->release = count_release;
	dev->parent = parent;
	if (name)
		(void)dev_set_name(dev, "%s", name);
}

int
match_name(device *dev, void *data)
{
	// strcmp returns 0 for equal names, so the result is negated to give the non-zero value that
	// device_find_child takes as a match.
	return !strcmp(dev_name(dev), static_cast<const char *>(data));
}

int
count_child(device *, void *data)
{
	++*static_cast<int *>(data);
	// Zero keeps device_for_each_child going; any other value would end the walk after this child.
	return 0;
}

} // namespace

KTEST(device, a_device_without_a_name_is_refused_before_it_shows)
{
	releases = 0;
	device dev;
	device_fixture(&dev, nullptr, nullptr);
	KTEST_EXPECT_EQ(device_add(&dev), -EINVAL);
	KTEST_EXPECT(!dev.membership);
	KTEST_EXPECT(!device_is_registered(&dev));
	// Only the reference from device_initialize is left, so the refused add gave back the one it
	// took, and the single put_device below releases the device.
	KTEST_EXPECT_EQ(atomic_read(&dev.kobj.refcount.refcount), 1);
	KTEST_EXPECT_EQ(device_add(nullptr), -EINVAL);
	put_device(&dev);
	KTEST_EXPECT_EQ(releases, 1);
}

KTEST(device, children_hold_their_parent_and_are_walked_in_order)
{
	releases = 0;
	device parent, first, second;
	device_fixture(&parent, "ktest-parent", nullptr);
	// The initial name is consumed by device_add.
	device_fixture(&first, nullptr, &parent);
	first.init_name = "first";
	device_fixture(&second, "second", &parent);
	KTEST_EXPECT_EQ(device_add(&parent), 0);
	KTEST_EXPECT_EQ(device_add(&first), 0);
	KTEST_EXPECT_EQ(device_add(&second), 0);
	KTEST_EXPECT_STREQ(dev_name(&first), "first");
	KTEST_EXPECT(!first.init_name);
	// Neither device has a class, so no class directory comes between child and parent.
	KTEST_EXPECT(first.kobj.parent == &parent.kobj);

	int children = 0;
	KTEST_EXPECT_EQ(device_for_each_child(&parent, &children, count_child), 0);
	KTEST_EXPECT_EQ(children, 2);
	char wanted[] = "second";
	device *found = device_find_child(&parent, wanted, match_name);
	KTEST_EXPECT(found == &second);
	// Drops the reference device_find_child took. Without this, second would not be released below
	// and the count would be 1 instead of 2.
	put_device(found);
	char nobody[] = "third";
	KTEST_EXPECT(!device_find_child(&parent, nobody, match_name));

	// Each child holds its parent device and its parent's object.
	KTEST_EXPECT_EQ(atomic_read(&parent.kobj.refcount.refcount), 1 + 2 * 2);
	device_unregister(&first);
	device_unregister(&second);
	KTEST_EXPECT_EQ(releases, 2);
	KTEST_EXPECT_EQ(atomic_read(&parent.kobj.refcount.refcount), 1);
	children = 0;
	KTEST_EXPECT_EQ(device_for_each_child(&parent, &children, count_child), 0);
	KTEST_EXPECT_EQ(children, 0);
	device_unregister(&parent);
	KTEST_EXPECT_EQ(releases, 3);
}

KTEST(device, release_frees_managed_resources_first)
{
	// Static because the callbacks below capture nothing and so could not reach ordinary locals.
	static int actions, releases_seen;
	actions = releases_seen = 0;
	// On the heap, unlike the other devices here, because its release callback frees it.
	auto *dev = static_cast<device *>(kzalloc(sizeof(device), GFP_KERNEL));
	device_initialize(dev);
	// The release callback sees the managed resources already gone.
	dev->release = [](device *d) {
		releases_seen = actions;
		kfree(d);
	};
	KTEST_EXPECT_EQ(dev_set_name(dev, "ktest-managed"), 0);
	KTEST_EXPECT_EQ(devm_add_action(dev, [](void *) { ++actions; }, nullptr), 0);
	put_device(dev);
	KTEST_EXPECT_EQ(actions, 1);
	// The release callback copied actions when it ran. A 1 means the managed action had already
	// run; the reverse order would have left 0.
	KTEST_EXPECT_EQ(releases_seen, 1);
}

KTEST(device, messages_name_the_driver_or_bus_and_the_device)
{
	u32 mark = ktest_log_mark();
	dev_err(nullptr, "ktest null %d\n", 1);
	KTEST_EXPECT(ktest_logged_since(mark, "(NULL device *): ktest null 1"));

	device dev;
	device_fixture(&dev, "ktest-dev.0", nullptr);
	bus_type bus = {};
	bus.name = "platform";
	dev.bus = &bus;
	mark = ktest_log_mark();
	dev_warn(&dev, "ktest message %s\n", "here");
	KTEST_EXPECT(ktest_logged_since(mark, "platform ktest-dev.0: ktest message here"));
	device_driver drv = {};
	drv.name = "ktest-driver";
	dev.driver = &drv;
	KTEST_EXPECT_STREQ(dev_driver_string(&dev), "ktest-driver");
	// With the driver gone the bus would be named next, so both are cleared to reach the empty
	// string. The device has no class either.
	dev.driver = nullptr;
	dev.bus = nullptr;
	KTEST_EXPECT_STREQ(dev_driver_string(&dev), "");
	put_device(&dev);
}

KTEST(device, messages_carry_the_subsystem_and_device_in_the_record)
{
	device_class tty = {};
	tty.name = "tty";
	device_class block = {};
	block.name = "block";
	bus_type bus = {};
	bus.name = "ktest_dict_bus";
	// The class name is preferred to the bus name. A major number gives b or c plus the numbers,
	// with b only for the class "block"; without one the device is written as +subsystem:name.
	// With neither class nor bus there is no dictionary, even if a number is set. The expected
	// strings show the NUL between the two fields as '|'.
	struct {
		device_class *cls;
		bus_type *bus;
		u32 devt;
		const char *dict;
	} const cases[] = {
		{&tty, nullptr, MKDEV(4, 64), "SUBSYSTEM=tty|DEVICE=c4:64"},
		{&block, nullptr, MKDEV(8, 1), "SUBSYSTEM=block|DEVICE=b8:1"},
		{&tty, &bus, 0, "SUBSYSTEM=tty|DEVICE=+tty:ktest-dict"},
		{nullptr, &bus, 0, "SUBSYSTEM=ktest_dict_bus|DEVICE=+ktest_dict_bus:ktest-dict"},
		{nullptr, nullptr, MKDEV(4, 64), ""},
	};
	for (const auto &c : cases) {
		device dev;
		device_fixture(&dev, "ktest-dict", nullptr);
		dev.class_ = c.cls;
		dev.bus = c.bus;
		dev.devt = c.devt;
		const u32 mark = ktest_log_mark();
		dev_notice(&dev, "ktest dictionary\n");
		KTEST_EXPECT_STREQ(ktest_logged_record(mark, "ktest dictionary", true), c.dict);
		put_device(&dev);
	}

	// A device not named yet is written as "(null)", as its message line names it.
	{
		device unnamed;
		device_fixture(&unnamed, nullptr, nullptr);
		unnamed.bus = &bus;
		const u32 mark = ktest_log_mark();
		dev_notice(&unnamed, "ktest unnamed dictionary\n");
		KTEST_EXPECT_STREQ(ktest_logged_record(mark, "ktest unnamed dictionary", true),
				   "SUBSYSTEM=ktest_dict_bus|DEVICE=+ktest_dict_bus:(null)");
		put_device(&unnamed);
	}

	// A dictionary that does not fit is left off after a warning; the message stays.
	static char long_name[140];
	// Fills 139 characters and leaves the last byte zero as the terminator. The dictionary has 128
	// bytes: the subsystem part takes 24 and a NUL, leaving 103, while the device part needs 8 +
	// 14 + 1 + 139 = 162.
	memset(long_name, 'n', sizeof long_name - 1);
	device dev;
	device_fixture(&dev, long_name, nullptr);
	dev.bus = &bus;
	const u32 mark = ktest_log_mark();
	dev_notice(&dev, "ktest long dictionary\n");
	// Only the tail of the name is matched, which is enough to tie the warning to this device.
	KTEST_EXPECT(ktest_logged_since(mark, "nnnn: device/subsystem name too long"));
	KTEST_EXPECT_STREQ(ktest_logged_record(mark, "ktest long dictionary", true), "");
	// The warning is a line of its own, not the start of the message's line.
	const char *text = ktest_logged_record(mark, "ktest long dictionary", false);
	KTEST_EXPECT(text && !strstr(text, "too long"));
	put_device(&dev);
}

} // namespace kernel
