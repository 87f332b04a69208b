// The files and links of class devices: the "dev" file and the /sys/dev/char link of a
// device with a number, the uevent keys the "uevent" file shows and the words it takes, and
// where class devices are placed (the shared class directory under "virtual", the directory
// of a parent that has a class) and how moving and renaming keep the links right.
#include <kernel/device/cdev.h>
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/scope_exit.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../base.h"
#include "core_internal.h"

namespace kernel {

namespace {

bool
has_entry(kobject *dir, const char *name)
{
	kernfs_node *kn = dir && dir->node ? kernfs_find_and_get(dir->node, name) : nullptr;
	kernfs_put(kn);
	return kn != nullptr;
}

// The text a read of the device's file gives (empty on an error).
const char *
read_file(device *dev, const device_file *file)
{
	static char buf[4096];
	memset(buf, 0, sizeof buf);
	if (file->show(dev, file, buf) < 0)
		buf[0] = '\0';
	return buf;
}

ssize_t
write_uevent(device *dev, const char *text)
{
	return device_uevent_file.store(dev, &device_uevent_file, text, strlen(text));
}

} // namespace

KTEST(device_files, a_numbered_class_device_has_its_dev_file_link_and_keys)
{
	device_class *cls = class_create(nullptr, "ktest_numbered");
	KTEST_ASSERT(!IS_ERR(cls));
	scope_exit drop_cls([&] { class_destroy(cls); });
	const u32 devt = MKDEV(4, 64);
	device *dev = device_create(cls, nullptr, devt, nullptr, "ktest!node");
	KTEST_ASSERT(!IS_ERR(dev));
	scope_exit drop_dev([&] { device_destroy(cls, devt); });
	device *plain = device_create(cls, nullptr, 0, nullptr, "ktest-plain");
	KTEST_ASSERT(!IS_ERR(plain));
	scope_exit drop_plain([&] { device_unregister(plain); });

	KTEST_EXPECT(has_entry(&dev->kobj, "dev"));
	KTEST_EXPECT_STREQ(read_file(dev, &device_dev_file), "4:64\n");
	KTEST_EXPECT(has_entry(sysfs_dev_char_kobj, "4:64"));
	KTEST_EXPECT(has_entry(&cls->p->subsys.kobj, "ktest!node"));
	KTEST_EXPECT(has_entry(&dev->kobj, "subsystem"));
	// A "!" in the name is a "/" in the node name.
	KTEST_EXPECT_STREQ(read_file(dev, &device_uevent_file),
			   "MAJOR=4\nMINOR=64\nDEVNAME=ktest/node\n");
	// Without a major number: no "dev" file, no number keys.
	KTEST_EXPECT(!has_entry(&plain->kobj, "dev"));
	KTEST_EXPECT_STREQ(read_file(plain, &device_uevent_file), "");

	// A known word sends that event; anything else is reported and refused.
	u64 seq = uevent_seqnum;
	KTEST_EXPECT_EQ(write_uevent(dev, "change\n"), 7);
	KTEST_EXPECT_EQ(uevent_seqnum - seq, 1u);
	u32 mark = ktest_log_mark();
	seq = uevent_seqnum;
	static const char *const unknown[] = {"bogus", "change\n\n", "", "add ", "chang"};
	for (const char *word : unknown)
		KTEST_EXPECT_EQ(write_uevent(dev, word), -EINVAL);
	KTEST_EXPECT_EQ(uevent_seqnum - seq, 0u);
	KTEST_EXPECT(ktest_logged_since(mark, "ktest!node: uevent: unknown action-string"));

	// A number no device of the class has: nothing happens.
	device_destroy(cls, MKDEV(4, 65));
	KTEST_EXPECT(has_entry(sysfs_dev_char_kobj, "4:64"));
	device_destroy(cls, devt);
	drop_dev.dismiss();
	KTEST_EXPECT(!has_entry(sysfs_dev_char_kobj, "4:64"));
	KTEST_EXPECT(!has_entry(&cls->p->subsys.kobj, "ktest!node"));
}

KTEST(device_files, class_devices_are_placed_by_their_parent)
{
	device_class *cls = class_create(nullptr, "ktest_placed");
	KTEST_ASSERT(!IS_ERR(cls));
	scope_exit drop_cls([&] { class_destroy(cls); });
	device_class *other = class_create(nullptr, "ktest_placed_child");
	KTEST_ASSERT(!IS_ERR(other));
	scope_exit drop_other([&] { class_destroy(other); });
	device *first = device_create(cls, nullptr, 0, nullptr, "ktest-first");
	KTEST_ASSERT(!IS_ERR(first));
	scope_exit drop_first([&] { device_unregister(first); });
	device *second = device_create(cls, nullptr, 0, nullptr, "ktest-second");
	KTEST_ASSERT(!IS_ERR(second));
	scope_exit drop_second([&] { device_unregister(second); });
	kobject *virtual_dir = virtual_device_parent(nullptr);
	kobject *shared = first->kobj.parent;
	KTEST_EXPECT(shared && shared == second->kobj.parent);
	KTEST_EXPECT(shared && shared->parent == virtual_dir);
	KTEST_EXPECT(has_entry(virtual_dir, "ktest_placed"));

	// A parent with a class takes its class children straight into its own directory,
	// with a "device" link back to it.
	device *child = device_create(other, first, 0, nullptr, "ktest-child");
	KTEST_EXPECT(!IS_ERR(child));
	if (!IS_ERR(child)) {
		KTEST_EXPECT(child->kobj.parent == &first->kobj);
		KTEST_EXPECT(has_entry(&child->kobj, "device"));
		device_unregister(child);
	}

	// The class directory goes with its last device.
	device_unregister(first);
	drop_first.dismiss();
	KTEST_EXPECT(has_entry(virtual_dir, "ktest_placed"));
	device_unregister(second);
	drop_second.dismiss();
	KTEST_EXPECT(!has_entry(virtual_dir, "ktest_placed"));
}

namespace {

void
free_plain(device *dev)
{
	kfree(dev);
}

// A device without bus or class, added under /sys/devices; null on failure.
device *
plain_parent(const char *name)
{
	auto *dev = static_cast<device *>(kzalloc(sizeof(device), GFP_KERNEL));
	if (!dev)
		return nullptr;
	device_initialize(dev);
	dev->release = free_plain;
	if (dev_set_name(dev, "%s", name) || device_add(dev)) {
		put_device(dev);
		return nullptr;
	}
	return dev;
}

int
is_child(device *child, void *data)
{
	return child == data;
}

} // namespace

KTEST(device_files, a_moved_or_renamed_class_device_keeps_its_links)
{
	device *from = plain_parent("ktest-from");
	device *to = plain_parent("ktest-to");
	device_class *cls = class_create(nullptr, "ktest_moving");
	KTEST_ASSERT(from && to && !IS_ERR(cls));
	device *dev = device_create(cls, from, 0, nullptr, "ktest-mover");
	KTEST_ASSERT(!IS_ERR(dev));
	KTEST_EXPECT(has_entry(&from->kobj, "ktest_moving"));

	KTEST_EXPECT_EQ(device_move(dev, to, 0), 0);
	KTEST_EXPECT(dev->parent == to);
	KTEST_EXPECT(dev->kobj.parent && dev->kobj.parent->parent == &to->kobj);
	// The old class directory went with its only device.
	KTEST_EXPECT(!has_entry(&from->kobj, "ktest_moving"));
	KTEST_EXPECT(has_entry(&to->kobj, "ktest_moving"));
	KTEST_EXPECT(has_entry(&dev->kobj, "device"));
	device *found = device_find_child(to, dev, is_child);
	KTEST_EXPECT(found == dev);
	put_device(found);
	KTEST_EXPECT(device_find_child(from, dev, is_child) == nullptr);

	KTEST_EXPECT_EQ(device_rename(dev, "ktest-moved"), 0);
	KTEST_EXPECT_STREQ(dev_name(dev), "ktest-moved");
	KTEST_EXPECT(has_entry(&cls->p->subsys.kobj, "ktest-moved"));
	KTEST_EXPECT(!has_entry(&cls->p->subsys.kobj, "ktest-mover"));
	KTEST_EXPECT_EQ(device_rename(nullptr, "x"), -EINVAL);

	device_unregister(dev);
	KTEST_EXPECT(!has_entry(&to->kobj, "ktest_moving"));
	class_destroy(cls);
	device_unregister(to);
	device_unregister(from);
}

} // namespace kernel
