// The bad inode: what an inode becomes when it could not be read. Every operation fails
// with -EIO, except poll on its files, which reports an error event.
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <lib/err.h>

namespace kernel {

namespace {

// One failing body per signature: the result type is all that differs.
template <typename R, typename... Args>
R
fail_eio(Args...)
{
	if constexpr (__is_pointer(R))
		return static_cast<R>(ERR_PTR(-EIO));
	else
		return R(-EIO);
}

template <typename R, typename... Args>
constexpr auto
eio_for(R (*)(Args...)) -> R (*)(Args...)
{
	return &fail_eio<R, Args...>;
}

template <typename Fn>
constexpr Fn
eio()
{
	return eio_for(Fn{});
}

unsigned
bad_file_poll(file *, poll_registration *)
{
	return 0x8;
}

#define EIO_SLOT(table, slot) .slot = eio<decltype(table::slot)>()

const inode_operations bad_inode_ops = {
	EIO_SLOT(inode_operations, lookup),
	EIO_SLOT(inode_operations, permission),
	EIO_SLOT(inode_operations, readlink),
	EIO_SLOT(inode_operations, create),
	EIO_SLOT(inode_operations, link),
	EIO_SLOT(inode_operations, unlink),
	EIO_SLOT(inode_operations, symlink),
	EIO_SLOT(inode_operations, mkdir),
	EIO_SLOT(inode_operations, rmdir),
	EIO_SLOT(inode_operations, mknod),
	EIO_SLOT(inode_operations, rename2),
	EIO_SLOT(inode_operations, setattr),
	EIO_SLOT(inode_operations, getattr),
	EIO_SLOT(inode_operations, setxattr),
	EIO_SLOT(inode_operations, getxattr),
	EIO_SLOT(inode_operations, listxattr),
	EIO_SLOT(inode_operations, removexattr),
};

} // namespace

const file_operations bad_file_ops = {
	EIO_SLOT(file_operations, llseek),
	EIO_SLOT(file_operations, read),
	EIO_SLOT(file_operations, write),
	EIO_SLOT(file_operations, aio_read),
	EIO_SLOT(file_operations, aio_write),
	EIO_SLOT(file_operations, iterate),
	.poll = bad_file_poll,
	EIO_SLOT(file_operations, unlocked_ioctl),
	EIO_SLOT(file_operations, compat_ioctl),
	EIO_SLOT(file_operations, mmap),
	EIO_SLOT(file_operations, open),
	EIO_SLOT(file_operations, flush),
	EIO_SLOT(file_operations, release),
	EIO_SLOT(file_operations, fsync),
	EIO_SLOT(file_operations, aio_fsync),
	EIO_SLOT(file_operations, fasync),
	EIO_SLOT(file_operations, lock),
	EIO_SLOT(file_operations, sendpage),
	EIO_SLOT(file_operations, get_unmapped_area),
	EIO_SLOT(file_operations, check_flags),
	EIO_SLOT(file_operations, flock),
	EIO_SLOT(file_operations, splice_write),
	EIO_SLOT(file_operations, splice_read),
};

#undef EIO_SLOT

void
make_bad_inode(inode *node)
{
	__remove_inode_hash(node);
	node->i_mode = S_IFREG;
	timespec now = current_fs_time(node->sb);
	node->atime = now;
	node->mtime = now;
	node->ctime = now;
	node->iops = &bad_inode_ops;
	node->fops = &bad_file_ops;
}

bool
is_bad_inode(const inode *node)
{
	return node->iops == &bad_inode_ops;
}

} // namespace kernel
