// The statistics a file system's statfs operation fills (zeroed by the caller first).
#pragma once

#include <kernel/types.h>

namespace kernel {

struct fs_stats {
	u32 type;
	u32 bsize;
	u64 blocks;
	u64 bfree;
	u64 bavail;
	u64 files;
	u64 ffree;
	u32 fsid[2];
	u32 namelen;
	u32 frsize;
	u32 flags;
	u32 spare[4];
};
static_assert(sizeof(fs_stats) == 88);

} // namespace kernel
