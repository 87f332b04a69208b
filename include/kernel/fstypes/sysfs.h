// sysfs: the kernel's objects as a tree under /sys. Every added kobject is a directory, its
// attributes are small text files (one value each, at most one page) or binary files, and
// relations between objects are symlinks. sysfs is a thin layer over one kernfs hierarchy:
// kobjects map to directory nodes (the kobject is the node's private pointer), attributes
// to file nodes whose callbacks reach the kobject's ktype sysfs_ops.
//
// Text files: show fills at most 4095 bytes of a zeroed 4096-byte page and returns the
// count (more is cut to 4095); store receives at most one page of NUL-terminated text and
// returns the bytes consumed. Both return a negative error number on failure.
//
// All calls run in process context and may sleep. The file-creation calls expect a kobject
// with a directory and a non-null attribute.
#pragma once

#include <kernel/types.h>
#include <uapi/fs/magic.h>

namespace kernel {

struct file;
struct kernfs_node;
struct kobject;
struct vm_area_struct;

struct sysfs_attribute {
	const char *name;
	u16 mode;
};

struct sysfs_binary_attribute {
	sysfs_attribute attr;
	u32 size;			// 0: unbounded
	void *private_data;
	ssize_t (*read)(file *f, kobject *kobj, sysfs_binary_attribute *attr, char *buf,
			s64 pos, size_t count);
	ssize_t (*write)(file *f, kobject *kobj, sysfs_binary_attribute *attr, char *buf,
			 s64 pos, size_t count);
	int (*mmap)(file *f, kobject *kobj, sysfs_binary_attribute *attr, vm_area_struct *vma);
};

// An attribute group: in the subdirectory name (or the kobject's own directory when null).
// is_visible (may be null) gives the mode bits added to an attribute's own, 0 hides it.
// Both arrays are null-terminated and may be null.
struct sysfs_attribute_set {
	const char *name;
	u16 (*is_visible)(kobject *kobj, sysfs_attribute *attr, int index);
	sysfs_attribute **attributes;
	sysfs_binary_attribute **binary_attributes;
};

// The show/store pair of a kind of kobject (its ktype); either may be null, which makes
// its files write-only or read-only.
struct sysfs_ops {
	ssize_t (*show)(kobject *kobj, sysfs_attribute *attr, char *buf);
	ssize_t (*store)(kobject *kobj, sysfs_attribute *attr, const char *buf, size_t count);
};

// Start-up (the VFS mount set-up): the hierarchy and the "sysfs" type. 0 or an error.
[[nodiscard]] int sysfs_boot_setup();

// The hierarchy's root node: the directory of kobjects without a parent.
[[nodiscard]] kernfs_node *sysfs_root_node();

// Attribute files. Removal by name; absent files are ignored.
[[nodiscard]] int sysfs_create_file_ns(kobject *kobj, const sysfs_attribute *attr,
				       const void *ns);
[[nodiscard]] inline int
sysfs_create_file(kobject *kobj, const sysfs_attribute *attr)
{
	return sysfs_create_file_ns(kobj, attr, nullptr);
}
// Creates each in order; when one fails, removes it and every one before it by name.
[[nodiscard]] int sysfs_create_files(kobject *kobj, sysfs_attribute *const *attrs);
[[nodiscard]] int sysfs_create_bin_file(kobject *kobj, const sysfs_binary_attribute *attr);
void sysfs_remove_file_ns(kobject *kobj, const sysfs_attribute *attr, const void *ns);
inline void
sysfs_remove_file(kobject *kobj, const sysfs_attribute *attr)
{
	sysfs_remove_file_ns(kobj, attr, nullptr);
}
void sysfs_remove_files(kobject *kobj, sysfs_attribute *const *attrs);
void sysfs_remove_bin_file(kobject *kobj, const sysfs_binary_attribute *attr);
// In the named group's subdirectory (-ENOENT when absent) or, for null, the directory.
[[nodiscard]] int sysfs_add_file_to_group(kobject *kobj, const sysfs_attribute *attr,
					  const char *group);
void sysfs_remove_file_from_group(kobject *kobj, const sysfs_attribute *attr,
				  const char *group);
// New permission bits for an existing file: 0, -ENOENT or -ENOMEM.
[[nodiscard]] int sysfs_chmod_file(kobject *kobj, const sysfs_attribute *attr, u16 mode);
// From a store of attr itself: whether this call removed the file.
bool sysfs_file_remove_own(kobject *kobj, const sysfs_attribute *attr);
// Wakes the pollers of kobj's [dir/]attr; nothing when a name is not found.
void sysfs_notify(kobject *kobj, const char *dir, const char *attr);

// Groups.
[[nodiscard]] int sysfs_create_group(kobject *kobj, const sysfs_attribute_set *grp);
[[nodiscard]] int sysfs_update_group(kobject *kobj, const sysfs_attribute_set *grp);
// A null array is 0; when one fails, the groups before it are removed, last first.
[[nodiscard]] int sysfs_create_groups(kobject *kobj, const sysfs_attribute_set *const *groups);
void sysfs_remove_group(kobject *kobj, const sysfs_attribute_set *grp);
void sysfs_remove_groups(kobject *kobj, const sysfs_attribute_set *const *groups);
[[nodiscard]] int sysfs_merge_group(kobject *kobj, const sysfs_attribute_set *grp);
void sysfs_unmerge_group(kobject *kobj, const sysfs_attribute_set *grp);
[[nodiscard]] int sysfs_add_link_to_group(kobject *kobj, const char *group, kobject *target,
					  const char *link_name);
void sysfs_remove_link_from_group(kobject *kobj, const char *group, const char *link_name);

// Links, in kobj's directory or, for a null kobj, the sysfs root.
// 0, -EFAULT (kobj has no directory), -ENOENT (the target has none), -EEXIST.
[[nodiscard]] int sysfs_create_link(kobject *kobj, kobject *target, const char *name);
void sysfs_remove_link(kobject *kobj, const char *name);
[[nodiscard]] int sysfs_rename_link_ns(kobject *kobj, kobject *target, const char *old_name,
				       const char *new_name, const void *new_ns);
void sysfs_drop_link_for_target(kobject *kobj, kobject *target, const char *name);

// The directories of kobjects (the kobject layer's calls). make: 0, -ENOENT (the parent
// has no directory), -EEXIST or -ENOMEM; kobj->node is set on success.
[[nodiscard]] int sysfs_make_kobject_dir(kobject *kobj, const void *ns);
void sysfs_drop_kobject_dir(kobject *kobj);
[[nodiscard]] int sysfs_rename_kobject_dir(kobject *kobj, const char *new_name,
					   const void *new_ns);
[[nodiscard]] int sysfs_move_kobject_dir(kobject *kobj, kobject *new_parent,
					 const void *new_ns);

} // namespace kernel
