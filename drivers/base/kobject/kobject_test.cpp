// Kernel objects from an owner's side: names and paths, the add that leaves nothing behind
// when it fails, the release order of the last put with its "remove" uevent, and lookups
// that never revive an object whose count reached zero.
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <lib/string.h>
#include <lib/text/string_const.h>
#include <ktest/uevent_helper_off.h>

namespace kernel {

namespace {

// A kobject type whose release records the order of releases.
struct recorded {
	kobject kobj;
};

char release_order[64];

void
recorded_release(kobject *kobj)
{
	strlcat(release_order, kobject_name(kobj), sizeof(release_order));
	strlcat(release_order, " ", sizeof(release_order));
	kfree(container_of(kobj, recorded, kobj));
}

const ktype recorded_type = {
	.release = recorded_release,
	.ops = &kobj_sysfs_ops,
	.default_attributes = nullptr,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};

kobject *
recorded_new(const char *name, kobject *parent)
{
	auto *r = static_cast<recorded *>(kzalloc(sizeof(recorded), GFP_KERNEL));
	if (!r)
		return nullptr;
	if (kobject_init_and_add(&r->kobj, &recorded_type, parent, "%s", name)) {
		kobject_put(&r->kobj);
		return nullptr;
	}
	return &r->kobj;
}

// A set whose uevent callback records every action it sees, and suppresses the helper.
char seen_actions[128];

int
record_uevent(kset *, kobject *kobj, uevent_environment *env)
{
	strlcat(seen_actions, env->envp[0] + strlen("ACTION="), sizeof(seen_actions));
	strlcat(seen_actions, ":", sizeof(seen_actions));
	strlcat(seen_actions, kobject_name(kobj), sizeof(seen_actions));
	strlcat(seen_actions, " ", sizeof(seen_actions));
	return 0;
}

const kset_event_callbacks recording_ops = {
	.filter = nullptr,
	.name = nullptr,
	.uevent = record_uevent,
};

// A set whose uevent callback keeps the keys of the last event, "|"-joined.
char last_keys[256];

int
keep_keys(kset *, kobject *, uevent_environment *env)
{
	last_keys[0] = '\0';
	for (int i = 0; i < env->envp_idx; ++i) {
		strlcat(last_keys, env->envp[i], sizeof(last_keys));
		strlcat(last_keys, "|", sizeof(last_keys));
	}
	return 0;
}

const kset_event_callbacks keeping_ops = {
	.filter = nullptr,
	.name = nullptr,
	.uevent = keep_keys,
};

// A set whose callback looks its object up by name while the object's "remove" event is
// built, which happens inside the release of its last reference.
kobject *found_while_dying;
bool looked_while_dying;

int
look_up_while_removing(kset *set, kobject *kobj, uevent_environment *env)
{
	if (!strcmp(env->envp[0], "ACTION=remove")) {
		looked_while_dying = true;
		found_while_dying = kset_lookup_by_name(set, kobject_name(kobj));
	}
	return 0;
}

const kset_event_callbacks looking_ops = {
	.filter = nullptr,
	.name = nullptr,
	.uevent = look_up_while_removing,
};

bool
has_entry(kobject *dir, const char *name)
{
	kernfs_node *kn = kernfs_find_and_get(dir->node, name);
	bool found = kn != nullptr;
	kernfs_put(kn);
	return found;
}

int
refs(kobject *kobj)
{
	return atomic_read(&kobj->refcount.refcount);
}

} // namespace

KTEST(kobject, names_and_paths)
{
	kobject *a = kobject_create_and_add("ktest-a", nullptr);
	KTEST_EXPECT(a);
	kobject *b = kobject_create_and_add("b", a);
	kobject *c = kobject_create_and_add("c/with/slashes", b);
	KTEST_EXPECT(b && c);
	KTEST_EXPECT_STREQ(kobject_name(c), "c!with!slashes");
	char *path = kobject_get_path(c, GFP_KERNEL);
	KTEST_EXPECT_STREQ(path, "/ktest-a/b/c!with!slashes");
	kfree(path);

	// An unnamed object in the chain has no path.
	kobject unnamed = {};
	kobject_init(&unnamed, &dynamic_kobject_type);
	kobject leaf = {};
	kobject_init(&leaf, &dynamic_kobject_type);
	KTEST_EXPECT_EQ(kobject_set_name(&leaf, "leaf"), 0);
	leaf.parent = &unnamed;
	KTEST_EXPECT(!kobject_get_path(&leaf, GFP_KERNEL));
	kfree_const(leaf.name);

	// A null format keeps the name.
	KTEST_EXPECT_EQ(kobject_set_name(c, nullptr), 0);
	KTEST_EXPECT_STREQ(kobject_name(c), "c!with!slashes");
	kobject_put(c);
	kobject_put(b);
	kobject_put(a);
}

// The image's own strings name objects without a copy; any other name is the object's own.
KTEST(kobject, names_from_the_image_are_kept_and_others_copied)
{
	static const char fixed[] = "ktest-fixed";
	char made[16] = "ktest-made";
	// Either side of the largest name a short block holds.
	char fits[32], over[33];
	memset(fits, 'f', sizeof(fits) - 1);
	fits[sizeof(fits) - 1] = '\0';
	memset(over, 'o', sizeof(over) - 1);
	over[sizeof(over) - 1] = '\0';
	kobject k = {};
	kobject_init(&k, &dynamic_kobject_type);
	const struct {
		const char *fmt;
		const char *arg;
		const char *want;
		bool shared;		// the name is the image's string itself
	} cases[] = {
		{"%s", fixed, "ktest-fixed", true},
		{"ktest-plain", nullptr, "ktest-plain", true},
		{"%s", made, "ktest-made", false},
		{"%s-1", fixed, "ktest-fixed-1", false},
		{"ktest/slash", nullptr, "ktest!slash", false},
		{"%s", "ktest/arg", "ktest!arg", false},
		{"%s", fits, fits, false},
		{"%s", over, over, false},
	};
	for (const auto &c : cases) {
		KTEST_EXPECT_EQ(kobject_set_name(&k, c.fmt, c.arg), 0);
		KTEST_EXPECT_STREQ(kobject_name(&k), c.want);
		KTEST_EXPECT_EQ(in_image_rodata(kobject_name(&k)), c.shared);
		if (!c.shared)
			KTEST_EXPECT(ksize(kobject_name(&k)) > strlen(c.want));
	}
	// Plain copies too hold the whole name, in a block of their own.
	const char *const buffers[] = {fits, over};
	for (const char *name : buffers) {
		const char *copy = kstrdup_const(name, GFP_KERNEL);
		KTEST_EXPECT(copy && copy != name);
		KTEST_EXPECT_STREQ(copy, name);
		KTEST_EXPECT(ksize(copy) > strlen(name));
		kfree_const(copy);
	}
	// The image's strings stay as they were, slashes and all.
	KTEST_EXPECT_STREQ(cases[4].fmt, "ktest/slash");
	KTEST_EXPECT_EQ(kobject_set_name(&k, "%s", made), 0);
	memcpy(made, "ktest-gone", 11);
	KTEST_EXPECT_STREQ(kobject_name(&k), "ktest-made");
	kfree_const(k.name);
}

KTEST(kobject, a_refused_add_leaves_no_membership_and_no_reference)
{
	kset *set = kset_create_and_add("ktest-set", nullptr, nullptr);
	KTEST_EXPECT(set);
	int set_refs = atomic_read(&set->kobj.refcount.refcount);

	// Adding an uninitialised object and a null object fail; nothing joins the set.
	kobject raw = {};
	raw.kset = set;
	KTEST_EXPECT_EQ(kobject_add(&raw, nullptr, "raw"), -EINVAL);
	KTEST_EXPECT_EQ(kobject_add(nullptr, nullptr, "null"), -EINVAL);
	KTEST_EXPECT(list_empty(&set->list));
	KTEST_EXPECT_EQ(atomic_read(&set->kobj.refcount.refcount), set_refs);
	kset_unregister(set);
}

KTEST(kobject, the_last_put_sends_one_remove_and_releases_children_first)
{
	uevent_helper_off off;
	kset *set = kset_create_and_add("ktest-events", &recording_ops, nullptr);
	KTEST_EXPECT(set);
	seen_actions[0] = release_order[0] = '\0';

	auto *announced = static_cast<recorded *>(kzalloc(sizeof(recorded), GFP_KERNEL));
	kobject_init(&announced->kobj, &recorded_type);
	announced->kobj.kset = set;
	KTEST_EXPECT_EQ(kobject_add(&announced->kobj, nullptr, "announced"), 0);
	KTEST_EXPECT_EQ(kobject_uevent(&announced->kobj, KOBJ_ADD), 0);
	kobject *child = recorded_new("child", &announced->kobj);
	kobject *quiet = recorded_new("quiet", &set->kobj);
	KTEST_EXPECT(child && quiet);

	// The parent is held by its child: dropping the owner's reference releases nothing.
	// The child's last put deletes it, which lets go of the parent before the child's own
	// release runs.
	kobject_put(&announced->kobj);
	KTEST_EXPECT_STREQ(release_order, "");
	kobject_put(child);
	KTEST_EXPECT_STREQ(release_order, "announced child ");
	// One "remove" for the object that sent "add"; the child (no kset of its own, but
	// under the set) sent none, and the quiet one none either.
	kobject_put(quiet);
	KTEST_EXPECT_STREQ(seen_actions, "add:announced remove:announced ");
	KTEST_EXPECT_STREQ(release_order, "announced child quiet ");
	kset_unregister(set);
}

KTEST(kobject, lookups_never_revive_a_dead_member)
{
	kset *set = kset_create_and_add("ktest-lookup", nullptr, nullptr);
	KTEST_EXPECT(set);
	kobject *members[2];
	for (kobject *&k : members) {
		k = static_cast<kobject *>(kzalloc(sizeof(kobject), GFP_KERNEL));
		kobject_init(k, &dynamic_kobject_type);
		k->kset = set;
	}
	kobject *first = members[0], *second = members[1];
	// Two members of the same name can only be in different directories.
	kobject *other_dir = kobject_create_and_add("elsewhere", &set->kobj);
	KTEST_EXPECT_EQ(kobject_add(first, nullptr, "twin"), 0);
	KTEST_EXPECT_EQ(kobject_add(second, other_dir, "twin"), 0);

	kobject *found = kset_lookup_by_name(set, "twin");
	KTEST_EXPECT(found == first);
	KTEST_EXPECT_EQ(atomic_read(&first->refcount.refcount), 2);
	kobject_put(found);

	// A member whose count reached zero but is still listed is not handed out, and the
	// lookup does not go on to the later one of the same name.
	atomic_set(&first->refcount.refcount, 0);
	KTEST_EXPECT(!kset_lookup_by_name(set, "twin"));
	KTEST_EXPECT(!kobject_get_unless_zero(first));
	atomic_set(&first->refcount.refcount, 1);
	KTEST_EXPECT(!kset_lookup_by_name(set, "nobody"));

	kobject_put(first);
	kobject_put(second);
	kobject_put(other_dir);
	kset_unregister(set);
}

KTEST(kobject, a_member_being_released_is_not_found)
{
	uevent_helper_off off;
	kset *set = kset_create_and_add("ktest-dying", &looking_ops, nullptr);
	KTEST_EXPECT(set);
	auto *k = static_cast<kobject *>(kzalloc(sizeof(kobject), GFP_KERNEL));
	kobject_init(k, &dynamic_kobject_type);
	k->kset = set;
	KTEST_EXPECT_EQ(kobject_add(k, nullptr, "dying"), 0);
	KTEST_EXPECT_EQ(kobject_uevent(k, KOBJ_ADD), 0);
	KTEST_EXPECT(kset_lookup_by_name(set, "dying") == k);
	kobject_put(k);

	// The last put: the "remove" event is built while the object is still listed.
	looked_while_dying = false;
	found_while_dying = nullptr;
	kobject_put(k);
	KTEST_EXPECT(looked_while_dying);
	KTEST_EXPECT(!found_while_dying);
	KTEST_EXPECT(list_empty(&set->list));
	kset_unregister(set);
}

KTEST(kobject, rename_without_a_parent_fails_and_keeps_the_count)
{
	kobject k = {};
	kobject_init(&k, &dynamic_kobject_type);
	KTEST_EXPECT_EQ(kobject_set_name(&k, "orphan"), 0);
	KTEST_EXPECT_EQ(kobject_rename(&k, "other"), -EINVAL);
	KTEST_EXPECT_EQ(atomic_read(&k.refcount.refcount), 1);
	KTEST_EXPECT_STREQ(kobject_name(&k), "orphan");
	kfree_const(k.name);
}

KTEST(kobject, rename_and_reparent_move_the_directory_and_say_where_from)
{
	uevent_helper_off off;
	kset *set = kset_create_and_add("ktest-move", &keeping_ops, nullptr);
	KTEST_EXPECT(set);
	auto *obj = static_cast<kobject *>(kzalloc(sizeof(kobject), GFP_KERNEL));
	kobject_init(obj, &dynamic_kobject_type);
	obj->kset = set;
	KTEST_EXPECT_EQ(kobject_add(obj, nullptr, "old"), 0);

	KTEST_EXPECT_EQ(kobject_rename(obj, "new"), 0);
	KTEST_EXPECT_STREQ(kobject_name(obj), "new");
	KTEST_EXPECT(!in_image_rodata(kobject_name(obj)));	// a copy of its own
	KTEST_EXPECT(has_entry(&set->kobj, "new") && !has_entry(&set->kobj, "old"));
	KTEST_EXPECT_STREQ(last_keys, "ACTION=move|DEVPATH=/ktest-move/new|SUBSYSTEM=ktest-move|"
				      "DEVPATH_OLD=/ktest-move/old|");

	// The new parent's reference is kept and the old one's dropped.
	kobject *dir = kobject_create_and_add("dir", &set->kobj);
	KTEST_EXPECT(dir);
	int set_refs = refs(&set->kobj);
	KTEST_EXPECT_EQ(kobject_reparent(obj, dir), 0);
	KTEST_EXPECT(obj->parent == dir);
	KTEST_EXPECT_EQ(refs(dir), 2);
	KTEST_EXPECT_EQ(refs(&set->kobj), set_refs - 1);
	KTEST_EXPECT(has_entry(dir, "new") && !has_entry(&set->kobj, "new"));
	KTEST_EXPECT_STREQ(last_keys, "ACTION=move|DEVPATH=/ktest-move/dir/new|"
				      "SUBSYSTEM=ktest-move|DEVPATH_OLD=/ktest-move/new|");

	// Without a new parent the object goes back under its set.
	KTEST_EXPECT_EQ(kobject_reparent(obj, nullptr), 0);
	KTEST_EXPECT(obj->parent == &set->kobj);
	KTEST_EXPECT_EQ(refs(dir), 1);
	KTEST_EXPECT_EQ(refs(&set->kobj), set_refs);
	KTEST_EXPECT(has_entry(&set->kobj, "new") && !has_entry(dir, "new"));

	kobject_put(obj);
	kobject_put(dir);
	kset_unregister(set);
}

} // namespace kernel
