// For in-kernel tests that read a /proc file as a program would: through a proc mount of
// their own, opened and read through the VFS into kernel memory.
#pragma once

#include <kernel/err.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/super.h>
#include <kernel/sched/pid.h>
#include <uapi/fcntl.h>

namespace kernel {

// The text of /proc/<name>, NUL-terminated; empty when it cannot be read.
inline void
proc_file_read(const char *name, char *out, size_t size)
{
	out[0] = '\0';
	fs_type *type = get_fs_type("proc");
	if (!type)
		return;
	vfsmount *m = kern_mount_data(type, &init_pid_ns);
	if (IS_ERR(m))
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
