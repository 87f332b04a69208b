// Open files as the file-system core sees them: the path they were opened by, the inode
// and operations behind them, the position, and the private data of their driver. The
// library's formatter (%pD) reads f_path; this header is also compiled for host tests and
// includes no asm/ headers.
#pragma once

#include <kernel/fs/dcache/dentry.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/pagecache/readahead.h>
#include <kernel/sched/task_work.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/atomic.h>
#include <uapi/fs/dirent.h>

namespace kernel {

struct vfsmount;
struct inode;
struct module;
struct address_space;
struct file_operations;
struct poll_registration;
struct vm_area_struct;
struct seq_file;
struct page;
struct pipe;
struct file_lock;
struct kiocb;
struct iovec;
struct iov_iter;
struct cred;
struct pid;

struct path {
	vfsmount *mnt;
	kernel::dentry *dentry;
};

// The directory-reading state handed to iterate: the entry callback (nonzero stops the
// listing) and the position of the next entry.
struct dir_context {
	int (*actor)(dir_context *ctx, const char *name, int len, s64 pos, u64 ino,
		     unsigned type);
	s64 pos;
};

// Who receives SIGIO (or signum) for a file: a process, group, session or one thread
// (pid_type 0-3), and the setter's real and effective user IDs.
struct file_owner {
	kernel::pid *pid;
	u32 pid_type;
	u32 uid;
	u32 euid;
	u32 signum;
};

// Locks: path, inode, ops, mode, mapping and opener are fixed after open; count is atomic;
// pos is under pos_lock when the descriptor table is shared; flags and owner change through
// fcntl without a lock (one processor, no sleep between check and store).
struct file {
	path f_path;
	kernel::inode *inode = nullptr;
	const file_operations *ops = nullptr;
	atomic_t count = {1};
	u32 flags = 0;
	u32 mode = 0;
	s64 pos = 0;
	u64 version = 0;
	void *private_data = nullptr;
	address_space *mapping = nullptr;
	// Unused while the file lives; at the last reference the task work that releases it,
	// the link of the deferred-release list, then the RCU record that frees it.
	union {
		task_work release_work;
		file *deferred_next;
		rcu_head release_rcu;
	};
	mutex pos_lock = {};		// guards pos for read, write and seek through a shared
					// descriptor
	const cred *opener = nullptr;	// the opener's credentials, held
	file_owner owner = {};		// fcntl F_SETOWN; its pid is held
	file_ra_state ra = {};		// the readahead window (file_ra_state_init at open)
	list_link epoll_links = {};	// epoll registrations watching this file
	list_link epoll_check_link = {};	// on epoll's list of files to check, else empty
};

// Twenty-nine slots in this order; every one may be empty.
struct file_operations {
	module *owner;
	s64 (*llseek)(file *f, s64 offset, int whence);
	ssize_t (*read)(file *f, user_ptr<char> buf, size_t count, s64 *pos);
	ssize_t (*write)(file *f, user_ptr<const char> buf, size_t count, s64 *pos);
	ssize_t (*aio_read)(kiocb *iocb, const iovec *iov, unsigned long segs, s64 pos);
	ssize_t (*aio_write)(kiocb *iocb, const iovec *iov, unsigned long segs, s64 pos);
	ssize_t (*read_iter)(kiocb *iocb, iov_iter *iter);
	ssize_t (*write_iter)(kiocb *iocb, iov_iter *iter);
	int (*iterate)(file *f, dir_context *ctx);
	unsigned (*poll)(file *f, poll_registration *reg);
	long (*unlocked_ioctl)(file *f, unsigned cmd, unsigned long arg);
	long (*compat_ioctl)(file *f, unsigned cmd, unsigned long arg);
	int (*mmap)(file *f, vm_area_struct *vma);
	int (*open)(kernel::inode *node, file *f);
	int (*flush)(file *f, void *owner);
	int (*release)(kernel::inode *node, file *f);
	int (*fsync)(file *f, s64 start, s64 end, int datasync);
	int (*aio_fsync)(kiocb *iocb, int datasync);
	int (*fasync)(int fd, file *f, int on);
	int (*lock)(file *f, int cmd, file_lock *fl);
	ssize_t (*sendpage)(file *f, page *pg, int offset, size_t size, s64 *pos, int more);
	unsigned long (*get_unmapped_area)(file *f, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
	int (*check_flags)(int flags);
	int (*flock)(file *f, int cmd, file_lock *fl);
	ssize_t (*splice_write)(pipe *p, file *f, s64 *pos, size_t len, unsigned flags);
	ssize_t (*splice_read)(file *f, s64 *pos, pipe *p, size_t len, unsigned flags);
	int (*setlease)(file *f, long type, file_lock **lease, void **priv);
	long (*fallocate)(file *f, int mode, s64 offset, s64 len);
	void (*show_fdinfo)(seq_file *m, file *f);
};

} // namespace kernel
