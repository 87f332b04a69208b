// The registry of kobject namespace types: how sysfs directories and uevents of network
// devices are tagged with their network namespace. One slot per type; only the network
// type exists, and the network code registers its one instance. Changed without a lock
// (start-up, process context).
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

const kobject_namespace_ops *ns_ops[KOBJ_NS_TYPES];

const kobject_namespace_ops *
registered(kobj_ns_type type)
{
	return type == KOBJ_NS_TYPE_NET ? ns_ops[type] : nullptr;
}

} // namespace

__init int
kobj_ns_ops_register(const kobject_namespace_ops *ops)
{
	if (ops->type != KOBJ_NS_TYPE_NET)
		return -EINVAL;
	if (ns_ops[ops->type])
		return -EBUSY;
	ns_ops[ops->type] = ops;
	return 0;
}

bool
kobj_ns_may_mount_current(kobj_ns_type type)
{
	const kobject_namespace_ops *ops = registered(type);
	return !ops || !ops->may_mount || ops->may_mount();
}

void *
kobj_ns_take_current(kobj_ns_type type)
{
	const kobject_namespace_ops *ops = registered(type);
	return ops && ops->take_current ? ops->take_current() : nullptr;
}

void
kobj_ns_release(kobj_ns_type type, void *tag)
{
	const kobject_namespace_ops *ops = registered(type);
	if (ops && ops->drop)
		ops->drop(tag);
}

const kobject_namespace_ops *
kobject_ns_ops_of(kobject *kobj)
{
	kobject *parent = kobj->parent;
	if (parent && parent->ktype && parent->ktype->child_ns_type)
		return parent->ktype->child_ns_type(parent);
	return nullptr;
}

const void *
kobject_ns_tag(kobject *kobj)
{
	const kobject_namespace_ops *ops = kobject_ns_ops_of(kobj);
	if (ops && ops->type != KOBJ_NS_TYPE_NONE)
		return kobj->ktype->namespace_tag(kobj);
	return nullptr;
}

} // namespace kernel
