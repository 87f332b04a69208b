// /sys/kernel: the kernel's own switches and counters as files, and "notes", the kernel's
// ELF note section (its build identity) as the linker script bounds it. The uevent helper
// path is the same setting as the sysctl kernel.hotplug.
#include <kernel/cred/capability.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/rcupdate.h>
#include <lib/compiler.h>
#include <lib/text/kstrtox.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

// Weak so that an image linked without notes shows an empty file instead of failing to link.
extern "C" [[gnu::weak]] const char __start_notes[];
extern "C" [[gnu::weak]] const char __stop_notes[];

namespace kernel {

kobject *kernel_kobj;

namespace {

constexpr size_t page_size = 4096;

size_t
notes_size()
{
	return __start_notes && __stop_notes ? static_cast<size_t>(__stop_notes - __start_notes) : 0;
}

ssize_t
notes_read(file *, kobject *, sysfs_binary_attribute *, char *buf, s64 pos, size_t count)
{
	const size_t size = notes_size();
	if (pos < 0 || static_cast<u64>(pos) >= size)
		return 0;
	if (count > size - static_cast<size_t>(pos))
		count = size - static_cast<size_t>(pos);
	memcpy(buf, __start_notes + pos, count);
	return static_cast<ssize_t>(count);
}

// Its size is the section's, set when the file is made.
sysfs_binary_attribute notes_attr = {{"notes", 0444}, 0, nullptr, notes_read, nullptr, nullptr};

ssize_t
fscaps_show(kobject *, kobject_attribute *, char *buf)
{
	return scnprintf(buf, page_size, "%d\n", file_caps_enabled);
}

ssize_t
uevent_seqnum_show(kobject *, kobject_attribute *, char *buf)
{
	return scnprintf(buf, page_size, "%llu\n", static_cast<unsigned long long>(uevent_seqnum));
}

ssize_t
uevent_helper_show(kobject *, kobject_attribute *, char *buf)
{
	return scnprintf(buf, page_size, "%s\n", uevent_helper);
}

ssize_t
uevent_helper_store(kobject *, kobject_attribute *, const char *buf, size_t count)
{
	if (count + 1 > sizeof(uevent_helper))
		return -ENOENT;
	memcpy(uevent_helper, buf, count);
	uevent_helper[count] = '\0';
	if (count && uevent_helper[count - 1] == '\n')
		uevent_helper[count - 1] = '\0';
	return static_cast<ssize_t>(count);
}

ssize_t
rcu_expedited_show(kobject *, kobject_attribute *, char *buf)
{
	return scnprintf(buf, page_size, "%d\n", rcu_expedited);
}

ssize_t
rcu_expedited_store(kobject *, kobject_attribute *, const char *buf, size_t count)
{
	if (kstrtoint(buf, 0, &rcu_expedited))
		return -EINVAL;
	return static_cast<ssize_t>(count);
}

kobject_attribute fscaps_attr = {{"fscaps", 0444}, fscaps_show, nullptr};
kobject_attribute uevent_seqnum_attr = {{"uevent_seqnum", 0444}, uevent_seqnum_show, nullptr};
kobject_attribute uevent_helper_attr = {{"uevent_helper", 0644}, uevent_helper_show,
					uevent_helper_store};
kobject_attribute rcu_expedited_attr = {{"rcu_expedited", 0644}, rcu_expedited_show,
					rcu_expedited_store};

sysfs_attribute *kernel_attrs[] = {
	&fscaps_attr.attr,
	&uevent_seqnum_attr.attr,
	&uevent_helper_attr.attr,
	&rcu_expedited_attr.attr,
	nullptr,
};

const sysfs_attribute_set kernel_attr_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.attributes = kernel_attrs,
	.binary_attributes = nullptr,
};

__init int
kernel_sysfs_init()
{
	kernel_kobj = kobject_create_and_add("kernel", nullptr);
	if (!kernel_kobj)
		return -ENOMEM;
	int error = sysfs_create_group(kernel_kobj, &kernel_attr_group);
	if (error)
		goto out_put;
	notes_attr.size = static_cast<u32>(notes_size());
	error = sysfs_create_bin_file(kernel_kobj, &notes_attr);
	if (error)
		goto out_group;
	return 0;

out_group:
	sysfs_remove_group(kernel_kobj, &kernel_attr_group);
out_put:
	kobject_put(kernel_kobj);
	kernel_kobj = nullptr;
	return error;
}

} // namespace

core_initcall(kernel_sysfs_init);

} // namespace kernel
