// Socket files: binding a socket to a file of sockfs, finding the socket behind a
// descriptor, and the file operations every socket file has (read and write through the
// socket's send and receive, poll, mmap, notification, sendpage, splice, release).
#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/poll.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/splice.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>
#include <uapi/signal.h>

#include "socket_internal.h"

namespace kernel {

namespace {

// Connects files and sockets in both directions: private_data leads from the file to its socket,
// and sk_file leads back. sock_alloc_file sets both links and gives the file the socket operations
// table, whose address is also what sock_from_file tests to recognise a socket. The operations
// below fetch the socket through this helper, except release, which goes through the inode. The
// lookups return a socket kept alive by its file, and the caller must drop any reference taken.
socket *
file_socket(file *f)
{
	return static_cast<socket *>(f->private_data);
}

u32
nonblock_msg_flag(const file *f)
{
	return (f->flags & O_NONBLOCK) ? MSG_DONTWAIT : 0;
}

// read(2) and write(2) on a socket: one message over the caller's vector, which is
// copied first because the protocols advance the entries they fill.
ssize_t
socket_file_transfer(kiocb *iocb, const iovec *iov, unsigned long segs, s64 pos, bool write)
{
	// Sockets have no position, so a positioned read or write is refused.
	if (pos != 0)
		return -ESPIPE;
	size_t total = 0;
	for (unsigned long i = 0; i < segs; i++)
		total += iov[i].iov_len;
	// A read of nothing ends here, but an empty write goes on, since a zero-length datagram is a
	// real message.
	if (!write && total == 0)
		return 0;

	iovec stack[UIO_FASTIOV];
	iovec *vec = stack;
	// Short vectors stay on the stack, which spares an allocation on the common path; vec != stack
	// later tells whether there is anything to free.
	if (segs > UIO_FASTIOV) {
		vec = static_cast<iovec *>(kmalloc(segs * sizeof(iovec), GFP_KERNEL));
		if (!vec)
			return -ENOMEM;
	}
	memcpy(vec, iov, segs * sizeof(iovec));

	file *f = iocb->filp;
	socket *sock = file_socket(f);
	msghdr msg = {};
	msg.msg_iov = vec;
	msg.msg_iovlen = segs;
	msg.msg_flags = nonblock_msg_flag(f);
	// On a SOCK_SEQPACKET socket each write is one complete record, so it is marked as ending one.
	if (write && sock->type == SOCK_SEQPACKET)
		msg.msg_flags |= MSG_EOR;
	sock_iocb si = {sock, &msg, total, nullptr};
	void *saved = iocb->private_data;
	// The record lives on this stack frame, so the old pointer is put back after the operation;
	// otherwise iocb would keep an address that dies with this call.
	iocb->private_data = &si;
	const ssize_t ret = write ? sock->ops->sendmsg(iocb, sock, &msg, total)
				  : sock->ops->recvmsg(iocb, sock, &msg, total, int(msg.msg_flags));
	iocb->private_data = saved;
	if (vec != stack)
		kfree(vec);
	return ret;
}

ssize_t
socket_file_read(kiocb *iocb, const iovec *iov, unsigned long segs, s64 pos)
{
	return socket_file_transfer(iocb, iov, segs, pos, false);
}

ssize_t
socket_file_write(kiocb *iocb, const iovec *iov, unsigned long segs, s64 pos)
{
	return socket_file_transfer(iocb, iov, segs, pos, true);
}

// Busy polling needs a receive context of a device; this is whether one applies.
bool
socket_busy_poll_applies(const sock *sk)
{
	// Polling is worthwhile only with a sock that has a polling time set and a known receive
	// context, and it must yield to a waiting task or a pending signal.
	return sk && read_unlocked(&sk->ll_usec) && sk->napi_id && !need_resched() &&
	       !signal_pending(get_current());
}

// One pass of the device's receive poll, with bottom halves off as its softirq runs it.
void
socket_busy_poll_once(const sock *sk)
{
	local_bh_disable();
	// The id may no longer match a context, in which case the pass does nothing.
	if (napi *context = napi_by_id(sk->napi_id))
		(void)napi_busy_poll(context);
	local_bh_enable();
}

// Reports POLL_BUSY_LOOP when busy polling is possible, but spins only if the caller asked for it
// in reg->key; reg may be null. The device pass comes before the family's poll so that packets it
// brings in show up in the returned mask.
unsigned
socket_file_poll(file *f, poll_registration *reg)
{
	socket *sock = file_socket(f);
	unsigned busy = 0;
	if (socket_busy_poll_applies(sock->sk)) {
		busy = POLL_BUSY_LOOP;
		if (reg && (reg->key & POLL_BUSY_LOOP))
			socket_busy_poll_once(sock->sk);
	}
	return busy | sock->ops->poll(f, sock, reg);
}

int
socket_file_mmap(file *f, vm_area_struct *vma)
{
	socket *sock = file_socket(f);
	return sock->ops->mmap(f, sock, vma);
}

// sock_alloc_file builds socket files without passing through this slot, so refusing an open does
// not affect them.
int
socket_file_open_refused(inode *, file *)
{
	return -ENXIO;
}

// Runs when the last reference to the file goes, which is why fput is enough to release a socket
// once it has a file.
int
socket_file_release(inode *node, file *)
{
	sock_release(inode_socket(node));
	return 0;
}

// Keeps SOCK_FASYNC equal to "the list is not empty". The flag is recomputed from the list even
// after an error, and the sock lock keeps the two in step. A positive result from the helper
// becomes 0.
int
socket_file_fasync(int fd, file *f, int on)
{
	socket *sock = file_socket(f);
	struct sock *sk = sock->sk;
	if (!sk)
		return -EINVAL;
	lock_sock(sk);
	const int err = fasync_helper(fd, f, on, &sock->wq->fasync_list);
	if (sock->wq->fasync_list)
		sock_set_flag(sk, SOCK_FASYNC);
	else
		sock_reset_flag(sk, SOCK_FASYNC);
	release_sock(sk);
	return err < 0 ? err : 0;
}

ssize_t
socket_file_sendpage(file *f, page *pg, int offset, size_t size, s64 *, int more)
{
	const int flags = int(nonblock_msg_flag(f)) | more;
	return kernel_sendpage(file_socket(f), pg, offset, size, flags);
}

ssize_t
socket_file_splice_read(file *f, s64 *ppos, pipe *p, size_t len, unsigned flags)
{
	socket *sock = file_socket(f);
	if (!sock->ops->splice_read)
		return -EINVAL;
	return sock->ops->splice_read(sock, ppos, p, len, flags);
}

} // namespace

// The address of this table marks a file as a socket: a file using a copy of it would fail
// sock_from_file with -ENOTSOCK.
const file_operations socket_file_operations = {
	.owner = nullptr,
	.llseek = no_llseek,
	.aio_read = socket_file_read,
	.aio_write = socket_file_write,
	.poll = socket_file_poll,
	.unlocked_ioctl = socket_file_ioctl,
	.mmap = socket_file_mmap,
	.open = socket_file_open_refused,
	.release = socket_file_release,
	.fasync = socket_file_fasync,
	.sendpage = socket_file_sendpage,
	.splice_write = generic_splice_sendpage,
	.splice_read = socket_file_splice_read,
};

const file_operations bad_sock_fops = {
	.owner = nullptr,
	.llseek = noop_llseek,
	.open = socket_file_open_refused,
};

// On success the file owns the socket; on failure the caller still does and must release it.
// Callers depend on this split to avoid a double or a missed release.
file *
sock_alloc_file(socket *sock, int flags, const char *dname)
{
	if (!dname)
		dname = sock->sk ? sock->sk->common.prot->name : "";
	const hashed_name name = {0, u32(strlen(dname)), dname};
	vfsmount *mnt = sockfs_mount_get();
	dentry *d = d_alloc_pseudo(mnt->sb, &name);
	if (!d)
		return ERR_PTR<file>(-ENOMEM);
	inode *node = socket_inode(sock);
	// Gives the caller's inode reference to the dentry, which is why the failure path below takes
	// another before dropping the path.
	d_instantiate(d, node);
	node->fops = &socket_file_operations;

	const path pth = {mntget(mnt), d};
	file *f = alloc_file(&pth, mode_read | mode_write, &socket_file_operations);
	if (IS_ERR(f)) {
		// The dentry goes, the inode stays with the caller, who still releases it.
		ihold(node);
		path_put(&pth);
		return f;
	}
	sock->sk_file = f;
	// Only O_NONBLOCK is kept from the caller's flags; close-on-exec is a property of the
	// descriptor.
	f->flags = O_RDWR | (u32(flags) & O_NONBLOCK);
	f->private_data = sock;
	return f;
}

socket *
sock_from_file(file *f, int *err)
{
	if (f->ops == &socket_file_operations)
		return file_socket(f);
	*err = -ENOTSOCK;
	return nullptr;
}

// Takes a full file reference on success, which the caller drops with fput on sk_file. A file that
// is not a socket gives -ENOTSOCK, a missing one -EBADF.
socket *
sockfd_lookup(int fd, int *err)
{
	file *f = fget(unsigned(fd));
	if (!f) {
		*err = -EBADF;
		return nullptr;
	}
	socket *sock = sock_from_file(f, err);
	if (!sock)
		fput(f);
	return sock;
}

// May borrow the descriptor table's reference instead of taking one; *fput_needed records which,
// and is written only on success. *err is preset and stays -EBADF even when a socket is found, so
// callers must test the returned pointer, not the error.
socket *
sockfd_lookup_cheap(int fd, int *err, int *fput_needed)
{
	*err = -EBADF;
	fd_ref ref = __fdget(unsigned(fd));
	file *f = ref.get();
	if (!f)
		return nullptr;
	socket *sock = sock_from_file(f, err);
	if (!sock) {
		fd_ref_release(ref);
		return nullptr;
	}
	*fput_needed = (ref.word & fd_ref::drop_reference) ? 1 : 0;
	return sock;
}

// The flag must come from the same lookup as the socket: a wrong 1 drops a reference never taken,
// a wrong 0 leaks one.
void
sockfd_put_light(socket *sock, int fput_needed)
{
	if (fput_needed)
		fput(sock->sk_file);
}

} // namespace kernel
