// Misuse of kernel objects and devices, and device_add failing at each step it can fail
// at. These fixtures provoke the warning reports that misuse must print, so the suite runs
// only when the boot arguments name it ("ktest=device_model_misuse"), never under
// "ktest=all", whose runner treats any warning as a failure.
//
// The failures are real ones, not simulated: a second object of the same name, a second
// device with the same number, a second class link of the same name, an attribute set or a
// bus file whose name collides with the "uevent" file.
#include <kernel/device/cdev.h>
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/devres.h>
#include <kernel/errno.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/init/init.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_sysfs.h>
#include <kernel/sched/completion.h>
#include <lib/string.h>
#include <lib/text/string_const.h>

#include "base.h"

namespace kernel {

namespace {

// Whether dir (an object's directory) has an entry of that name.
bool
has_entry(kobject *dir, const char *name)
{
	kernfs_node *kn = kernfs_find_and_get(dir ? dir->node : sysfs_root_node(), name);
	if (!kn)
		return false;
	kernfs_put(kn);
	return true;
}

int
refs(kobject *kobj)
{
	return atomic_read(&kobj->refcount.refcount);
}

void
noop_release(device *)
{
}

void
device_fixture(device *dev, const char *name, device *parent)
{
	memset(dev, 0, sizeof(*dev));
	device_initialize(dev);
	dev->release = noop_release;
	dev->parent = parent;
	(void)dev_set_name(dev, "%s", name);
}

ssize_t
show_nothing(device *, const device_file *, char *)
{
	return 0;
}

// An attribute set and a bus file that collide with "uevent".
device_file colliding_file = {{"uevent", 0444}, show_nothing, nullptr};
sysfs_attribute *colliding_attrs[] = {&colliding_file.attr, nullptr};
const sysfs_attribute_set colliding_set = {nullptr, nullptr, colliding_attrs, nullptr};
const sysfs_attribute_set *colliding_groups[] = {&colliding_set, nullptr};
device_file harmless_file = {{"ktest-harmless", 0444}, show_nothing, nullptr};
sysfs_attribute *harmless_attrs[] = {&harmless_file.attr, nullptr};
const sysfs_attribute_set harmless_set = {nullptr, nullptr, harmless_attrs, nullptr};
const sysfs_attribute_set *harmless_groups[] = {&harmless_set, nullptr};

// What a failed device_add must leave: no directory, no membership, the parent's count as
// before, nothing in the places the steps touch.
void
expect_nothing_left(ktest_result *ktest_self, device *dev, device *parent, int parent_refs,
		    int error)
{
	KTEST_EXPECT_EQ(error, -EEXIST);
	KTEST_EXPECT(!dev->membership);
	KTEST_EXPECT(!dev->kobj.node);
	KTEST_EXPECT(!device_is_registered(dev));
	KTEST_EXPECT_EQ(refs(&parent->kobj), parent_refs);
	KTEST_EXPECT_EQ(refs(&dev->kobj), 1);
}

} // namespace

KTEST(device_model_misuse, an_empty_or_duplicate_name_is_refused_with_its_warning)
{
	if (!ktest_named_alone("device_model_misuse"))
		return;
	kset *set = kset_create_and_add("ktest-misuse", nullptr, nullptr);
	int set_refs = refs(&set->kobj);

	kobject empty = {};
	kobject_init(&empty, &dynamic_kobject_type);
	empty.kset = set;
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(kobject_add(&empty, nullptr, "%s", ""), -EINVAL);
	KTEST_EXPECT(ktest_logged_since(mark, "attempted to be registered with empty name!"));
	KTEST_EXPECT(list_empty(&set->list));
	KTEST_EXPECT_EQ(refs(&set->kobj), set_refs);
	kfree_const(empty.name);

	kobject first = {}, second = {};
	kobject_init(&first, &dynamic_kobject_type);
	kobject_init(&second, &dynamic_kobject_type);
	first.kset = second.kset = set;
	KTEST_EXPECT_EQ(kobject_add(&first, nullptr, "twin"), 0);
	int refs_with_one = refs(&set->kobj);
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(kobject_add(&second, nullptr, "twin"), -EEXIST);
	KTEST_EXPECT(ktest_logged_since(mark, "kobject_add_internal failed for twin with -EEXIST"));
	KTEST_EXPECT(!second.parent);
	KTEST_EXPECT_EQ(refs(&set->kobj), refs_with_one);
	KTEST_EXPECT(list_is_singular(&set->list));
	kobject_del(&first);
	kfree_const(first.name);
	kfree_const(second.name);
	kset_unregister(set);
}

KTEST(device_model_misuse, counting_and_releasing_mistakes_are_reported)
{
	if (!ktest_named_alone("device_model_misuse"))
		return;
	// A get at count zero warns once and still counts.
	kobject k = {};
	kobject_init(&k, &dynamic_kobject_type);
	atomic_set(&k.refcount.refcount, 0);
	u32 mark = ktest_log_mark();
	KTEST_EXPECT(kobject_get(&k) == &k);
	KTEST_EXPECT(ktest_logged_since(mark, "include/vemlo/kref"));
	KTEST_EXPECT_EQ(refs(&k), 1);

	// Initialising twice says so and initialises again.
	mark = ktest_log_mark();
	kobject_init(&k, &dynamic_kobject_type);
	KTEST_EXPECT(ktest_logged_since(mark, "tried to init an initialized object"));

	// Nothing, or an object without a type, is not initialised, with the reason.
	mark = ktest_log_mark();
	kobject_init(nullptr, &dynamic_kobject_type);
	KTEST_EXPECT(ktest_logged_since(mark, "invalid kobject pointer!"));
	kobject typeless = {};
	kobject_init(&typeless, nullptr);
	KTEST_EXPECT(ktest_logged_since(mark, "must have a ktype to be initialized properly!"));
	KTEST_EXPECT(!(typeless.state & KOBJ_STATE_INITIALIZED));

	// A put on an object never initialised says so and still counts down.
	atomic_set(&typeless.refcount.refcount, 2);
	mark = ktest_log_mark();
	kobject_put(&typeless);
	KTEST_EXPECT(ktest_logged_since(mark, "is not initialized, yet kobject_put() is being called."));
	KTEST_EXPECT_EQ(refs(&typeless), 1);

	// A device without any release callback is leaked, with the warning.
	auto *dev = static_cast<device *>(kzalloc(sizeof(device), GFP_KERNEL));
	device_initialize(dev);
	KTEST_EXPECT_EQ(dev_set_name(dev, "ktest-broken"), 0);
	mark = ktest_log_mark();
	put_device(dev);
	KTEST_EXPECT(ktest_logged_since(mark, "Device 'ktest-broken' does not have a release() "
					      "function, it is broken and must be fixed."));
	kfree(dev);

	// A managed free of a stranger warns and frees nothing.
	device holder;
	device_fixture(&holder, "ktest-holder", nullptr);
	char *kept = static_cast<char *>(devm_kmalloc(&holder, 8, GFP_KERNEL));
	char stranger[8];
	mark = ktest_log_mark();
	devm_kfree(&holder, stranger);
	KTEST_EXPECT(ktest_logged_since(mark, "drivers/base/devres"));
	KTEST_EXPECT(kept);
	put_device(&holder);
}

KTEST(device_model_misuse, device_add_undoes_every_step_before_a_failure)
{
	if (!ktest_named_alone("device_model_misuse"))
		return;
	device parent;
	device_fixture(&parent, "ktest-undo", nullptr);
	KTEST_EXPECT_EQ(device_add(&parent), 0);
	int parent_refs = refs(&parent.kobj);

	// Step 5: the object itself, a second child of the same name.
	device first, dup;
	device_fixture(&first, "child", &parent);
	KTEST_EXPECT_EQ(device_add(&first), 0);
	parent_refs = refs(&parent.kobj);
	device_fixture(&dup, "child", &parent);
	expect_nothing_left(ktest_self, &dup, &parent, parent_refs, device_add(&dup));
	put_device(&dup);

	// Step 7: the number link, a second device with first's number.
	device_unregister(&first);
	parent_refs = refs(&parent.kobj);
	device numbered, same_number;
	device_fixture(&numbered, "numbered", &parent);
	numbered.devt = MKDEV(240, 7);
	KTEST_EXPECT_EQ(device_add(&numbered), 0);
	KTEST_EXPECT(has_entry(&numbered.kobj, "dev"));
	KTEST_EXPECT(has_entry(sysfs_dev_char_kobj, "240:7"));
	parent_refs = refs(&parent.kobj);
	device_fixture(&same_number, "same-number", &parent);
	same_number.devt = MKDEV(240, 7);
	expect_nothing_left(ktest_self, &same_number, &parent, parent_refs,
			    device_add(&same_number));
	KTEST_EXPECT(!has_entry(&parent.kobj, "same-number"));
	KTEST_EXPECT(has_entry(sysfs_dev_char_kobj, "240:7"));	// the first one's stays
	put_device(&same_number);

	// Step 9: the attribute sets; the kind's set made before the failing one goes again.
	device_kind kind = {};
	kind.groups = harmless_groups;
	device grouped;
	device_fixture(&grouped, "grouped", &parent);
	grouped.type = &kind;
	grouped.groups = colliding_groups;
	grouped.devt = MKDEV(240, 8);
	expect_nothing_left(ktest_self, &grouped, &parent, parent_refs, device_add(&grouped));
	KTEST_EXPECT(!has_entry(sysfs_dev_char_kobj, "240:8"));
	put_device(&grouped);

	// Step 10: the bus step, a bus file named like "uevent".
	const device_file bus_files[] = {colliding_file, {}};
	bus_type bus = {};
	bus.name = "ktest-undo-bus";
	bus.dev_attrs = bus_files;
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	device on_bus;
	device_fixture(&on_bus, "on-bus", &parent);
	on_bus.bus = &bus;
	on_bus.groups = harmless_groups;
	expect_nothing_left(ktest_self, &on_bus, &parent, parent_refs, device_add(&on_bus));
	KTEST_EXPECT(!has_entry(&bus.p->devices_kset->kobj, "on-bus"));
	put_device(&on_bus);
	bus_unregister(&bus);

	// Step 8: the class links, a second class device of the same name elsewhere.
	device_class cls = {};
	cls.name = "ktest-undo-class";
	KTEST_EXPECT_EQ(class_register(&cls), 0);
	device classed, other_parent, classed_twin;
	device_fixture(&classed, "classed", &parent);
	classed.class_ = &cls;
	KTEST_EXPECT_EQ(device_add(&classed), 0);
	KTEST_EXPECT(has_entry(&classed.kobj, "subsystem"));
	KTEST_EXPECT(has_entry(&classed.kobj, "device"));
	device_fixture(&other_parent, "ktest-undo-2", nullptr);
	KTEST_EXPECT_EQ(device_add(&other_parent), 0);
	int other_refs = refs(&other_parent.kobj);
	device_fixture(&classed_twin, "classed", &other_parent);
	classed_twin.class_ = &cls;
	expect_nothing_left(ktest_self, &classed_twin, &other_parent, other_refs,
			    device_add(&classed_twin));
	// Its class directory under the other parent went with it.
	KTEST_EXPECT(!has_entry(&other_parent.kobj, "ktest-undo-class"));
	put_device(&classed_twin);
	device_unregister(&classed);
	KTEST_EXPECT(!has_entry(&parent.kobj, "ktest-undo-class"));
	class_unregister(&cls);

	device_unregister(&other_parent);
	device_unregister(&numbered);
	device_unregister(&parent);
}

KTEST(device_model_misuse, a_uevent_over_its_key_or_text_limit_fails_with_a_warning)
{
	if (!ktest_named_alone("device_model_misuse"))
		return;
	auto *env = static_cast<uevent_environment *>(kzalloc(sizeof(uevent_environment),
							      GFP_KERNEL));
	for (int i = 0; i < UEVENT_NUM_ENVP; ++i)
		KTEST_EXPECT_EQ(add_uevent_var(env, "K%d=%d", i, i), 0);
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(add_uevent_var(env, "ONE=MORE"), -ENOMEM);
	KTEST_EXPECT(ktest_logged_since(mark, "add_uevent_var: too many keys"));
	KTEST_EXPECT(ktest_logged_since(mark, "lib/kobject_uevent"));
	KTEST_EXPECT_EQ(env->envp_idx, UEVENT_NUM_ENVP);
	KTEST_EXPECT_STREQ(env->envp[31], "K31=31");
	// Full, the keys still end with a null: the helper takes them as its environment.
	KTEST_EXPECT(!env->envp[UEVENT_NUM_ENVP]);

	// Text: a key fits when it and its NUL fit; one byte more is refused and not recorded.
	memset(env, 0, sizeof(*env));
	char big[UEVENT_BUFFER_SIZE];
	memset(big, 'x', sizeof(big));
	big[UEVENT_BUFFER_SIZE - 1 - 2 - 1] = '\0';	// "A=" + text + NUL == 2048 - 1
	KTEST_EXPECT_EQ(add_uevent_var(env, "A=%s", big), 0);
	KTEST_EXPECT_EQ(env->buflen, UEVENT_BUFFER_SIZE - 1);
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(add_uevent_var(env, "B=%s", "y"), -ENOMEM);
	KTEST_EXPECT(ktest_logged_since(mark, "add_uevent_var: buffer size too small"));
	KTEST_EXPECT_EQ(env->envp_idx, 1);
	KTEST_EXPECT_EQ(add_uevent_var(env, "%s", ""), 0);	// the last byte: an empty key
	KTEST_EXPECT_EQ(env->buflen, UEVENT_BUFFER_SIZE);
	kfree(env);

	// A module whose path does not fit in an event's text: its "uevent" file refuses the
	// write, which sent nothing.
	char *long_name = static_cast<char *>(kmalloc(UEVENT_BUFFER_SIZE + 1, GFP_KERNEL));
	memset(long_name, 'm', UEVENT_BUFFER_SIZE);
	long_name[UEVENT_BUFFER_SIZE] = '\0';
	kobject *kobj = module_sysfs_object_find_or_create(long_name);
	KTEST_EXPECT(kobj);
	if (kobj) {
		sysfs_attribute *uevent = kobj->ktype->default_attributes[0];
		u64 before = uevent_seqnum;
		KTEST_EXPECT_EQ(kobj->ktype->ops->store(kobj, uevent, "change", 6), -ENOMEM);
		KTEST_EXPECT_EQ(uevent_seqnum, before);
		// The set's reference and ours; the release signals, the record is ours to free.
		completion released;
		init_completion(&released);
		to_module_sysfs_object(kobj)->kobj_completion = &released;
		kobject_put(kobj);
		kobject_put(kobj);
		KTEST_EXPECT(completion_done(&released));
		kfree(to_module_sysfs_object(kobj));
	}
	kfree(long_name);
}

// A device file whose mode promises what it has no callback for is reported, then made.
KTEST(device_model_misuse, a_file_mode_without_its_callback_is_warned_and_made)
{
	if (!ktest_named_alone("device_model_misuse"))
		return;
	device dev;
	device_fixture(&dev, "ktest-modes", nullptr);
	KTEST_EXPECT_EQ(device_add(&dev), 0);
	const device_file no_store = {{"ktest-no-store", 0644}, show_nothing, nullptr};
	const device_file no_show = {{"ktest-no-show", 0444}, nullptr, nullptr};
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(device_create_file(&dev, &no_store), 0);
	KTEST_EXPECT(ktest_logged_since(mark, "Attribute ktest-no-store: write permission "
					      "without 'store'"));
	KTEST_EXPECT(!ktest_logged_since(mark, "read permission without"));
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(device_create_file(&dev, &no_show), 0);
	KTEST_EXPECT(ktest_logged_since(mark, "Attribute ktest-no-show: read permission "
					      "without 'show'"));
	KTEST_EXPECT(has_entry(&dev.kobj, "ktest-no-store"));
	KTEST_EXPECT(has_entry(&dev.kobj, "ktest-no-show"));
	// Null devices are accepted and nothing is made.
	KTEST_EXPECT_EQ(device_create_file(nullptr, &no_store), 0);
	device_remove_file(&dev, &no_show);
	device_remove_file(&dev, &no_store);
	device_unregister(&dev);
}

} // namespace kernel
