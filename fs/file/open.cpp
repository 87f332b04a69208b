// Opening and closing: the open flags turned into an open request, the road of the open
// system calls, and the step every open of an existing object ends in, binding a record to
// its path and inode and calling the file's own open.
#include <kernel/printk/bug.h>
#include <kernel/cred/cred.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/fs/mount.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/notify/fsnotify.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/locks.h>
#include <kernel/module/module_ref.h>
#include <kernel/fs/namei.h>
#include <kernel/file/open.h>
#include <kernel/printk/printk.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

// Walk flags (the name walk's own values).
constexpr u32 walk_follow = 0x1;
constexpr u32 walk_directory = 0x2;
constexpr u32 walk_open = 0x100;
constexpr u32 walk_create = 0x200;
constexpr u32 walk_excl = 0x400;
constexpr int cwd_marker = -100;

// Permission masks by access mode: read, write, both, and 3 (treated as both).
constexpr u32 access_masks[4] = {4, 2, 6, 6};
constexpr u32 may_write = 2;
constexpr u32 may_append = 8;
constexpr u32 may_open = 0x20;

// O_PATH files get a table with every slot empty.
constexpr file_operations empty_fops = {};

// Writes to devices, pipes and sockets do not change the file system holding their node, so
// file_open_inode takes no write access for them.
bool
inode_is_special(const inode *node)
{
	const unsigned type = node->i_mode & S_IFMT;
	return type == S_IFCHR || type == S_IFBLK || type == S_IFIFO || type == S_IFSOCK;
}

// Drops the path reference taken at the start of file_open_inode and clears the pointers, so that
// the failed file no longer refers to the object.
void
open_binding_undo(file *f)
{
	path_put(&f->f_path);
	f->f_path = {nullptr, nullptr};
	f->inode = nullptr;
}

} // namespace

// A negative count means writing is denied, for example while the file is being executed.
// Otherwise the count goes up by compare-and-exchange: if another CPU changed it in between, the
// loop reads it again and repeats the sign test, which a plain increment would skip.
int
inode_write_access_get(inode *node)
{
	for (;;) {
		const int count = atomic_read(&node->write_count);
		if (count < 0)
			return -ETXTBSY;
		if (cmpxchg(&node->write_count.counter, count, count + 1) == count)
			return 0;
	}
}

void
inode_write_access_put(inode *node)
{
	(void)atomic_sub_return(1, &node->write_count);
}

int
open_request_build(u32 flags, u16 mode, open_request *req)
{
	req->mode = (flags & (O_CREAT | O_TMPFILE_BIT)) ? u16((mode & 07777) | S_IFREG) : 0;
	// file_open_inode copies mode_no_notify from the file's flags into its mode, so a caller of
	// open must not be able to set it. Close-on-exec concerns the descriptor, and file_open_at
	// takes it from the unstripped flags.
	flags &= ~(mode_no_notify | O_CLOEXEC);
	if (flags & O_SYNC_BIT)
		flags |= O_DSYNC;
	const u32 table_mask = access_masks[flags & O_ACCMODE];
	u32 access;
	if (flags & O_TMPFILE_BIT) {
		// An unnamed file needs the full O_TMPFILE pattern, no O_CREAT, and write access. O_RDONLY
		// gives mask 4, which lacks the write bit 2, and is refused.
		if ((flags & (O_TMPFILE | O_CREAT)) != O_TMPFILE || !(table_mask & may_write))
			return -EINVAL;
		access = table_mask | may_open;
	} else if (flags & O_PATH) {
		// Everything else is dropped, so O_CREAT or O_TRUNC given with O_PATH has no effect on the
		// tests below.
		flags &= O_DIRECTORY | O_NOFOLLOW | O_PATH;
		access = 0;
	} else {
		access = table_mask | may_open;
	}
	req->open_flags = flags;
	// Truncating changes the file, so even O_RDONLY with O_TRUNC asks for write permission: 4 |
	// 0x20 | 2 = 0x26.
	if (flags & O_TRUNC)
		access |= may_write;
	if (flags & O_APPEND)
		access |= may_append;
	req->access_mask = access;
	req->intent = (flags & O_PATH) ? 0 : walk_open;
	if (flags & O_CREAT) {
		req->intent |= walk_create;
		if (flags & O_EXCL)
			req->intent |= walk_excl;
	}
	req->lookup_flags = ((flags & O_DIRECTORY) ? walk_directory : 0) |
			    ((flags & O_NOFOLLOW) ? 0 : walk_follow);
	return 0;
}

