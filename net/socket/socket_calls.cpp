// The socket system calls that create, name, connect and configure sockets and move single
// buffers: each finds the socket behind the descriptor, bounds and copies what user space
// passed, and calls the socket's operations. Every exit drops what the lookup took.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/socket_calls.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <uapi/fs/fcntl.h>

#include "socket_internal.h"

namespace kernel {

namespace {

// Turns descriptor-based calls into calls on a socket's operations table. Calls on an existing
// descriptor hold a socket_ref for their whole scope, so early returns need no cleanup of the
// lookup. Calls that create sockets reserve a descriptor, build a file and install the pair last,
// because an installed descriptor is visible to other threads. Ownership moves on the way: before
// sock_alloc_file succeeds a socket is dropped with sock_release, afterwards with fput on its
// file. The assertion lets the creation flags be passed on as file flags without translation.
static_assert(SOCK_NONBLOCK == int(O_NONBLOCK) && SOCK_CLOEXEC == int(O_CLOEXEC),
	      "the creation flags are the file flags");

constexpr int SOCK_CREATION_FLAGS = SOCK_CLOEXEC | SOCK_NONBLOCK;
constexpr u32 MSG_LENGTH_MAX = 0x7fffffff;

// The descriptor of a new file for the socket; on failure the socket is released.
long
sock_map_fd(socket *sock, int flags)
{
	// Close-on-exec belongs to the descriptor, so it is passed here; sock_alloc_file keeps only
	// O_NONBLOCK from the same flags.
	const int fd = get_unused_fd_flags(u32(flags) & O_CLOEXEC);
	if (fd < 0) {
		sock_release(sock);
		return fd;
	}
	file *f = sock_alloc_file(sock, flags, nullptr);
	if (IS_ERR(f)) {
		put_unused_fd(unsigned(fd));
		sock_release(sock);
		return PTR_ERR(f);
	}
	// Nothing may fail after this point: the file now owns the socket and the descriptor table
	// owns the file.
	fd_install(unsigned(fd), f);
	return fd;
}

// Strips the type bits, then the two known flags, and accepts only if nothing is left. SOCK_DGRAM
// | SOCK_CLOEXEC leaves 0 and passes; a bit outside both masks survives and fails.
bool
creation_flags_valid(int type)
{
	return !((type & ~SOCK_TYPE_MASK) & ~SOCK_CREATION_FLAGS);
}

// Read from the file on each transfer, so a change of O_NONBLOCK takes effect with the next call.
u32
nonblock_flag(const socket *sock)
{
	return (sock->sk_file->flags & O_NONBLOCK) ? MSG_DONTWAIT : 0;
}

// Both sockets connected, with files and reserved descriptors; the numbers written out
// before anything is installed.
long
socketpair_files(socket *sock1, socket *sock2, int flags, user_ptr<int> usockvec)
{
	const int fd1 = get_unused_fd_flags(u32(flags) & O_CLOEXEC);
	if (fd1 < 0) {
		sock_release(sock2);
		sock_release(sock1);
		return fd1;
	}
	const int fd2 = get_unused_fd_flags(u32(flags) & O_CLOEXEC);
	if (fd2 < 0) {
		put_unused_fd(unsigned(fd1));
		sock_release(sock2);
		sock_release(sock1);
		return fd2;
	}
	file *f1 = sock_alloc_file(sock1, flags, nullptr);
	if (IS_ERR(f1)) {
		put_unused_fd(unsigned(fd2));
		put_unused_fd(unsigned(fd1));
		sock_release(sock2);
		sock_release(sock1);
		return PTR_ERR(f1);
	}
	file *f2 = sock_alloc_file(sock2, flags, nullptr);
	if (IS_ERR(f2)) {
		// sock1 already belongs to f1, so fput releases it; only sock2, which has no file yet, is
		// released directly. Calling sock_release on sock1 as well would free it twice.
		fput(f1);
		put_unused_fd(unsigned(fd2));
		put_unused_fd(unsigned(fd1));
		sock_release(sock2);
		return PTR_ERR(f2);
	}
	const int fds[2] = {fd1, fd2};
	// The copy can fault, so it comes while the descriptors are only reserved and can still be
	// withdrawn.
	if (copy_to_user(usockvec, fds, sizeof fds)) {
		// Dropping the files releases the sockets.
		fput(f1);
		fput(f2);
		put_unused_fd(unsigned(fd2));
		put_unused_fd(unsigned(fd1));
		return -EFAULT;
	}
	fd_install(unsigned(fd1), f1);
	fd_install(unsigned(fd2), f2);
	return 0;
}

// Shared by getsockname (peer 0) and getpeername (peer 1). The operation fills a kernel buffer and
// reports its length in len, which the copy-out then uses with the caller's length pointer.
long
getname_call(int fd, user_ptr<void> usockaddr, user_ptr<int> usockaddr_len, int peer)
{
	socket_ref ref(fd);
	socket *sock = ref.get();
	if (!sock)
		return ref.error();
	sockaddr_storage address;
	int len = 0;
	const int err = sock->ops->getname(sock, reinterpret_cast<sockaddr *>(&address), &len, peer);
	if (err)
		return err;
	return socket_copy_address_to_user(&address, len, usockaddr, usockaddr_len);
}

} // namespace

long
sys_socket(int family, int type, int protocol)
{
	if (!creation_flags_valid(type))
		return -EINVAL;
	const int flags = type & SOCK_CREATION_FLAGS;
	socket *sock;
	// The family sees the bare type; the creation flags were split off above and matter only to
	// the file and descriptor.
	const int err = sock_create(family, type & SOCK_TYPE_MASK, protocol, &sock);
	if (err < 0)
		return err;
	return sock_map_fd(sock, flags);
}

// Creates two sockets of the same kind, lets the family join them, then hands both to
// socketpair_files, which releases them itself on failure. Nothing here may touch them after that
// call.
long
sys_socketpair(int family, int type, int protocol, user_ptr<int> usockvec)
{
	if (!creation_flags_valid(type))
		return -EINVAL;
	const int flags = type & SOCK_CREATION_FLAGS;
	type &= SOCK_TYPE_MASK;
	socket *sock1, *sock2;
	int err = sock_create(family, type, protocol, &sock1);
	if (err < 0)
		return err;
	err = sock_create(family, type, protocol, &sock2);
	if (err < 0) {
		sock_release(sock1);
		return err;
	}
	err = sock1->ops->socketpair(sock1, sock2);
	if (err < 0) {
		sock_release(sock2);
		sock_release(sock1);
		return err;
	}
	return socketpair_files(sock1, sock2, flags, usockvec);
}

long
sys_bind(int fd, user_ptr<const void> umyaddr, int addrlen)
{
	socket_ref ref(fd);
	socket *sock = ref.get();
	if (!sock)
		return ref.error();
	sockaddr_storage address;
	// The operation gets the kernel copy of the address but the caller's own addrlen, so the
	// family can still judge whether the length suits it.
	const int err = socket_copy_address_from_user(umyaddr, addrlen, &address);
	if (err < 0)
		return err;
	return sock->ops->bind(sock, reinterpret_cast<sockaddr *>(&address), addrlen);
}

long
sys_listen(int fd, int backlog)
{
	socket_ref ref(fd);
	socket *sock = ref.get();
	if (!sock)
		return ref.error();
	const int somaxconn = init_net.core.somaxconn;
	// The unsigned comparison also catches negative values: with a somaxconn of 128, a backlog of
	// -1 compares as 4294967295 and becomes 128, while 5 stays 5.
	if (unsigned(backlog) > unsigned(somaxconn))
		backlog = somaxconn;
	return sock->ops->listen(sock, backlog);
}

// Prepares the new socket, descriptor and file before asking the family for a connection, so a
// shortage of any of them is reported without taking a connection off the listener's queue.
long
sys_accept4(int fd, user_ptr<void> upeer, user_ptr<int> upeer_len, int flags)
{
	if (flags & ~SOCK_CREATION_FLAGS)
		return -EINVAL;
	socket_ref ref(fd);
	socket *sock = ref.get();
	if (!sock)
		return ref.error();

	socket *newsock = sock_alloc();
	if (!newsock)
		return -ENFILE;
	newsock->type = sock->type;
	newsock->ops = sock->ops;
	// The listener holds the same owner, so this reference cannot fail.
	(void)try_module_get(newsock->ops->owner);

	const int newfd = get_unused_fd_flags(u32(flags) & O_CLOEXEC);
	if (newfd < 0) {
		sock_release(newsock);
		return newfd;
	}
	// newsock has no sock before accept runs, so the file's name is taken from the listener's
	// protocol.
	file *newfile = sock_alloc_file(newsock, flags,
					sock->sk ? sock->sk->common.prot->name : nullptr);
	if (IS_ERR(newfile)) {
		put_unused_fd(unsigned(newfd));
		sock_release(newsock);
		return PTR_ERR(newfile);
	}
	// Whether the call waits is decided by the listener's file flags; the flags argument shapes
	// only the new descriptor and file.
	int err = sock->ops->accept(sock, newsock, int(sock->sk_file->flags));
	// A null upeer means the caller does not want the address. If it is wanted and cannot be
	// delivered, the accepted connection is given up through the error path below.
	if (err >= 0 && upeer.unsafe_address()) {
		sockaddr_storage address;
		int len = 0;
		if (newsock->ops->getname(newsock, reinterpret_cast<sockaddr *>(&address), &len, 2) < 0)
			err = -ECONNABORTED;
		else
			err = socket_copy_address_to_user(&address, len, upeer, upeer_len);
	}
	if (err < 0) {
		// The file owns newsock by now, so fput is the whole release; a sock_release here would be
		// a second one.
		fput(newfile);
		put_unused_fd(unsigned(newfd));
		return err;
	}
	fd_install(unsigned(newfd), newfile);
	return newfd;
}

long
sys_accept(int fd, user_ptr<void> upeer, user_ptr<int> upeer_len)
{
	return sys_accept4(fd, upeer, upeer_len, 0);
}

long
sys_connect(int fd, user_ptr<const void> uservaddr, int addrlen)
{
	socket_ref ref(fd);
	socket *sock = ref.get();
	if (!sock)
		return ref.error();
	sockaddr_storage address;
	const int err = socket_copy_address_from_user(uservaddr, addrlen, &address);
	if (err < 0)
		return err;
	return sock->ops->connect(sock, reinterpret_cast<sockaddr *>(&address), addrlen,
				  int(sock->sk_file->flags));
}

long
sys_getsockname(int fd, user_ptr<void> usockaddr, user_ptr<int> usockaddr_len)
{
	return getname_call(fd, usockaddr, usockaddr_len, 0);
}

long
sys_getpeername(int fd, user_ptr<void> usockaddr, user_ptr<int> usockaddr_len)
{
	return getname_call(fd, usockaddr, usockaddr_len, 1);
}

// Builds a one-entry message on the stack and sends it through sock_sendmsg. With a null addr the
// message keeps the null name of its zeroed header and addr_len is ignored, which is how sys_send
// uses it.
long
sys_sendto(int fd, user_ptr<const void> buff, u32 len, unsigned flags, user_ptr<const void> addr,
	   int addr_len)
{
	// Results travel as int, so a length such as 0x80000000 is cut to 0x7fffffff, the largest
	// count that can be returned as a positive number.
	if (len > MSG_LENGTH_MAX)
		len = MSG_LENGTH_MAX;
	socket_ref ref(fd);
	socket *sock = ref.get();
	if (!sock)
		return ref.error();
	// A send only reads the vector's memory.
	iovec iov = {user_ptr_cast<void>(buff), len};
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	sockaddr_storage address;
	if (addr.unsafe_address()) {
		const int err = socket_copy_address_from_user(addr, addr_len, &address);
		if (err < 0)
			return err;
		msg.msg_name = &address;
		msg.msg_namelen = addr_len;
	}
	msg.msg_flags = flags | nonblock_flag(sock);
	return sock_sendmsg(sock, &msg, len);
}

long
sys_send(int fd, user_ptr<const void> buff, u32 len, unsigned flags)
{
	return sys_sendto(fd, buff, len, flags, user_ptr<const void>(), 0);
}

// The mirror of sys_sendto: the protocol writes any sender address into the kernel buffer, and it
// is copied out only after a successful receive.
long
sys_recvfrom(int fd, user_ptr<void> ubuf, u32 size, unsigned flags, user_ptr<void> addr,
	     user_ptr<int> addr_len)
{
	if (size > MSG_LENGTH_MAX)
		size = MSG_LENGTH_MAX;
	socket_ref ref(fd);
	socket *sock = ref.get();
	if (!sock)
		return ref.error();
	iovec iov = {ubuf, size};
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	sockaddr_storage address;
	if (addr.unsafe_address())
		msg.msg_name = &address;
	// Starts at zero for the protocol to fill in; if it supplies no name, the copy-out below sees
	// length 0 rather than stale stack bytes.
	msg.msg_namelen = 0;
	flags |= nonblock_flag(sock);
	int err = sock_recvmsg(sock, &msg, size, int(flags));
	if (err >= 0 && addr.unsafe_address()) {
		// A failed address copy replaces the byte count as the result.
		const int err2 = socket_copy_address_to_user(&address, msg.msg_namelen, addr, addr_len);
		if (err2 < 0)
			err = err2;
	}
	return err;
}

long
sys_recv(int fd, user_ptr<void> ubuf, u32 size, unsigned flags)
{
	return sys_recvfrom(fd, ubuf, size, flags, user_ptr<void>(), user_ptr<int>());
}

long
sys_setsockopt(int fd, int level, int optname, user_ptr<const void> optval, int optlen)
{
	// Must precede the conversion to unsigned below, where -1 would turn into 4294967295.
	if (optlen < 0)
		return -EINVAL;
	socket_ref ref(fd);
	socket *sock = ref.get();
	if (!sock)
		return ref.error();
	// Options at SOL_SOCKET are common to the families and handled by the generic code; other
	// levels go to the socket's own operations.
	if (level == SOL_SOCKET)
		return sock_setsockopt(sock, level, optname, optval, unsigned(optlen));
	return sock->ops->setsockopt(sock, level, optname, optval, unsigned(optlen));
}

// optlen is a user pointer here, both read and written by the handlers, so its value is not
// checked at this level.
long
sys_getsockopt(int fd, int level, int optname, user_ptr<void> optval, user_ptr<int> optlen)
{
	socket_ref ref(fd);
	socket *sock = ref.get();
	if (!sock)
		return ref.error();
	if (level == SOL_SOCKET)
		return sock_getsockopt(sock, level, optname, optval, optlen);
	return sock->ops->getsockopt(sock, level, optname, optval, optlen);
}

long
sys_shutdown(int fd, int how)
{
	socket_ref ref(fd);
	socket *sock = ref.get();
	if (!sock)
		return ref.error();
	return sock->ops->shutdown(sock, how);
}

} // namespace kernel
