// Attribute groups: a set of attributes (text and binary) created together in the
// kobject's directory or in a subdirectory named after the group, with a visibility
// callback that hides attributes or adds mode bits; merging into an existing group's
// subdirectory; and links inside a group's subdirectory.
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>

#include "sysfs_internal.h"

namespace kernel {

namespace {

// Removes what a failed build made in dir: the attributes before index failed_attr and
// the binary attributes before failed_bin (each only when its file is its own).
void
group_undo(kernfs_node *dir, const sysfs_attribute_set *grp, int failed_attr, int failed_bin)
{
	// A failed_bin of 0 skips this loop, so a caller whose set has no binary array can pass 0 and
	// the null pointer is never followed.
	for (int i = failed_bin - 1; i >= 0; i--)
		sysfs_remove_own_file(dir, &grp->binary_attributes[i]->attr);
	for (int i = failed_attr - 1; i >= 0; i--)
		sysfs_remove_own_file(dir, grp->attributes[i]);
}

// Removes by name and ignores the result, because an attribute that the visibility callback hid
// has no file here.
void
group_remove_files(kernfs_node *dir, const sysfs_attribute_set *grp)
{
	if (grp->attributes)
		for (sysfs_attribute *const *attr = grp->attributes; *attr; attr++)
			(void)kernfs_remove_child(dir, (*attr)->name, nullptr);
	if (grp->binary_attributes)
		for (sysfs_binary_attribute *const *battr = grp->binary_attributes; *battr; battr++)
			(void)kernfs_remove_child(dir, (*battr)->attr.name, nullptr);
}

int
group_create_files(kernfs_node *dir, kobject *kobj, const sysfs_attribute_set *grp,
		   bool update)
{
	// Declared outside the text loop because the binary loop needs it too: there it holds the
	// number of text attributes, or 0 when the set has none.
	int i = 0;
	int err = 0;
	if (grp->attributes) {
		for (; grp->attributes[i]; i++) {
			sysfs_attribute *attr = grp->attributes[i];
			u16 mode = attr->mode;
			// An update re-creates every file, so that visibility is asked again.
			if (update)
				(void)kernfs_remove_child(dir, attr->name, nullptr);
			// The callback gets the attribute's index in the array. A result of 0 leaves the file
			// out; after an update's removal above, that is how a file disappears.
			if (grp->is_visible) {
				mode = grp->is_visible(kobj, attr, i);
				if (!mode)
					continue;
			}
			// The callback's bits are added to the attribute's own, so it can widen a mode but not
			// narrow it: 0444 with a result of 0200 gives 0644.
			err = sysfs_add_attribute_file(dir, attr, false, u16(attr->mode | mode),
						       nullptr);
			if (err) {
				group_undo(dir, grp, i, 0);
				return err;
			}
		}
	}
	// Binary attributes bypass is_visible and keep their declared mode.
	if (grp->binary_attributes) {
		for (int b = 0; grp->binary_attributes[b]; b++) {
			sysfs_binary_attribute *battr = grp->binary_attributes[b];
			if (update)
				(void)kernfs_remove_child(dir, battr->attr.name, nullptr);
			err = sysfs_add_attribute_file(dir, &battr->attr, true, battr->attr.mode,
						       nullptr);
			if (err) {
				// All i text attributes are undone along with the binary ones before b. The one at
				// b is left out, since its name may belong to another attribute's file.
				group_undo(dir, grp, i, b);
				return err;
			}
		}
	}
	return 0;
}

// Makes or refreshes the files of one group. With a name, an update also tries to create the
// directory, so it gets -EEXIST while that directory is still there; only an unnamed group is
// refreshed in place.
int
sysfs_group_build(kobject *kobj, bool update, const sysfs_attribute_set *grp)
{
	if (!kobj->node)
		return -EINVAL;
	if (!grp->attributes && !grp->binary_attributes) {
		warn_slowpath_fmt("fs/sysfs/group", __LINE__,
				  "sysfs: (bin_)attrs not set by subsystem for group: %s/%s\n",
				  kobject_name(kobj), grp->name ? grp->name : "");
		return -EINVAL;
	}
	kernfs_node *dir = kobj->node;
	if (grp->name) {
		dir = kernfs_dir_create(kobj->node, grp->name, S_IFDIR | 0755, kobj, nullptr);
		if (IS_ERR(dir)) {
			if (PTR_ERR(dir) == -EEXIST)
				sysfs_warn_duplicate(kobj->node, grp->name);
			return int(PTR_ERR(dir));
		}
	}
	// The extra reference keeps the node valid through the removal below until the final put.
	kernfs_get(dir);
	const int err = group_create_files(dir, kobj, grp, update);
	// Only a directory made by this call goes. An unnamed group lives in the kobject's own
	// directory, which has to stay.
	if (err && grp->name)
		kernfs_node_remove(dir);
	kernfs_put(dir);
	return err;
}

} // namespace

int
sysfs_create_group(kobject *kobj, const sysfs_attribute_set *grp)
{
	return sysfs_group_build(kobj, false, grp);
}

int
sysfs_update_group(kobject *kobj, const sysfs_attribute_set *grp)
{
	return sysfs_group_build(kobj, true, grp);
}

int
sysfs_create_groups(kobject *kobj, const sysfs_attribute_set *const *groups)
{
	if (!groups)
		return 0;
	for (int i = 0; groups[i]; i++) {
		const int err = sysfs_create_group(kobj, groups[i]);
		if (err) {
			// The set that failed has already undone its own files, so the rollback starts one
			// before it: a failure at index 2 removes set 1, then set 0.
			while (--i >= 0)
				sysfs_remove_group(kobj, groups[i]);
			return err;
		}
	}
	return 0;
}

void
sysfs_remove_group(kobject *kobj, const sysfs_attribute_set *grp)
{
	kernfs_node *parent = kobj->node;
	kernfs_node *dir;
	if (grp->name) {
		dir = kernfs_find_and_get(parent, grp->name);
		if (!dir) {
			warn_slowpath_fmt("fs/sysfs/group", __LINE__,
					  KERN_WARNING "sysfs group %p not found for kobject '%s'\n",
					  static_cast<const void *>(grp), kobject_name(kobj));
			return;
		}
	} else {
		// Takes a reference just as the lookup does, so that the one put at the end balances both
		// branches.
		dir = parent;
		kernfs_get(dir);
	}
	group_remove_files(dir, grp);
	if (grp->name)
		kernfs_node_remove(dir);
	kernfs_put(dir);
}

void
sysfs_remove_groups(kobject *kobj, const sysfs_attribute_set *const *groups)
{
	if (!groups)
		return;
	for (int i = 0; groups[i]; i++)
		sysfs_remove_group(kobj, groups[i]);
}

// Adds text attributes to a group directory that already exists, with their declared modes;
// is_visible and binary_attributes are not consulted.
int
sysfs_merge_group(kobject *kobj, const sysfs_attribute_set *grp)
{
	kernfs_node *dir = kernfs_find_and_get(kobj->node, grp->name);
	if (!dir)
		return -ENOENT;
	int err = 0;
	if (grp->attributes) {
		for (int i = 0; grp->attributes[i]; i++) {
			err = sysfs_add_attribute_file(dir, grp->attributes[i], false,
						       grp->attributes[i]->mode, nullptr);
			if (err) {
				// Takes back only the files this merge added; the directory and its earlier files
				// stay.
				group_undo(dir, grp, i, 0);
				break;
			}
		}
	}
	kernfs_put(dir);
	return err;
}

void
sysfs_unmerge_group(kobject *kobj, const sysfs_attribute_set *grp)
{
	kernfs_node *dir = kernfs_find_and_get(kobj->node, grp->name);
	if (!dir)
		return;
	if (grp->attributes)
		for (sysfs_attribute *const *attr = grp->attributes; *attr; attr++)
			(void)kernfs_remove_child(dir, (*attr)->name, nullptr);
	kernfs_put(dir);
}

int
sysfs_add_link_to_group(kobject *kobj, const char *group, kobject *target,
			const char *link_name)
{
	kernfs_node *dir = kernfs_find_and_get(kobj->node, group);
	if (!dir)
		return -ENOENT;
	// The lookup's reference holds the directory while the link is made and is dropped on success
	// and failure alike.
	const int err = sysfs_link_create_in(dir, target, link_name, true);
	kernfs_put(dir);
	return err;
}

void
sysfs_remove_link_from_group(kobject *kobj, const char *group, const char *link_name)
{
	kernfs_node *dir = kernfs_find_and_get(kobj->node, group);
	if (!dir)
		return;
	(void)kernfs_remove_child(dir, link_name, nullptr);
	kernfs_put(dir);
}

} // namespace kernel
