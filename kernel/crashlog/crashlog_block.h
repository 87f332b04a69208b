// The crash log's block as it lies in RAM across a warm reboot, and the step of start-up that
// shows what the last run left in it (shared with the block's tests).
#pragma once

#include <kernel/fstypes/debugfs.h>
#include <kernel/mm/crashlog.h>
#include <kernel/types.h>

namespace kernel {

struct dentry;

constexpr u32 CRASHLOG_MAGIC = 0xa1eedead;
constexpr u32 CRASHLOG_TEXT_SIZE = CRASHLOG_BLOCK_SIZE - 8;

struct crashlog_block {
	u32 magic;
	u32 len;	// text bytes used, 0..CRASHLOG_TEXT_SIZE
	char text[CRASHLOG_TEXT_SIZE];
};
static_assert(sizeof(crashlog_block) == CRASHLOG_BLOCK_SIZE);
static_assert(offsetof(crashlog_block, len) == 4 && offsetof(crashlog_block, text) == 8);

// A block with the magic and a length of 1..CRASHLOG_TEXT_SIZE: a copy of its text in blob
// and the read-only debugfs file name in the root (null otherwise or when that fails). The
// header is reset in every case.
dentry *crashlog_expose(crashlog_block *block, const char *name, debugfs_blob *blob);

} // namespace kernel
