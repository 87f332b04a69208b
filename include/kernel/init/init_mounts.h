// The root file system at start-up: "rootfs" (the in-memory root every boot begins on), the
// translation of a "root=" name into a device number, and the preparation of the real root.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Registers "rootfs" and the file system that backs it (tmpfs when it can, else ramfs):
// 0 or the registration's error. Called by mnt_init before the first mount.
[[nodiscard]] int rootfs_register();
// Whether "rootfs" is filled as tmpfs.
extern bool rootfs_uses_tmpfs;

// The number of the device a "root=" name means, or 0 when unknown.
[[nodiscard]] u32 root_device_number_parse(const char *name);
extern u32 root_device_number;

// Mounts the real root on "/root" and moves it to "/"; the init thread's root follows.
// Stops the system when no root can be mounted. The init thread only, after the init levels.
void root_namespace_prepare();

} // namespace kernel
