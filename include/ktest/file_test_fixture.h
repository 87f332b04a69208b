// For the in-kernel tests of open files and descriptors: a private descriptor table for the
// testing task (its old one comes back at the end, and every file left open is closed), and
// a small in-memory device as a test double for file operations, opened on a ramfs name.
#pragma once

#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/inode.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>
#include <ktest/fs_test_fixture.h>
#include <ktest/syscall_test_helpers.h>
#include <lib/err.h>

namespace kernel {

struct private_table_fixture {
	task_struct *task = get_current();
	fd_table *saved = task->files;
	u32 saved_nofile = task->rlim[RLIMIT_NOFILE].cur;
	fd_table *table = nullptr;

	private_table_fixture()
	{
		fd_table blank{};
		atomic_set(&blank.count, 1);
		blank.embedded = {FD_EMBEDDED, blank.fd_slots_init, &blank.close_on_exec_init,
				  &blank.open_fds_init, {}};
		blank.current = &blank.embedded;
		int err = 0;
		table = fd_table_copy(&blank, &err);
		task->files = table;
	}
	~private_table_fixture()
	{
		task->rlim[RLIMIT_NOFILE].cur = saved_nofile;
		fd_table_swap(saved);
		fput_deferred_flush();
	}
};

// Whether fd names an installed file of the current table.
inline bool
fd_is_open(unsigned fd)
{
	file *f = fget_raw(fd);
	if (f)
		fput(f);
	return f;
}

// The device: 64 bytes of storage, and a record of what its operations saw.
struct test_device {
	char data[64];
	s64 size;
	size_t last_count;
	int flushes;
	int releases;
	int flush_result;
	int open_result;
};
inline test_device test_dev;

inline ssize_t
device_read(file *, user_ptr<char> buf, size_t count, s64 *pos)
{
	test_dev.last_count = count;
	if (*pos >= test_dev.size)
		return 0;
	const size_t n = count < size_t(test_dev.size - *pos) ? count : size_t(test_dev.size - *pos);
	if (copy_to_user(buf, test_dev.data + *pos, n))
		return -EFAULT;
	*pos += s64(n);
	return ssize_t(n);
}

inline ssize_t
device_write(file *, user_ptr<const char> buf, size_t count, s64 *pos)
{
	test_dev.last_count = count;
	if (*pos >= s64(sizeof test_dev.data))
		return -ENOSPC;
	const size_t room = sizeof test_dev.data - size_t(*pos);
	const size_t n = count < room ? count : room;
	if (copy_from_user(test_dev.data + *pos, buf, n))
		return -EFAULT;
	*pos += s64(n);
	if (*pos > test_dev.size)
		test_dev.size = *pos;
	return ssize_t(n);
}

inline s64
device_llseek(file *f, s64 offset, int whence)
{
	return generic_file_llseek_size(f, offset, whence, s64(1) << 40, test_dev.size);
}

inline int
device_flush(file *, void *)
{
	test_dev.flushes++;
	return test_dev.flush_result;
}

inline int
device_release(inode *, file *)
{
	test_dev.releases++;
	return 0;
}

inline int
device_open(inode *, file *)
{
	return test_dev.open_result;
}

inline constexpr file_operations device_fops = {
	.owner = nullptr,
	.llseek = device_llseek,
	.read = device_read,
	.write = device_write,
	.open = device_open,
	.flush = device_flush,
	.release = device_release,
};

// A write-only table: reading it has no operation of any kind.
inline constexpr file_operations write_only_fops = {
	.owner = nullptr,
	.write = device_write,
};

// A ramfs name "dev" whose inode carries ops; the device starts empty.
struct device_fixture {
	ramfs_mount_fixture mount;
	dentry *d = nullptr;

	explicit device_fixture(const file_operations *ops = &device_fops)
	{
		test_dev = {};
		if (mount.error)
			return;
		d = ramfs_mount_fixture::create(mount.root, "dev");
		if (d)
			d->inode->fops = ops;
	}
	~device_fixture() { dput(d); }

	// A file opened on the name with flags, or an error pointer.
	file *
	open(u32 flags)
	{
		const path p = {nullptr, d};
		return dentry_open(&p, flags, nullptr);
	}

	// A descriptor of the current table, or an error.
	int
	open_fd(u32 flags)
	{
		file *f = open(flags);
		if (IS_ERR(f))
			return int(PTR_ERR(f));
		const int fd = get_unused_fd_flags(flags);
		if (fd < 0) {
			fput(f);
			return fd;
		}
		fd_install(unsigned(fd), f);
		return fd;
	}
};

} // namespace kernel
