// The directory index of extended directories: where to start reading a listing so that a
// resumed listing or a name lookup skips the runs before it.
#pragma once

#include <kernel/types.h>

#include "squashfs_fs_records.h"

namespace kernel {

struct inode;
struct superblock;

// A directory listing's entry buffer: the fixed part and a name of up to 256 bytes plus its
// terminator.
constexpr size_t SQUASHFS_DIR_ENTRY_BUFFER = sizeof(squashfs_dir_entry) + SQUASHFS_NAME_LEN + 1;

// Moves (*block, *offset), the start of dir's listing, to the run holding listing position
// pos and returns the running length (listing position + 3) at that point.
int squashfs_dir_index_by_position(superblock *sb, inode *dir, u64 *block, int *offset, s64 pos);
// The same for the run where name (len bytes) would be.
int squashfs_dir_index_by_name(superblock *sb, inode *dir, u64 *block, int *offset,
			       const char *name, int len);

} // namespace kernel
