// Name collisions in sysfs: a duplicate file, link or group directory is refused with the
// warning that names the directory's full path, and a call that creates several files and
// fails part-way removes only what it created itself; a file that already had the name it
// failed on stays. These cases print warning reports, so the suite runs only when the boot
// arguments name it ("ktest=sysfs_misuse"), never under "ktest=all".
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/init/init.h>
#include <kernel/ktest.h>
#include <lib/string.h>

namespace kernel {

namespace {

// The attribute whose file dir/name is, or null when there is none.
const void *
owner_of(kernfs_node *dir, const char *name)
{
	kernfs_node *kn = kernfs_find_and_get(dir, name);
	if (!kn)
		return nullptr;
	const void *attr = kn->priv;
	kernfs_put(kn);
	return attr;
}

// Every attribute shares one name with an attribute of another record, as two subsystems
// would that pick the same file name.
sysfs_attribute first = {"first", 0444};
sysfs_attribute taken_before = {"taken", 0444};
sysfs_attribute taken_again = {"taken", 0444};
sysfs_attribute third = {"third", 0444};
sysfs_attribute *colliding[] = {&first, &taken_again, &third, nullptr};
const sysfs_attribute_set colliding_set = {nullptr, nullptr, colliding, nullptr};
sysfs_attribute inner = {"inner", 0444};
sysfs_attribute *inner_attrs[] = {&inner, nullptr};
const sysfs_attribute_set named_set = {"grp", nullptr, inner_attrs, nullptr};
sysfs_attribute *clean[] = {&third, nullptr};
const sysfs_attribute_set clean_set = {"clean", nullptr, clean, nullptr};
const sysfs_attribute_set *two_sets[] = {&clean_set, &colliding_set, nullptr};
sysfs_attribute inner_again = {"inner", 0444};
sysfs_attribute *merge_attrs[] = {&first, &inner_again, nullptr};
const sysfs_attribute_set merge_set = {"grp", nullptr, merge_attrs, nullptr};

} // namespace

KTEST(sysfs_misuse, a_duplicate_name_is_refused_with_the_full_path)
{
	if (!ktest_named_alone("sysfs_misuse"))
		return;
	kobject *kobj = kobject_create_and_add("ktest-sysfs-dup", nullptr);
	kobject *peer = kobject_create_and_add("ktest-sysfs-peer", nullptr);
	KTEST_EXPECT(kobj && peer);
	if (kobj && peer) {
		const struct {
			int (*create)(kobject *kobj, kobject *peer);
			const char *warning;
		} cases[] = {
			{[](kobject *k, kobject *) { return sysfs_create_file(k, &taken_again); },
			 "sysfs: cannot create duplicate filename '/ktest-sysfs-dup/taken'"},
			{[](kobject *k, kobject *p) { return sysfs_create_link(k, p, "peer"); },
			 "sysfs: cannot create duplicate filename '/ktest-sysfs-dup/peer'"},
			{[](kobject *k, kobject *) { return sysfs_update_group(k, &named_set); },
			 "sysfs: cannot create duplicate filename '/ktest-sysfs-dup/grp'"},
			{[](kobject *k, kobject *p) { return sysfs_add_link_to_group(k, "grp", p, "inner"); },
			 "sysfs: cannot create duplicate filename '/ktest-sysfs-dup/grp/inner'"},
		};
		KTEST_EXPECT_EQ(sysfs_create_file(kobj, &taken_before), 0);
		KTEST_EXPECT_EQ(sysfs_create_link(kobj, peer, "peer"), 0);
		KTEST_EXPECT_EQ(sysfs_create_group(kobj, &named_set), 0);
		for (const auto &c : cases) {
			const u32 mark = ktest_log_mark();
			KTEST_EXPECT_EQ(c.create(kobj, peer), -EEXIST);
			KTEST_EXPECT(ktest_logged_since(mark, c.warning));
		}
		KTEST_EXPECT(owner_of(kobj->node, "taken") == &taken_before);
	}
	kobject_put(peer);
	kobject_put(kobj);
}

KTEST(sysfs_misuse, a_failed_multi_file_create_removes_only_its_own_files)
{
	if (!ktest_named_alone("sysfs_misuse"))
		return;
	kobject *kobj = kobject_create_and_add("ktest-sysfs-partial", nullptr);
	KTEST_ASSERT(kobj);
	KTEST_EXPECT_EQ(sysfs_create_file(kobj, &taken_before), 0);
	kernfs_node *dir = kobj->node;

	// Each call creates "first", fails on "taken" and never reaches "third".
	const struct {
		const char *what;
		int (*create)(kobject *kobj);
	} cases[] = {
		{"files", [](kobject *k) { return sysfs_create_files(k, colliding); }},
		{"group", [](kobject *k) { return sysfs_create_group(k, &colliding_set); }},
		{"groups", [](kobject *k) { return sysfs_create_groups(k, two_sets); }},
	};
	for (const auto &c : cases) {
		KTEST_EXPECT_EQ(c.create(kobj), -EEXIST);
		KTEST_EXPECT(!owner_of(dir, "first"));
		KTEST_EXPECT(owner_of(dir, "taken") == &taken_before);
		KTEST_EXPECT(!owner_of(dir, "third"));
		KTEST_EXPECT(!owner_of(dir, "clean"));	// the set created before goes too
	}

	// Merging into a group's directory: the same, with the group's file kept.
	KTEST_EXPECT_EQ(sysfs_create_group(kobj, &named_set), 0);
	KTEST_EXPECT_EQ(sysfs_merge_group(kobj, &merge_set), -EEXIST);
	kernfs_node *grp = kernfs_find_and_get(dir, "grp");
	KTEST_EXPECT(grp);
	KTEST_EXPECT(!owner_of(grp, "first"));
	KTEST_EXPECT(owner_of(grp, "inner") == &inner);
	kernfs_put(grp);
	kobject_put(kobj);
}

} // namespace kernel
