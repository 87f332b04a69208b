// What in-kernel cases that make system calls on kernel memory share: a kernel buffer passed
// where a user pointer is expected (the copies reach kernel addresses in these cases), and a
// descriptor closed with its file's last release run at once.
#pragma once

#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

template <typename T>
user_ptr<T>
kernel_as_user(T *p)
{
	return user_ptr<T>(reinterpret_cast<uintptr_t>(p));
}

// Closes fd when it is one (a failed call's negative result is skipped).
inline void
close_fd(long fd)
{
	if (fd >= 0)
		(void)sys_close(unsigned(fd));
	fput_deferred_flush();
}

} // namespace kernel
