// Attribute containers and transport classes: class devices for matched devices only,
// refused unregistration while they exist, containers without class devices, and the
// transport life cycle from set-up to destroy.
#include <kernel/device/classes/attribute_container.h>
#include <kernel/device/device.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

int
match_ktest(attribute_container_desc *, device *dev)
{
	return !strncmp(dev_name(dev), "ktest-ac", 8);
}

ssize_t
speed_show(device *, const device_file *, char *buf)
{
	return snprintf(buf, 4096, "100\n");
}

device_file speed_file = {{"speed", 0444}, speed_show, nullptr};
device_file *speed_files[] = {&speed_file, nullptr};

int nulls_seen;

void
count_null(attribute_container_desc *, device *, device *classdev)
{
	nulls_seen += classdev == nullptr;
}

char hooks[32];

int
tc_setup(transport_class_desc *, device *, device *classdev)
{
	strlcat(hooks, device_is_registered(classdev) ? "S!" : "s", sizeof(hooks));
	return 0;
}

int
tc_configure(transport_class_desc *, device *, device *classdev)
{
	strlcat(hooks, device_is_registered(classdev) ? "c" : "C!", sizeof(hooks));
	return 0;
}

int
tc_remove(transport_class_desc *, device *, device *)
{
	strlcat(hooks, "r", sizeof(hooks));
	return 0;
}

} // namespace

KTEST(attribute_container, class_devices_follow_matched_devices)
{
	device_class cls = {.name = "ktest_ac"};
	KTEST_ASSERT(class_register(&cls) == 0);
	attribute_container_desc cont = {};
	cont.cls = &cls;
	cont.attrs = speed_files;
	cont.match = match_ktest;
	KTEST_EXPECT_EQ(attribute_container_register(&cont), 0);
	attribute_container_desc bare = {};
	bare.match = match_ktest;
	bare.flags = ATTRIBUTE_CONTAINER_NO_CLASSDEVS;
	KTEST_EXPECT_EQ(attribute_container_register(&bare), 0);

	device *served = root_device_register("ktest-ac0");
	device *other = root_device_register("ktest-other");
	KTEST_ASSERT(!IS_ERR(served) && !IS_ERR(other));
	attribute_container_attach_device(served, nullptr);
	attribute_container_attach_device(other, nullptr);
	device *classdev = attribute_container_find_class_device(&cont, served);
	KTEST_ASSERT(classdev);
	KTEST_EXPECT_STREQ(dev_name(classdev), "ktest-ac0");
	KTEST_EXPECT(classdev->parent == served);
	KTEST_EXPECT(device_is_registered(classdev));
	KTEST_EXPECT(attribute_container_classdev_to_container(classdev) == &cont);
	KTEST_EXPECT(!attribute_container_find_class_device(&cont, other));
	KTEST_EXPECT(!attribute_container_find_class_device(&bare, served));

	nulls_seen = 0;
	attribute_container_each_for_device(served, count_null);
	KTEST_EXPECT_EQ(nulls_seen, 1);

	KTEST_EXPECT_EQ(attribute_container_unregister(&cont), -EBUSY);
	attribute_container_detach_device(served, nullptr);
	KTEST_EXPECT(!attribute_container_find_class_device(&cont, served));
	KTEST_EXPECT_EQ(attribute_container_unregister(&cont), 0);
	KTEST_EXPECT_EQ(attribute_container_unregister(&bare), 0);
	root_device_unregister(served);
	root_device_unregister(other);
	class_unregister(&cls);
}

KTEST(attribute_container, transport_class_life_cycle)
{
	transport_class_desc tc = {};
	tc.cls.name = "ktest_transport";
	tc.setup = tc_setup;
	tc.configure = tc_configure;
	tc.remove = tc_remove;
	KTEST_ASSERT(transport_class_register(&tc) == 0);
	transport_container_desc tcont = {};
	tcont.ac.cls = &tc.cls;
	tcont.ac.attrs = speed_files;
	tcont.ac.match = match_ktest;
	KTEST_EXPECT_EQ(attribute_container_register(&tcont.ac), 0);

	device *dev = root_device_register("ktest-ac1");
	KTEST_ASSERT(!IS_ERR(dev));
	hooks[0] = '\0';
	transport_setup_device(dev);
	device *classdev = attribute_container_find_class_device(&tcont.ac, dev);
	KTEST_ASSERT(classdev);
	KTEST_EXPECT(!device_is_registered(classdev));
	transport_add_device(dev);
	KTEST_EXPECT(device_is_registered(classdev));
	transport_configure_device(dev);
	transport_remove_device(dev);
	KTEST_EXPECT(!device_is_registered(classdev));
	KTEST_EXPECT_EQ(attribute_container_unregister(&tcont.ac), -EBUSY);
	transport_destroy_device(dev);
	KTEST_EXPECT_STREQ(hooks, "scr");
	KTEST_EXPECT_EQ(attribute_container_unregister(&tcont.ac), 0);
	root_device_unregister(dev);
	transport_class_unregister(&tc);
}

} // namespace kernel
