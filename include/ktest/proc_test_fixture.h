// For in-kernel tests that read or write a /proc file as a program would: through a proc
// mount of their own, opened and read or written through the VFS from kernel memory.
#pragma once

#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/super.h>
#include <kernel/sched/pid.h>
#include <lib/err.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

// A proc mount of the test's own (kern_unmount ends it), or null.
inline vfsmount *
proc_test_mount()
{
	fs_type *type = get_fs_type("proc");
	if (!type)
		return nullptr;
	vfsmount *m = kern_mount_data(type, &init_pid_ns);
	return IS_ERR(m) ? nullptr : m;
}

// Writes text to /proc/<name> at position 0: what the write returned, or the open's error.
inline long
proc_file_write(const char *name, const char *text, size_t length)
{
	vfsmount *m = proc_test_mount();
	if (!m)
		return -ENODEV;
	file *f = file_open_root(m->root, m, name, O_WRONLY, 0);
	long ret = IS_ERR(f) ? PTR_ERR(f) : 0;
	if (!IS_ERR(f)) {
		s64 pos = 0;
		ret = vfs_write(f, user_ptr<const char>(reinterpret_cast<uintptr_t>(text)), length,
				&pos);
		fput(f);
	}
	kern_unmount(m);
	return ret;
}

// The text of /proc/<name>, NUL-terminated; empty when it cannot be read.
inline void
proc_file_read(const char *name, char *out, size_t size)
{
	out[0] = '\0';
	vfsmount *m = proc_test_mount();
	if (!m)
		return;
	file *f = file_open_root(m->root, m, name, O_RDONLY, 0);
	if (!IS_ERR(f)) {
		s64 pos = 0;
		const ssize_t got = vfs_read(f, user_ptr<char>(reinterpret_cast<uintptr_t>(out)),
					     size - 1, &pos);
		out[got > 0 ? got : 0] = '\0';
		fput(f);
	}
	kern_unmount(m);
}

} // namespace kernel
