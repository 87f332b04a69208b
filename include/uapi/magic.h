// The file-system type numbers statfs reports.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr u32 TMPFS_MAGIC = 0x01021994;

} // namespace kernel
