// Sockets for kernel code: the socket calls without descriptors, on kernel buffers. The
// buffers reach the protocols as user addresses, so each call widens the address limit
// to kernel memory while it runs.
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/core/socket.h>

namespace kernel {

namespace {

// Kernel addresses pass the user-copy checks for the guard's scope.
class kernel_ds_guard {
public:
	// The old limit is saved rather than assumed, so guards can nest: an inner one saves 0 and
	// restores 0, and the outer one brings back the original.
	kernel_ds_guard() : saved_(current_thread_info()->addr_limit)
	{
		current_thread_info()->addr_limit = 0;
	}
	~kernel_ds_guard() { current_thread_info()->addr_limit = saved_; }
	// A copy would restore the limit a second time, at the end of some other scope.
	kernel_ds_guard(const kernel_ds_guard &) = delete;
	kernel_ds_guard &operator=(const kernel_ds_guard &) = delete;

private:
	u32 saved_;
};

// Only changes the type of the address; the user copy that follows succeeds for kernel memory only
// while a kernel_ds_guard is in scope.
template <typename T>
user_ptr<T>
kernel_as_user(T *p)
{
	return user_ptr<T>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

// Overwrites the vector fields of msg, while its name, control data and flags stay as the caller
// set them. The cast relies on kvec and iovec having the same layout. len should be the sum of the
// entries, for example 48 for three of 16 bytes.
int
kernel_sendmsg(socket *sock, msghdr *msg, kvec *vec, size_t num, size_t len)
{
	kernel_ds_guard guard;
	msg->msg_iov = reinterpret_cast<iovec *>(vec);
	msg->msg_iovlen = num;
	return sock_sendmsg(sock, msg, len);
}

// Sets up the vector as kernel_sendmsg does; the guard lasts until sock_recvmsg has returned, so
// its copies into vec fall under the widened limit.
int
kernel_recvmsg(socket *sock, msghdr *msg, kvec *vec, size_t num, size_t len, int flags)
{
	kernel_ds_guard guard;
	msg->msg_iov = reinterpret_cast<iovec *>(vec);
	msg->msg_iovlen = num;
	return sock_recvmsg(sock, msg, len, flags);
}

// Needs no guard, because bind operations take a kernel address anyway: sys_bind also passes them
// a kernel copy.
int
kernel_bind(socket *sock, sockaddr *addr, int addrlen)
{
	return sock->ops->bind(sock, addr, addrlen);
}

// Passes the backlog through unchanged; the somaxconn clamp is in sys_listen only.
int
kernel_listen(socket *sock, int backlog)
{
	return sock->ops->listen(sock, backlog);
}

// Accepts into a bare socket, without a descriptor or file. The listener must have a sock, since
// the new socket's family, type and protocol are read from it. On success the caller owns
// *newsock.
int
kernel_accept(socket *sock, socket **newsock, int flags)
{
	int err = sock_create_lite(sock->sk->common.family, sock->sk->type,
				   sock->sk->protocol, newsock);
	if (err < 0)
		return err;
	err = sock->ops->accept(sock, *newsock, flags);
	// The operations and the owner's module reference are given to the new socket only after a
	// successful accept, so this path releases it before either is set here, and clears the
	// pointer so the caller cannot use it.
	if (err < 0) {
		sock_release(*newsock);
		*newsock = nullptr;
		return err;
	}
	(*newsock)->ops = sock->ops;
	// The listener holds the same owner, so this reference cannot fail.
	(void)try_module_get(sock->ops->owner);
	return 0;
}

int
kernel_connect(socket *sock, sockaddr *addr, int addrlen, int flags)
{
	return sock->ops->connect(sock, addr, addrlen, flags);
}

// The last argument selects the name: 0 for the socket's own, 1 in kernel_getpeername for the
// other end.
int
kernel_getsockname(socket *sock, sockaddr *addr, int *addrlen)
{
	return sock->ops->getname(sock, addr, addrlen, 0);
}

int
kernel_getpeername(socket *sock, sockaddr *addr, int *addrlen)
{
	return sock->ops->getname(sock, addr, addrlen, 1);
}

// Both optval and optlen are kernel pointers that the handlers treat as user memory, so the guard
// has to cover the generic branch as well as the family's.
int
kernel_getsockopt(socket *sock, int level, int optname, void *optval, int *optlen)
{
	kernel_ds_guard guard;
	if (level == SOL_SOCKET)
		return sock_getsockopt(sock, level, optname, kernel_as_user(optval),
				       kernel_as_user(optlen));
	return sock->ops->getsockopt(sock, level, optname, kernel_as_user(optval),
				     kernel_as_user(optlen));
}

// Unlike sys_setsockopt, the length is unsigned from the start, so there is no negative case to
// reject.
int
kernel_setsockopt(socket *sock, int level, int optname, const void *optval, unsigned optlen)
{
	kernel_ds_guard guard;
	if (level == SOL_SOCKET)
		return sock_setsockopt(sock, level, optname, kernel_as_user(optval), optlen);
	return sock->ops->setsockopt(sock, level, optname, kernel_as_user(optval), optlen);
}

// The sendpage slot may be null; the generic fallback then does the sending. No guard is set, as
// the data comes as a page and not as an address.
ssize_t
kernel_sendpage(socket *sock, page *pg, int offset, size_t size, int flags)
{
	if (sock->ops->sendpage)
		return sock->ops->sendpage(sock, pg, offset, size, flags);
	return sock_no_sendpage(sock, pg, offset, size, flags);
}

// arg may be the address of a kernel structure, which the operation reads as user memory, hence
// the guard. Commands the family does not know are not passed on to the device layer here.
int
kernel_sock_ioctl(socket *sock, unsigned cmd, unsigned long arg)
{
	kernel_ds_guard guard;
	return sock->ops->ioctl(sock, cmd, arg);
}

int
kernel_sock_shutdown(socket *sock, int how)
{
	return sock->ops->shutdown(sock, how);
}

} // namespace kernel
