// inotify: the system calls and the three limits under /proc/sys/fs/inotify.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

// Integers with a minimum of 0; changes reach new instances and new watches.
extern int inotify_max_queued_events;	// queue length of a new instance, 16384
extern int inotify_max_user_instances;	// instances one user may hold, 128
extern int inotify_max_user_watches;	// watches one user may hold, 8192

[[nodiscard]] long sys_inotify_init();
[[nodiscard]] long sys_inotify_init1(u32 flags);
[[nodiscard]] long sys_inotify_add_watch(int fd, user_ptr<const char> pathname, u32 mask);
[[nodiscard]] long sys_inotify_rm_watch(int fd, int wd);

} // namespace kernel
