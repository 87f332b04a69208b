// The "sysfs" file system: its one kernfs hierarchy, made at boot, mounted once per
// network namespace tag (so that each namespace sees its own network devices).
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/fstypes/sysfs.h>
#include <lib/compiler.h>
#include <lib/err.h>

#include "sysfs_internal.h"

namespace kernel {

kernfs_node *sysfs_root_kn;

namespace {

// Mountable inside a user namespace (0x8), and only where it is already visible (0x20).
constexpr int SYSFS_FS_FLAGS = 0x8 | 0x20;

kernfs_hierarchy *sysfs_root;

dentry *
sysfs_mount(fs_type *type, int flags, const char *, void *)
{
	if (!(u32(flags) & MOUNT_KERNMOUNT) && !kobj_ns_may_mount_current(KOBJ_NS_TYPE_NET))
		return ERR_PTR<dentry>(-EPERM);
	void *ns = kobj_ns_take_current(KOBJ_NS_TYPE_NET);
	bool new_sb = false;
	dentry *root = kernfs_mount_instance(type, flags, sysfs_root, SYSFS_MAGIC, &new_sb, ns);
	// A new superblock keeps the tag until it is killed (even when its filling failed:
	// the kill released it then).
	if (!new_sb)
		kobj_ns_release(KOBJ_NS_TYPE_NET, ns);
	return root;
}

void
sysfs_kill_sb(superblock *sb)
{
	void *ns = const_cast<void *>(kernfs_superblock_tag(sb));
	kernfs_superblock_kill(sb);
	kobj_ns_release(KOBJ_NS_TYPE_NET, ns);
}

fs_type sysfs_fs_type = {
	.name = "sysfs",
	.fs_flags = SYSFS_FS_FLAGS,
	.mount = sysfs_mount,
	.kill_sb = sysfs_kill_sb,
};

} // namespace

__init int
sysfs_boot_setup()
{
	kernfs_hierarchy *root = kernfs_root_create(nullptr, KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK,
						    nullptr);
	if (IS_ERR(root))
		return int(PTR_ERR(root));
	sysfs_root = root;
	sysfs_root_kn = root->kn;
	const int err = register_filesystem(&sysfs_fs_type);
	if (err) {
		kernfs_root_destroy(root);
		sysfs_root = nullptr;
		sysfs_root_kn = nullptr;
	}
	return err;
}

kernfs_node *
sysfs_root_node()
{
	return sysfs_root_kn;
}

} // namespace kernel
