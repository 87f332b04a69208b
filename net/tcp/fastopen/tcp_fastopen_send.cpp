// sendto(MSG_FASTOPEN): the connect and the first data in one call. The request lives only
// for the connect; the active open reads it to put what fits into the SYN.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp.h>
#include "tcp_fastopen.h"
#include <uapi/fs/fcntl.h>
#include <uapi/net/socket.h>

namespace kernel {

int
tcp_sendmsg_fastopen(sock *sk, msghdr *msg, size_t size, int *copied)
{
	tcp_connection *tp = tcp_sk(sk);
	*copied = 0;
	if (!(init_net.ipv4.sysctl_tcp_fastopen & TFO_CLIENT_ENABLE))
		return -EOPNOTSUPP;
	if (tp->fo_send)
		return -EALREADY;
	tp->fo_send = static_cast<tcp_fastopen_send *>(kzalloc(sizeof(tcp_fastopen_send),
								 sk->allocation));
	if (!tp->fo_send)
		return -ENOBUFS;
	tp->fo_send->data = msg;
	tp->fo_send->size = size;
	const int flags = (msg->msg_flags & MSG_DONTWAIT) ? O_NONBLOCK : 0;
	const int err = __inet_stream_connect(sk->sk_socket, static_cast<sockaddr *>(msg->msg_name),
					      msg->msg_namelen, flags);
	*copied = tp->fo_send->copied;
	tcp_fo_send_free(tp);
	return err;
}

} // namespace kernel
