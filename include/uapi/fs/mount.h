// The flags of mount(2) and umount2(2) as user space passes them.
#pragma once

#include <kernel/types.h>

namespace kernel {

// mount(2) flags. The low ones are also superblock flags; MS_KERNMOUNT and the bits from
// MS_NOSEC on mark superblocks inside the kernel.
constexpr u32 MS_RDONLY = 0x1;
constexpr u32 MS_NOSUID = 0x2;
constexpr u32 MS_NODEV = 0x4;
constexpr u32 MS_NOEXEC = 0x8;
constexpr u32 MS_SYNCHRONOUS = 0x10;
constexpr u32 MS_REMOUNT = 0x20;
constexpr u32 MS_MANDLOCK = 0x40;
constexpr u32 MS_DIRSYNC = 0x80;
constexpr u32 MS_NOATIME = 0x400;
constexpr u32 MS_NODIRATIME = 0x800;
constexpr u32 MS_BIND = 0x1000;
constexpr u32 MS_MOVE = 0x2000;
constexpr u32 MS_REC = 0x4000;
constexpr u32 MS_SILENT = 0x8000;
constexpr u32 MS_POSIXACL = 0x10000;
constexpr u32 MS_UNBINDABLE = 0x20000;
constexpr u32 MS_PRIVATE = 0x40000;
constexpr u32 MS_SLAVE = 0x80000;
constexpr u32 MS_SHARED = 0x100000;
constexpr u32 MS_RELATIME = 0x200000;
constexpr u32 MS_KERNMOUNT = 0x400000;
constexpr u32 MS_I_VERSION = 0x800000;
constexpr u32 MS_STRICTATIME = 0x1000000;
constexpr u32 MS_NOSEC = 0x10000000;
constexpr u32 MS_BORN = 0x20000000;
constexpr u32 MS_ACTIVE = 0x40000000;
constexpr u32 MS_NOUSER = 0x80000000;
// umount2(2) flags.
constexpr int MNT_FORCE = 0x1;
constexpr int MNT_DETACH = 0x2;
constexpr int MNT_EXPIRE = 0x4;
constexpr int UMOUNT_NOFOLLOW = 0x8;

} // namespace kernel
