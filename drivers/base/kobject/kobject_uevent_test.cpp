// Uevents: the action words, the key order a kset's callback sees, which events take a
// sequence number, and "uevent" files that report an event they could not send. Overflow
// of an environment warns, so its cases run with the misuse suite.
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_sysfs.h>
#include <kernel/sched/completion.h>
#include <lib/string.h>
#include <ktest/uevent_helper_off.h>

#include "../device/core_internal.h"

namespace kernel {

namespace {

char keys_seen[512];
bool filter_passes = true;

int
keep_filter(kset *, kobject *)
{
	return filter_passes;
}

const char *
fixed_name(kset *, kobject *)
{
	return "ktest-subsystem";
}

// Records the keys in order, then adds one of its own.
int
join_keys(kset *, kobject *, uevent_environment *env)
{
	keys_seen[0] = '\0';
	for (int i = 0; i < env->envp_idx; ++i) {
		strlcat(keys_seen, env->envp[i], sizeof(keys_seen));
		strlcat(keys_seen, "|", sizeof(keys_seen));
	}
	return add_uevent_var(env, "KSET=%d", 1);
}

const kset_event_callbacks recording_ops = {
	.filter = keep_filter,
	.name = fixed_name,
	.uevent = join_keys,
};

// A bus whose devices' keys cannot be had while keys_fail is set.
bool keys_fail;

int
failing_keys(device *, uevent_environment *)
{
	return keys_fail ? -ENOMEM : 0;
}

void
static_release(device *)
{
}

} // namespace

KTEST(uevent, action_words_parse_exactly)
{
	const struct {
		const char *text;
		int error;
		kobject_action action;
	} cases[] = {
		{"change", 0, KOBJ_CHANGE},
		{"change\n", 0, KOBJ_CHANGE},
		{"add", 0, KOBJ_ADD},
		{"offline\n", 0, KOBJ_OFFLINE},
		{"chang", -EINVAL, KOBJ_ADD},
		{"changes", -EINVAL, KOBJ_ADD},
		{"change\n\n", -EINVAL, KOBJ_ADD},
		{"", -EINVAL, KOBJ_ADD},
		{"\n", -EINVAL, KOBJ_ADD},
	};
	for (const auto &c : cases) {
		kobject_action action = KOBJ_ADD;
		KTEST_EXPECT_EQ(kobject_parse_action(c.text, strlen(c.text), &action), c.error);
		if (!c.error)
			KTEST_EXPECT_EQ(action, c.action);
	}
	// A NUL counted in the length is allowed like a newline.
	kobject_action action;
	KTEST_EXPECT_EQ(kobject_parse_action("move", 5, &action), 0);
	KTEST_EXPECT_EQ(action, KOBJ_MOVE);
}

KTEST(uevent, keys_come_in_order_and_only_sent_events_are_numbered)
{
	uevent_helper_off off;
	kset *set = kset_create_and_add("ktest-uevents", &recording_ops, nullptr);
	KTEST_EXPECT(set);
	kobject *dev = kobject_create_and_add("x", nullptr);
	dev->kset = set;	// a member without having joined: only the kset matters here
	kobject *child = kobject_create_and_add("y", dev);

	u64 before = uevent_seqnum;
	char extra[] = "EXTRA=1";
	char *extras[] = {extra, nullptr};
	KTEST_EXPECT_EQ(kobject_uevent_env(child, KOBJ_CHANGE, extras), 0);
	KTEST_EXPECT_STREQ(keys_seen, "ACTION=change|DEVPATH=/x/y|SUBSYSTEM=ktest-subsystem|EXTRA=1|");
	KTEST_EXPECT_EQ(uevent_seqnum, before + 1);

	// Suppressed, filtered out, or without any kset above: nothing sent, no number used.
	child->state |= KOBJ_STATE_UEVENT_SUPPRESS;
	KTEST_EXPECT_EQ(kobject_uevent(child, KOBJ_CHANGE), 0);
	child->state &= ~KOBJ_STATE_UEVENT_SUPPRESS;
	filter_passes = false;
	KTEST_EXPECT_EQ(kobject_uevent(child, KOBJ_CHANGE), 0);
	filter_passes = true;
	kobject *lone = kobject_create_and_add("ktest-lone", nullptr);
	KTEST_EXPECT_EQ(kobject_uevent(lone, KOBJ_ADD), -EINVAL);
	KTEST_EXPECT(!(lone->state & KOBJ_STATE_ADD_SENT));
	KTEST_EXPECT_EQ(uevent_seqnum, before + 1);

	// The sent bits follow the actions.
	KTEST_EXPECT_EQ(kobject_uevent(child, KOBJ_ADD), 0);
	KTEST_EXPECT(child->state & KOBJ_STATE_ADD_SENT);
	KTEST_EXPECT_EQ(kobject_uevent(child, KOBJ_REMOVE), 0);
	KTEST_EXPECT(child->state & KOBJ_STATE_REMOVE_SENT);
	KTEST_EXPECT_EQ(uevent_seqnum, before + 3);

	kobject_put(lone);
	kobject_put(child);
	dev->kset = nullptr;
	kobject_put(dev);
	kset_unregister(set);
}

KTEST(uevent, a_uevent_file_write_fails_when_no_event_goes_out)
{
	uevent_helper_off off;
	// A device on a bus: an unknown word and keys that cannot be had are the writer's
	// errors.
	static bus_type bus;
	memset(&bus, 0, sizeof(bus));
	bus.name = "ktest-uevent-bus";
	bus.uevent = failing_keys;
	KTEST_EXPECT_EQ(bus_register(&bus), 0);
	static device dev;
	memset(&dev, 0, sizeof(dev));
	device_initialize(&dev);
	dev.release = static_release;
	dev.bus = &bus;
	KTEST_EXPECT_EQ(dev_set_name(&dev, "ktest-uevent-file"), 0);
	KTEST_EXPECT_EQ(device_add(&dev), 0);
	const device_file *file = &device_uevent_file;
	u64 before = uevent_seqnum;
	KTEST_EXPECT_EQ(file->store(&dev, file, "change\n", 7), 7);
	KTEST_EXPECT_EQ(uevent_seqnum, before + 1);
	KTEST_EXPECT_EQ(file->store(&dev, file, "bogus", 5), -EINVAL);
	keys_fail = true;
	KTEST_EXPECT_EQ(file->store(&dev, file, "change", 6), -ENOMEM);
	keys_fail = false;
	KTEST_EXPECT_EQ(uevent_seqnum, before + 1);
	device_unregister(&dev);
	bus_unregister(&bus);

	// A module: an action word sends the event, anything else is the writer's error.
	kobject *kobj = module_sysfs_object_find_or_create("ktest-module");
	KTEST_ASSERT(kobj);
	sysfs_attribute *uevent = kobj->ktype->default_attributes[0];
	KTEST_EXPECT_STREQ(uevent->name, "uevent");
	before = uevent_seqnum;
	KTEST_EXPECT_EQ(kobj->ktype->ops->store(kobj, uevent, "change", 6), 6);
	KTEST_EXPECT_EQ(kobj->ktype->ops->store(kobj, uevent, "chang", 5), -EINVAL);
	KTEST_EXPECT_EQ(uevent_seqnum, before + 1);
	// The set's reference and ours; the release signals, the record is ours to free.
	completion released;
	init_completion(&released);
	to_module_sysfs_object(kobj)->kobj_completion = &released;
	kobject_put(kobj);
	kobject_put(kobj);
	KTEST_EXPECT(completion_done(&released));
	kfree(to_module_sysfs_object(kobj));
}

} // namespace kernel
