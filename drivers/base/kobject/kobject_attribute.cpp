// The files of plain kobjects: the show/store pair of the dynamic ktypes, which hands each
// file to its kobject_attribute callbacks.
#include <kernel/container_of.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>

namespace kernel {

namespace {

kobject_attribute *
to_kobject_attribute(sysfs_attribute *attr)
{
	return container_of(attr, kobject_attribute, attr);
}

ssize_t
kobj_sysfs_show(kobject *kobj, sysfs_attribute *attr, char *buf)
{
	kobject_attribute *file = to_kobject_attribute(attr);
	return file->show ? file->show(kobj, file, buf) : -EIO;
}

ssize_t
kobj_sysfs_store(kobject *kobj, sysfs_attribute *attr, const char *buf, size_t count)
{
	kobject_attribute *file = to_kobject_attribute(attr);
	return file->store ? file->store(kobj, file, buf, count) : -EIO;
}

} // namespace

const sysfs_ops kobj_sysfs_ops = {
	.show = kobj_sysfs_show,
	.store = kobj_sysfs_store,
};

} // namespace kernel
