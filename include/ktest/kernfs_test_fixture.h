// The in-kernel tests of kernfs and sysfs see their files as a program would: through a
// sysfs mount of their own, opened, read and written through the VFS. Buffers are kernel
// memory handed over as user pointers, which the copy routines accept in kernel mode.
#pragma once

#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <lib/err.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

struct sysfs_mount_fixture {
	vfsmount *m = nullptr;

	sysfs_mount_fixture()
	{
		fs_type *type = get_fs_type("sysfs");
		if (!type)
			return;
		m = vfs_kern_mount(type, 0, "sysfs", nullptr);
		put_filesystem(type);
		if (IS_ERR(m))
			m = nullptr;
	}
	~sysfs_mount_fixture()
	{
		if (m)
			mntput(m);
	}
	sysfs_mount_fixture(const sysfs_mount_fixture &) = delete;
	sysfs_mount_fixture &operator=(const sysfs_mount_fixture &) = delete;

	// 0 with a referenced path, or the lookup's error.
	int
	lookup(const char *name, path *p)
	{
		return m ? vfs_path_lookup(m->root, m, name, 0, p) : -ENODEV;
	}

	// The open file, or an error pointer: the walk and checks of an open(2).
	file *
	open(const char *name, u32 flags)
	{
		if (!m)
			return ERR_PTR<file>(-ENODEV);
		return file_open_root(m->root, m, name, flags, 0);
	}

	// 0 when name opens with flags, else the error.
	int
	open_error(const char *name, u32 flags)
	{
		file *f = open(name, flags);
		if (IS_ERR(f))
			return int(PTR_ERR(f));
		close(f);
		return 0;
	}

	static void
	close(file *f)
	{
		fput(f);
		fput_deferred_flush();
	}

	// One read (the text terminated, at most size - 1 bytes) or write of the file name: its
	// result.
	ssize_t
	transfer(const char *name, char *text, size_t size, bool write)
	{
		path p;
		if (int err = lookup(name, &p))
			return err;
		file *f = dentry_open(&p, write ? O_WRONLY : O_RDONLY, nullptr);
		path_put(&p);
		if (IS_ERR(f))
			return PTR_ERR(f);
		ssize_t n = write ? write_at(f, text, size, 0) : read_at(f, text, size - 1, 0);
		if (!write)
			text[n > 0 ? n : 0] = '\0';
		close(f);
		return n;
	}

	static ssize_t
	read_at(file *f, char *buf, size_t count, s64 pos)
	{
		return vfs_read(f, user_ptr<char>(uintptr_t(buf)), count, &pos);
	}

	static ssize_t
	write_at(file *f, const char *buf, size_t count, s64 pos)
	{
		return vfs_write(f, user_ptr<const char>(uintptr_t(buf)), count, &pos);
	}
};

} // namespace kernel
