// The socket calls of a TCP sock: send, receive, poll, the queue ioctls, the TCP level of
// the socket options and the connection-info record.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct file;
struct kiocb;
struct msghdr;
struct page;
struct poll_registration;
struct sock;
struct socket;
struct tcp_info;

int tcp_sendmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t size);
int tcp_sendpage(sock *sk, page *pg, int offset, size_t size, int flags);
int tcp_recvmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t len, int nonblock, int flags,
		int *addr_len);
unsigned tcp_poll(file *f, socket *sock, poll_registration *reg);
int tcp_ioctl(sock *sk, int cmd, unsigned long arg);
int tcp_setsockopt(sock *sk, int level, int optname, void *optval, unsigned optlen);
int tcp_getsockopt(sock *sk, int level, int optname, void *optval, int *optlen);
void tcp_get_info(const sock *sk, tcp_info *info);

} // namespace kernel
