// Setting access and modification times by name or descriptor (the utime family).
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/time.h>
#include <uapi/fs/utime.h>

namespace kernel {

struct path;

// times is null (both now) or two records, access then modification; 0 or an error.
// A null name with a descriptor other than AT_FDCWD names the file open there.
[[nodiscard]] int file_times_set(int dfd, user_ptr<const char> name, const timespec *times,
				 int flags);
[[nodiscard]] int path_times_set(const path *p, const timespec *times);

[[nodiscard]] long sys_utime(user_ptr<const char> name, user_ptr<const utimbuf> times);
[[nodiscard]] long sys_utimes(user_ptr<const char> name, user_ptr<const timeval> times);
[[nodiscard]] long sys_futimesat(int dfd, user_ptr<const char> name, user_ptr<const timeval> times);
[[nodiscard]] long sys_utimensat(int dfd, user_ptr<const char> name, user_ptr<const timespec> times,
				 int flags);

} // namespace kernel
