// The flags of mount(2) and umount2(2) as user space passes them.
#pragma once

#include <kernel/types.h>

namespace kernel {

// mount(2) flags. The low ones are also superblock flags; MOUNT_KERNMOUNT and the bits from
// MOUNT_NOSEC on mark superblocks inside the kernel.
constexpr u32 MOUNT_RDONLY = 0x1;
constexpr u32 MOUNT_NOSUID = 0x2;
constexpr u32 MOUNT_NODEV = 0x4;
constexpr u32 MOUNT_NOEXEC = 0x8;
constexpr u32 MOUNT_SYNCHRONOUS = 0x10;
constexpr u32 MOUNT_REMOUNT = 0x20;
constexpr u32 MOUNT_MANDLOCK = 0x40;
constexpr u32 MOUNT_DIRSYNC = 0x80;
constexpr u32 MOUNT_NOATIME = 0x400;
constexpr u32 MOUNT_NODIRATIME = 0x800;
constexpr u32 MOUNT_BIND = 0x1000;
constexpr u32 MOUNT_MOVE = 0x2000;
constexpr u32 MOUNT_REC = 0x4000;
constexpr u32 MOUNT_SILENT = 0x8000;
constexpr u32 MOUNT_POSIXACL = 0x10000;
constexpr u32 MOUNT_UNBINDABLE = 0x20000;
constexpr u32 MOUNT_PRIVATE = 0x40000;
constexpr u32 MOUNT_SLAVE = 0x80000;
constexpr u32 MOUNT_SHARED = 0x100000;
constexpr u32 MOUNT_RELATIME = 0x200000;
constexpr u32 MOUNT_KERNMOUNT = 0x400000;
constexpr u32 MOUNT_I_VERSION = 0x800000;
constexpr u32 MOUNT_STRICTATIME = 0x1000000;
constexpr u32 MOUNT_NOSEC = 0x10000000;
constexpr u32 MOUNT_BORN = 0x20000000;
constexpr u32 MOUNT_ACTIVE = 0x40000000;
constexpr u32 MOUNT_NOUSER = 0x80000000;
// umount2(2) flags.
constexpr int UMOUNT_FORCE = 0x1;
constexpr int UMOUNT_DETACH = 0x2;
constexpr int UMOUNT_EXPIRE = 0x4;
constexpr int UMOUNT_DONT_FOLLOW = 0x8;

} // namespace kernel
