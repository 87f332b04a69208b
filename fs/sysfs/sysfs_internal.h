// What the sysfs files share: the hierarchy's root node, the duplicate warning, and the
// two builders of file and link nodes.
#pragma once

#include <kernel/fstypes/kernfs.h>
#include <kernel/fstypes/sysfs.h>

namespace kernel {

extern kernfs_node *sysfs_root_kn;

// The warning report for a name that already exists in parent.
void sysfs_warn_duplicate(kernfs_node *parent, const char *name);
// A file node for attr in parent with mode: 0 or an error (-EEXIST after the warning).
int sysfs_add_attribute_file(kernfs_node *parent, const sysfs_attribute *attr, bool binary,
			     u16 mode, const void *ns);
// Removes parent's child named after attr when that file was made for attr itself; a
// file of another attribute under the same name stays.
void sysfs_remove_own_file(kernfs_node *parent, const sysfs_attribute *attr);
// A link named name in parent to target's directory: 0 or an error.
int sysfs_link_create_in(kernfs_node *parent, kobject *target, const char *name, bool warn);

} // namespace kernel