int
file_open_inode(file *f, inode *node, int (*open)(inode *, file *))
{
	// Adding one turns the access mode into separate read and write bits: O_RDONLY 0 becomes 1,
	// O_WRONLY 1 becomes 2, O_RDWR 2 becomes 3, and 3 wraps to 0, neither.
	f->mode = ((f->flags + 1) & O_ACCMODE) | mode_seek | mode_pread | mode_pwrite |
		  (f->flags & mode_no_notify);
	path_get(&f->f_path);
	f->inode = node;
	f->mapping = node->mapping;
	// A path-only file stops here: it takes no write access and no module reference, and the
	// object's own open is not called.
	if (f->flags & O_PATH) {
		f->mode = mode_path;
		f->ops = &empty_fops;
		return 0;
	}

	if ((f->mode & mode_write) && !inode_is_special(node)) {
		int err = inode_write_access_get(node);
		if (!err && f->f_path.mnt) {
			// For the file's life: the superblock's freeze waits only on writes.
			err = mount_want_write_raw(f->f_path.mnt);
			if (err)
				inode_write_access_put(node);
		}
		if (err) {
			open_binding_undo(f);
			return err;
		}
		// Records that write access is held, which the error path below tests before giving it
		// back.
		f->mode |= mode_writer;
	}
	if (S_ISREG(node->i_mode))
		f->mode |= mode_atomic_pos;

	const file_operations *ops = node->fops;
	if (!ops || !try_module_get(ops->owner)) {
		warn_slowpath_null("fs/open", 708);
		ops = nullptr;
	}
	f->ops = ops;
	int err = ops ? 0 : -ENODEV;
	if (!err) {
		// An open passed in by the caller takes precedence over the one in the inode's table.
		if (!open)
			open = ops->open;
		if (open)
			err = open(node, f);
	}
	if (err) {
		if (ops)
			module_put(ops->owner);
		f->ops = nullptr;
		if (f->mode & mode_writer) {
			inode_write_access_put(node);
			if (f->f_path.mnt)
				mount_drop_write_raw(f->f_path.mnt);
			f->mode &= ~mode_writer;
		}
		open_binding_undo(f);
		return err;
	}
	// A device's open installs its driver's operations: those are the ones that transfer.
	ops = f->ops;
	if ((f->mode & mode_read) && (ops->read || ops->aio_read || ops->read_iter))
		f->mode |= mode_can_read;
	if ((f->mode & mode_write) && (ops->write || ops->aio_write || ops->write_iter))
		f->mode |= mode_can_write;
	// These flags matter only while opening, so they do not stay in the file's lasting flags.
	f->flags &= ~(O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC);
	return 0;
}

int
file_open_path(const path *p, file *f, const cred *)
{
	f->f_path = *p;
	dentry *d = p->dentry;
	inode *node = d->inode;
	if ((d->flags & dentry_flag::op_select_inode) && d->ops && d->ops->select_inode) {
		// The dentry may supply another inode to open, while f_path keeps the path that was asked
		// for.
		node = d->ops->select_inode(d, f->flags);
		if (IS_ERR(node)) {
			// No reference has been taken on the path yet, so it is cleared without a path_put.
			f->f_path = {nullptr, nullptr};
			return int(PTR_ERR(node));
		}
	}
	if (!node) {
		f->f_path = {nullptr, nullptr};
		return -ENOENT;
	}
	return file_open_inode(f, node, nullptr);
}

file *
dentry_open(const path *p, u32 flags, const cred *c)
{
	file *f = file_alloc_empty();
	if (IS_ERR(f))
		return f;
	f->flags = flags;
	// After a failure the binding is already undone, so the file goes through file_put_unopened.
	// Once the open has worked, as in the O_DIRECT case below, it takes a full fput.
	if (const int err = file_open_path(p, f, c)) {
		file_put_unopened(f);
		return ERR_PTR<file>(err);
	}
	if (file_check_direct(f)) {
		fput(f);
		return ERR_PTR<file>(-EINVAL);
	}
	return f;
}

