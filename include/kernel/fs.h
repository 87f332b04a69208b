// Open files as the library sees them: the path they were opened by. The VFS owns the record.
#pragma once

#include <kernel/dentry.h>

namespace kernel {

struct vfsmount;

struct path {
	vfsmount *mnt;
	kernel::dentry *dentry;
};

struct file {
	path f_path;
};

} // namespace kernel
