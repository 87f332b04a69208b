// Directory reading: a directory's iterate operation run under its inode lock, and the
// three system calls that copy its entries into the user records of <uapi/fs/dirent.h>.
#pragma once

#include <kernel/fs/fs.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/fs/dirent.h>

namespace kernel {

// Runs f's iterate from f's position, which then moves on: 0 or the operation's error,
// -ENOTDIR without iterate, -ENOENT for a removed directory, or the error of a fatal signal
// while waiting for the lock. Sleeps.
[[nodiscard]] int iterate_dir(file *f, dir_context *ctx);

[[nodiscard]] long sys_readdir(unsigned fd, user_ptr<old_linux_dirent> dirent, unsigned count);
[[nodiscard]] long sys_getdents(unsigned fd, user_ptr<linux_dirent> dirent, unsigned count);
[[nodiscard]] long sys_getdents64(unsigned fd, user_ptr<linux_dirent64> dirent, unsigned count);

} // namespace kernel
