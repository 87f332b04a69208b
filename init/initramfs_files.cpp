// The file-system steps of the initial file system's unpacker: the system-call handlers on
// kernel names (the unpack runs with the address limit lifted), relative to the working
// directory, which is the root of "rootfs" at boot.
#include <kernel/fs/attr.h>
#include <lib/compiler.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/stat.h>
#include <kernel/fs/utimes.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/fs/stat.h>

#include "initramfs.h"

namespace kernel {

namespace {

// Changes the file tree for the unpacker by handing kernel pointers, wrapped as user pointers, to
// system-call handlers. Only initramfs_write_all reports failure; the other steps drop their
// results, so a failed one does not stop the unpack. For an entry, cleaning comes before creation,
// and owner and mode before the times.
constexpr int symlink_nofollow = 0x100;

template <typename T>
user_ptr<T>
kernel_address(T *p)
{
	return user_ptr<T>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

__init void
initramfs_clean_path(const char *path, u16 mode)
{
	user_stat64 st;
	if (sys_lstat64(kernel_address(path), kernel_address(&st)) < 0)
		return;
	// Only the type bits count: 0100644 over 0100600 keeps the file, while 0040755 over 0020600
	// differs in 0060000 and removes the node.
	if (((st.mode ^ mode) & S_IFMT) == 0)
		return;
	if (S_ISDIR(st.mode))
		(void)sys_rmdir(kernel_address(path));
	else
		(void)sys_unlink(kernel_address(path));
}

__init long
initramfs_write_all(int fd, const char *buffer, unsigned long count)
{
	unsigned long written = 0;
	while (written < count) {
		const long n = sys_write(unsigned(fd), kernel_address(buffer + written),
					 u32(count - written));
		if (n == -EINTR || n == -EAGAIN)
			continue;
		// Progress wins over the error: failing after 4096 of 8192 bytes returns 4096, which the
		// caller sees as a short write.
		if (n < 0)
			return written ? long(written) : n;
		// Without this exit, a write that takes nothing would repeat forever.
		if (n == 0)
			break;
		written += static_cast<unsigned long>(n);
	}
	return long(written);
}

__init void
initramfs_set_mtime(const char *path, u32 mtime)
{
	const timespec times[2] = {{s32(mtime), 0}, {s32(mtime), 0}};
	(void)file_times_set(AT_FDCWD, kernel_address(path), times, symlink_nofollow);
}

// Owner goes first, since changing it can clear the set-user-ID and set-group-ID bits that the
// mode then restores.
__init void
initramfs_fd_set_owner(int fd, u32 uid, u32 gid, u16 mode)
{
	(void)sys_fchown(unsigned(fd), uid, gid);
	(void)sys_fchmod(unsigned(fd), mode);
}

__init void
initramfs_path_set_owner(const char *path, u32 uid, u32 gid, u16 mode)
{
	(void)sys_lchown(kernel_address(path), uid, gid);
	(void)sys_chmod(kernel_address(path), mode);
}

__init void
initramfs_link_set_owner(const char *path, u32 uid, u32 gid)
{
	(void)sys_lchown(kernel_address(path), uid, gid);
}

__init void
initramfs_fd_truncate(int fd, u32 length)
{
	(void)sys_ftruncate(unsigned(fd), length);
}

} // namespace kernel
