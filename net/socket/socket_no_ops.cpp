// The refusing defaults a family puts into the socket_ops slots its sockets do not
// support, and the sendpage of families without one: the page's bytes as one message.
#include <kernel/errno.h>
#include <kernel/mm/page.h>
#include <kernel/net/core/socket.h>

namespace kernel {

int
sock_no_bind(socket *, sockaddr *, int)
{
	return -EOPNOTSUPP;
}

int
sock_no_connect(socket *, sockaddr *, int, int)
{
	return -EOPNOTSUPP;
}

int
sock_no_socketpair(socket *, socket *)
{
	return -EOPNOTSUPP;
}

int
sock_no_accept(socket *, socket *, int)
{
	return -EOPNOTSUPP;
}

int
sock_no_getname(socket *, sockaddr *, int *, int)
{
	return -EOPNOTSUPP;
}

unsigned
sock_no_poll(file *, socket *, poll_registration *)
{
	return 0;
}

int
sock_no_ioctl(socket *, unsigned, unsigned long)
{
	return -EOPNOTSUPP;
}

int
sock_no_listen(socket *, int)
{
	return -EOPNOTSUPP;
}

int
sock_no_shutdown(socket *, int)
{
	return -EOPNOTSUPP;
}

int
sock_no_setsockopt(socket *, int, int, user_ptr<const void>, unsigned)
{
	return -EOPNOTSUPP;
}

int
sock_no_getsockopt(socket *, int, int, user_ptr<void>, user_ptr<int>)
{
	return -EOPNOTSUPP;
}

int
sock_no_sendmsg(kiocb *, socket *, msghdr *, size_t)
{
	return -EOPNOTSUPP;
}

int
sock_no_recvmsg(kiocb *, socket *, msghdr *, size_t, int)
{
	return -EOPNOTSUPP;
}

int
sock_no_mmap(file *, socket *, vm_area_struct *)
{
	return -ENODEV;
}

ssize_t
sock_no_sendpage(socket *sock, page *pg, int offset, size_t size, int flags)
{
	msghdr msg = {};
	msg.msg_flags = unsigned(flags);
	kvec iov = {static_cast<char *>(page_address(pg)) + offset, size};
	return kernel_sendmsg(sock, &msg, &iov, 1, size);
}

} // namespace kernel
