// "rootfs": the in-memory file system that start-up mounts as "/" of the first namespace
// and that the built-in initial file system is unpacked into. It is mounted exactly once;
// a later mount request for it finds no device.
#include <kernel/errno.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/ramfs.h>
#include <kernel/init/init_mounts.h>
#include <kernel/init/init_options.h>
#include <kernel/mm/shmem_fs.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

bool rootfs_uses_tmpfs;

namespace {

bool rootfs_mounted;

dentry *
rootfs_mount_once(fs_type *type, int flags, const char *, void *data)
{
	if (rootfs_mounted)
		return ERR_PTR<dentry>(-ENODEV);
	rootfs_mounted = true;
	fill_super_fn fill = rootfs_uses_tmpfs ? shmem_superblock_fill : ramfs_superblock_fill;
	return mount_nodev(type, flags, data, fill);
}

fs_type rootfs_fs_type = {
	.name = "rootfs",
	.fs_flags = 0,
	.mount = rootfs_mount_once,
	.kill_sb = kill_litter_super,
	.owner = nullptr,
	.next = nullptr,
	.supers = {},
};

// tmpfs backs rootfs when nothing else is asked for: no "root=", and no "rootfstype=" or
// one that names tmpfs.
bool
rootfs_wants_tmpfs()
{
	if (root_device_name[0])
		return false;
	return !root_fs_names || strstr(root_fs_names, "tmpfs");
}

} // namespace

__init int
rootfs_register()
{
	int err = register_filesystem(&rootfs_fs_type);
	if (err)
		return err;
	if (rootfs_wants_tmpfs()) {
		shmem_boot_setup();
		rootfs_uses_tmpfs = true;
		return 0;
	}
	err = ramfs_register_type();
	if (err)
		(void)unregister_filesystem(&rootfs_fs_type);
	return err;
}

} // namespace kernel
