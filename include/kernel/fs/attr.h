// Attribute changes: every change of an inode's owner, group, mode, size or times goes
// through notify_change, which fills in the times, drops set-id bits on request and hands
// the request to the file system's setattr (or simple_setattr). Also the checks file
// systems use, truncation, space reservation, and the attribute system calls.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/time.h>

namespace kernel {

struct dentry;
struct file;
struct inode;
struct path;

// Bits of attr_change::valid.
constexpr u32 ATTR_MODE = 0x1;
constexpr u32 ATTR_UID = 0x2;
constexpr u32 ATTR_GID = 0x4;
constexpr u32 ATTR_SIZE = 0x8;
constexpr u32 ATTR_ATIME = 0x10;
constexpr u32 ATTR_MTIME = 0x20;
constexpr u32 ATTR_CTIME = 0x40;
constexpr u32 ATTR_ATIME_SET = 0x80;	// the access time comes from the caller
constexpr u32 ATTR_MTIME_SET = 0x100;	// the modification time comes from the caller
constexpr u32 ATTR_FORCE = 0x200;	// no permission checks
constexpr u32 ATTR_KILL_SUID = 0x800;
constexpr u32 ATTR_KILL_SGID = 0x1000;
constexpr u32 ATTR_FILE = 0x2000;
constexpr u32 ATTR_KILL_PRIV = 0x4000;
constexpr u32 ATTR_OPEN = 0x8000;	// a truncation by open(O_TRUNC)
constexpr u32 ATTR_TIMES_SET = 0x10000;

// A change request, built on the caller's stack.
struct attr_change {
	u32 valid;
	u16 mode;
	u32 uid;
	u32 gid;
	s64 size;
	timespec atime;
	timespec mtime;
	timespec ctime;
	kernel::file *file;	// with ATTR_FILE
};

// The caller holds node's i_mutex. 0 or an error; the request is completed in place.
// A delegated-inode slot may be null (no delegation can block yet).
[[nodiscard]] int notify_change(dentry *d, attr_change *change, inode **delegated);
// Whether the caller may make the change: 0, -EPERM or the error of inode_newsize_ok.
[[nodiscard]] int inode_change_ok(const inode *node, attr_change *change);
[[nodiscard]] int inode_newsize_ok(const inode *node, s64 size);
// Copies owner, group, times and mode into the inode (not the size).
void setattr_copy(inode *node, const attr_change *change);
// The setattr of in-memory file systems (and of those without one).
[[nodiscard]] int simple_setattr(dentry *d, attr_change *change);

// Before a write (i_mutex held): drops the set-id bits a write by the caller must clear;
// remembers on SB_NOSEC superblocks that there is nothing to drop. 0 or an error.
[[nodiscard]] int file_remove_suid(file *f);

// Truncation: 0 or an error. truncate_dentry takes the inode's i_mutex itself.
[[nodiscard]] int truncate_dentry(dentry *d, s64 length, u32 time_bits, file *f);
[[nodiscard]] int vfs_truncate(const path *p, s64 length);
[[nodiscard]] int file_allocate_range(file *f, int mode, s64 offset, s64 length);

// Times kept by the inode cache: the access time after a read (subject to the mount's and
// superblock's noatime/relatime rules), and the modify/change times before a write.
void touch_atime(const path *p);
[[nodiscard]] int file_update_time(file *f);
// The same for a writer that holds no freeze protection: a frozen file system keeps its
// stamps.
[[nodiscard]] int file_update_time_unless_frozen(file *f);

[[nodiscard]] long sys_truncate(user_ptr<const char> name, long length);
[[nodiscard]] long sys_ftruncate(unsigned fd, unsigned long length);
[[nodiscard]] long sys_truncate64(user_ptr<const char> name, u32 pad, u32 low, u32 high);
[[nodiscard]] long sys_ftruncate64(unsigned fd, u32 pad, u32 low, u32 high);
[[nodiscard]] long sys_fallocate(int fd, int mode, u32 off_low, u32 off_high, u32 len_low,
				 u32 len_high);
[[nodiscard]] long sys_access(user_ptr<const char> name, int mode);
[[nodiscard]] long sys_faccessat(int dfd, user_ptr<const char> name, int mode);
[[nodiscard]] long sys_chmod(user_ptr<const char> name, u32 mode);
[[nodiscard]] long sys_fchmod(unsigned fd, u32 mode);
[[nodiscard]] long sys_fchmodat(int dfd, user_ptr<const char> name, u32 mode);
[[nodiscard]] long sys_chown(user_ptr<const char> name, u32 user, u32 group);
[[nodiscard]] long sys_lchown(user_ptr<const char> name, u32 user, u32 group);
[[nodiscard]] long sys_fchown(unsigned fd, u32 user, u32 group);
[[nodiscard]] long sys_fchownat(int dfd, user_ptr<const char> name, u32 user, u32 group, int flags);

} // namespace kernel
