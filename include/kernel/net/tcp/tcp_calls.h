// The socket calls of a TCP sock: send, receive, poll, the queue ioctls, the TCP level of
// the socket options and the connection-info record. tcp_prot and the INET stream
// operations point here.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct file;
struct kiocb;
struct msghdr;
struct page;
struct poll_registration;
struct sk_buff;
struct sock;
struct socket;
struct tcp_info;

// Bytes queued, or a negative error (-EPIPE raises SIGPIPE unless MSG_NOSIGNAL).
int tcp_sendmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t size) EXCLUDES(sk->lock);
int tcp_sendpage(sock *sk, page *pg, int offset, size_t size, int flags);
// Bytes read, or a negative error.
int tcp_recvmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t len, int nonblock, int flags,
		int *addr_len) EXCLUDES(sk->lock);
unsigned tcp_poll(file *f, socket *sock, poll_registration *reg);
// EIOCTL_UNKNOWN for commands that are not TCP's.
int tcp_ioctl(sock *sk, int cmd, unsigned long arg);
int tcp_setsockopt(sock *sk, int level, int optname, void *optval, unsigned optlen);
int tcp_getsockopt(sock *sk, int level, int optname, void *optval, int *optlen);
void tcp_get_info(const sock *sk, tcp_info *info);

// The send MSS, with the size goal of a new segment in *size_goal.
unsigned tcp_send_mss_goal(sock *sk, int *size_goal, int flags);
// Marks the tail for push and sends what is pending, after a write.
void tcp_push_after_write(sock *sk, int flags, unsigned mss, int nagle, int size_goal)
	REQUIRES(sk->lock);
// After the reader took copied bytes: sends the ACK or window update that is now due.
void tcp_read_done_ack(sock *sk, int copied) REQUIRES(sk->lock);

// What tcp_read_sock feeds: count bytes wanted (0 stops), the actor's argument, an error.
struct read_descriptor {
	size_t written;
	size_t count;
	void *arg;
	int error;
};
// Bytes the actor took of (segment, offset, length), or <= 0 to stop.
using sk_read_actor = int (*)(read_descriptor *desc, sk_buff *skb, unsigned offset,
			      size_t len);
// Feeds in-order data to the actor: bytes consumed, or -ENOTCONN on a listener.
int tcp_read_sock(sock *sk, read_descriptor *desc, sk_read_actor actor) REQUIRES(sk->lock);

} // namespace kernel
