// ramfs: every file lives only in the page cache, which is never written back and never
// reclaimed; there is no size limit. Registered as "ramfs"; its superblock filling also
// builds the initial in-memory root file system.
#pragma once

#include <kernel/types.h>
#include <uapi/fs/magic.h>

namespace kernel {

struct inode;
struct superblock;

// The superblock's private record: the mount options (only the root's mode).
struct ramfs_mount_opts {
	u16 mode;
};
struct ramfs_info {
	ramfs_mount_opts mount_opts;
};

// A new inode of the given type, owned by the caller (dir may be null); null when none.
[[nodiscard]] inode *ramfs_inode_create(superblock *sb, const inode *dir, u16 mode, u32 dev);
// Fills a new superblock from the option text ("mode=%o"): 0, -ENOMEM or -EINVAL.
[[nodiscard]] int ramfs_superblock_fill(superblock *sb, void *data, int silent);
// Registers "ramfs" once (later calls return 0 at once): 0 or the registration's error.
[[nodiscard]] int ramfs_register_type();

} // namespace kernel
