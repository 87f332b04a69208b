// Kernel sets: a kobject that groups member kobjects and gives them uevent callbacks.
// Members join at kobject_add and leave at kobject_del; the member list changes without a
// lock (process context, uniprocessor, not preemptible).
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <lib/string.h>
#include <lib/text/string_const.h>

#include "kobject_internal.h"

namespace kernel {

int
kset_register(kset *set)
{
	if (!set)
		return -EINVAL;
	kobject_init_internal(&set->kobj);
	list_init(&set->list);
	int error = kobject_add_internal(&set->kobj);
	if (error)
		return error;
	(void)kobject_uevent(&set->kobj, KOBJ_ADD);
	return 0;
}

void
kset_unregister(kset *set)
{
	if (!set)
		return;
	kobject_del(&set->kobj);
	kobject_put(&set->kobj);
}

kset *
kset_create_and_add(const char *name, const kset_event_callbacks *uevent_ops, kobject *parent)
{
	auto *set = static_cast<kset *>(kzalloc(sizeof(kset), GFP_KERNEL));
	if (!set)
		return nullptr;
	if (kobject_set_name(&set->kobj, "%s", name)) {
		kfree(set);
		return nullptr;
	}
	set->uevent_ops = uevent_ops;
	set->kobj.parent = parent;
	set->kobj.ktype = &dynamic_kset_type;
	set->kobj.kset = nullptr;
	if (kset_register(set)) {
		kfree_const(set->kobj.name);
		kfree(set);
		return nullptr;
	}
	return set;
}

kobject *
kset_lookup_by_name(kset *set, const char *name)
{
	kobject *k;
	list_for_each_entry(k, &set->list, entry) {
		if (kobject_name(k) && !strcmp(kobject_name(k), name))
			return kobject_get_unless_zero(k);
	}
	return nullptr;
}

} // namespace kernel
