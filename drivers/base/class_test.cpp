// Classes: registration defaults, creation and destruction, watchers over present and later
// devices, walks filtered by device kind, and class-device placement.
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/err.h>
#include <lib/string.h>

#include "base.h"

namespace kernel {

namespace {

struct class_log {
	class_watcher watcher;
	char added[8];
	char removed[8];
};

int
log_add(device *dev, class_watcher *watcher)
{
	class_log *log = container_of(watcher, class_log, watcher);
	strncat(log->added, dev_name(dev) + 1, 1);
	return 0;
}

void
log_remove(device *dev, class_watcher *watcher)
{
	class_log *log = container_of(watcher, class_log, watcher);
	strncat(log->removed, dev_name(dev) + 1, 1);
}

const device_kind kind_a = {.name = "a"};
const device_kind kind_b = {.name = "b"};

KTEST(device_class, watcher_sees_every_device_once_in_list_order)
{
	device_class *cls = class_create(nullptr, "ktest_watch");
	KTEST_EXPECT(!IS_ERR(cls));
	KTEST_EXPECT(cls->dev_kobj == sysfs_dev_char_kobj);
	device *devs[4] = {
		device_create(cls, nullptr, 0, nullptr, "w1"),
		device_create(cls, nullptr, 0, nullptr, "w2"),
		device_create(cls, nullptr, 0, nullptr, "w3"),
	};
	for (int i = 0; i < 3; i++)
		KTEST_EXPECT(!IS_ERR_OR_NULL(devs[i]));

	class_log log{};
	log.watcher.cls = cls;
	log.watcher.add_dev = log_add;
	log.watcher.remove_dev = log_remove;
	KTEST_EXPECT_EQ(class_interface_register(&log.watcher), 0);
	KTEST_EXPECT_STREQ(log.added, "123");
	devs[3] = device_create(cls, nullptr, 0, nullptr, "w4");
	KTEST_EXPECT_STREQ(log.added, "1234");
	device_destroy(cls, 0);		// the first device with number 0
	KTEST_EXPECT_STREQ(log.removed, "1");

	class_interface_unregister(&log.watcher);
	KTEST_EXPECT_STREQ(log.removed, "1234");
	KTEST_EXPECT_EQ(class_interface_register(nullptr), -ENODEV);

	for (int i = 1; i < 4; i++)
		device_unregister(devs[i]);
	class_destroy(cls);
}

int
count_device(device *, void *data)
{
	++*static_cast<int *>(data);
	return 0;
}

int
match_name(device *dev, const void *name)
{
	return strcmp(dev_name(dev), static_cast<const char *>(name)) == 0;
}

KTEST(device_class, walks_filter_by_kind_and_find_by_match)
{
	device_class *cls = class_create(nullptr, "ktest_kinds");
	KTEST_EXPECT(!IS_ERR(cls));
	device *a1 = device_create(cls, nullptr, 0, nullptr, "a1");
	device *b1 = device_create(cls, nullptr, 0, nullptr, "b1");
	device *none = device_create(cls, nullptr, 0, nullptr, "n1");
	device *a2 = device_create(cls, nullptr, 0, nullptr, "a2");
	a1->type = &kind_a;
	a2->type = &kind_a;
	b1->type = &kind_b;

	class_dev_iter iter;
	class_dev_iter_init(&iter, cls, nullptr, &kind_a);
	KTEST_EXPECT(class_dev_iter_next(&iter) == a1);
	KTEST_EXPECT(class_dev_iter_next(&iter) == a2);
	KTEST_EXPECT(class_dev_iter_next(&iter) == nullptr);
	class_dev_iter_exit(&iter);

	int count = 0;
	KTEST_EXPECT_EQ(class_for_each_device(cls, b1, &count, count_device), 0);
	KTEST_EXPECT_EQ(count, 2);
	KTEST_EXPECT_EQ(class_for_each_device(nullptr, nullptr, &count, count_device), -EINVAL);
	device *found = class_find_device(cls, nullptr, "n1", match_name);
	KTEST_EXPECT(found == none);
	put_device(found);
	KTEST_EXPECT(class_find_device(cls, none, "b1", match_name) == nullptr);

	// Class devices without a parent share the class's directory under "virtual".
	KTEST_EXPECT(a1->kobj.parent && a1->kobj.parent == b1->kobj.parent);
	KTEST_EXPECT_STREQ(a1->kobj.parent ? kobject_name(a1->kobj.parent) : nullptr, "ktest_kinds");

	device *all[] = {a1, b1, none, a2};
	for (device *dev : all)
		device_unregister(dev);
	class_destroy(cls);
}

int class_release_calls;

void
count_class_release(device_class *)
{
	class_release_calls++;
}

KTEST(device_class, registration_and_destruction_edges)
{
	// A failed creation's error pointer is ignored by class_destroy.
	class_destroy(static_cast<device_class *>(ERR_PTR(-ENOMEM)));
	class_destroy(nullptr);

	device_class cls{};
	cls.name = "ktest_static";
	cls.dev_kobj = sysfs_dev_block_kobj;
	cls.class_release = count_class_release;
	KTEST_EXPECT_EQ(class_register(&cls), 0);
	KTEST_EXPECT(cls.dev_kobj == sysfs_dev_block_kobj);
	KTEST_EXPECT(cls.p && cls.p->cls == &cls);
	class_release_calls = 0;
	class_unregister(&cls);
	KTEST_EXPECT_EQ(class_release_calls, 1);
	KTEST_EXPECT_EQ(class_create_file(nullptr, nullptr), -EINVAL);
}

} // namespace

} // namespace kernel
