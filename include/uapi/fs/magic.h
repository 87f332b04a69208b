// The file-system type numbers statfs reports.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr u32 TMPFS_MAGIC = 0x01021994;
constexpr u32 RAMFS_MAGIC = 0x858458f6;
constexpr u32 PROC_SUPER_MAGIC = 0x9fa0;
constexpr u32 SYSFS_MAGIC = 0x62656572;
constexpr u32 DEBUGFS_MAGIC = 0x64626720;
constexpr u32 DEVPTS_SUPER_MAGIC = 0x1cd1;
constexpr u32 SQUASHFS_MAGIC = 0x73717368;	// "hsqs" read as a little-endian word
constexpr u32 JFFS2_SUPER_MAGIC = 0x72b6;
constexpr u32 OVERLAY_SUPER_MAGIC = 0x794C7630;
constexpr u32 PIPEFS_MAGIC = 0x50495045;
constexpr u32 SOCKFS_MAGIC = 0x534F434B;
constexpr u32 ANON_INODE_FS_MAGIC = 0x09041934;
constexpr u32 BDEVFS_MAGIC = 0x62646576;
constexpr u32 MTD_INODE_FS_MAGIC = 0x11307854;

} // namespace kernel
