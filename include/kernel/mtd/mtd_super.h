// File systems on raw flash: mounting on an MTD device named by the mount's device string
// ("mtd:name", "mtd<number>", or the path of an mtdblock node), one superblock per device;
// and concatenation of several MTD devices into one spanning them end to end.
#pragma once

#include <kernel/fs/super.h>

namespace kernel {

struct dentry;
struct mtd_device;

// The root dentry with a reference, or an error pointer; s_umount is left held for writing.
// The superblock holds a reference on the MTD device (sb->mtd) until kill_mtd_super.
[[nodiscard]] dentry *mount_mtd(fs_type *type, int flags, const char *dev_name, void *data,
				fill_super_fn fill);
// The kill_sb end of flash file systems: shuts the superblock down and drops the device.
void kill_mtd_super(superblock *sb);

// A new, unregistered device over count devices (which stay registered while it lives), or
// null when they are incompatible or memory is short. Sleeps.
[[nodiscard]] mtd_device *mtd_concat_create(mtd_device *subdev[], int count, const char *name);
// Frees a device of mtd_concat_create; the caller has unregistered it.
void mtd_concat_destroy(mtd_device *mtd);

} // namespace kernel