int
finish_open(file *f, dentry *d, int (*open)(inode *, file *), int *opened)
{
	constexpr int opened_bit = 2;
	if (*opened & opened_bit)
		warn_slowpath_null("fs/open", __LINE__);
	f->f_path.dentry = d;
	const int err = file_open_inode(f, d->inode, open);
	if (!err)
		*opened |= opened_bit;
	return err;
}

int
finish_no_open(file *f, dentry *d)
{
	f->f_path.dentry = d;
	// Neither 0 nor a negative error, so the caller can tell that a dentry was found but no file
	// opened.
	return 1;
}

int
file_check_direct(file *f)
{
	return (f->flags & O_DIRECT) ? -EINVAL : 0;
}

int
generic_file_open(inode *node, file *f)
{
	// Without O_LARGEFILE a size of exactly 0x7fffffff still opens; one byte more gives
	// -EOVERFLOW.
	if (!(f->flags & O_LARGEFILE) && node->size > 0x7fffffff)
		return -EOVERFLOW;
	return 0;
}

int
nonseekable_open(inode *, file *f)
{
	// Works as an open method because file_open_inode sets these bits before calling it and does
	// not set them again.
	f->mode &= ~(mode_seek | mode_pread | mode_pwrite);
	return 0;
}

int
filp_close(file *f, void *owner)
{
	if (atomic_read(&f->count) == 0) {
		printk(KERN_ERR "VFS: Close: file count is 0\n");
		return 0;
	}
	int result = 0;
	if (f->ops && f->ops->flush)
		result = f->ops->flush(f, owner);
	// Locks go before fput, which may drop the last reference to f. A flush error is returned, but
	// the file is let go all the same.
	locks_remove_posix(f, owner);
	fput(f);
	return result;
}

file *
file_open_by_name(path_name *name, u32 flags, u16 mode)
{
	open_request req;
	if (const int err = open_request_build(flags, mode, &req))
		return ERR_PTR<file>(err);
	return file_open_by_name_core(cwd_marker, name, &req);
}

file *
file_open_root(dentry *d, vfsmount *mnt, const char *name, u32 flags, u16 mode)
{
	open_request req;
	if (const int err = open_request_build(flags, mode, &req))
		return ERR_PTR<file>(err);
	if (!*name && (flags & O_DIRECTORY) && !(d->inode && d->inode->iops->lookup))
		return ERR_PTR<file>(-ENOTDIR);
	return file_open_at_root(d, mnt, name, &req);
}

file *
filp_open(const char *name, u32 flags, u16 mode)
{
	path_name *pn = path_name_from_kernel(name);
	if (IS_ERR(pn))
		return reinterpret_cast<file *>(pn);
	file *f = file_open_by_name(pn, flags, mode);
	path_name_release(pn);
	return f;
}

long
file_open_at(int dfd, user_ptr<const char> name, u32 flags, u16 mode)
{
	open_request req;
	if (const int err = open_request_build(flags, mode, &req))
		return err;
	path_name *pn = path_name_from_user(name);
	if (IS_ERR(pn))
		return PTR_ERR(pn);
	// The descriptor is reserved before the file is opened, so a full table fails the call before
	// anything is created or truncated.
	long fd = get_unused_fd_flags(flags);
	if (fd >= 0) {
		file *f = file_open_by_name_core(dfd, pn, &req);
		if (IS_ERR(f)) {
			put_unused_fd(unsigned(fd));
			fd = PTR_ERR(f);
		} else {
			// The notification comes before fd_install: once installed, another thread could close
			// the descriptor and drop the file.
			fsnotify_open(f);
			fd_install(unsigned(fd), f);
		}
	}
	path_name_release(pn);
	return fd;
}

long
sys_open(user_ptr<const char> name, u32 flags, u32 mode)
{
	return file_open_at(cwd_marker, name, flags, u16(mode));
}

long
sys_openat(int dfd, user_ptr<const char> name, u32 flags, u32 mode)
{
	return file_open_at(dfd, name, flags, u16(mode));
}

long
sys_creat(user_ptr<const char> name, u32 mode)
{
	return file_open_at(cwd_marker, name, O_CREAT | O_WRONLY | O_TRUNC, u16(mode));
}

} // namespace kernel
