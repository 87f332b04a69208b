// What the files of raw sockets share: the calls of the proto record.
#pragma once

#include <kernel/net/tcp/tcp_states.h>
#include <kernel/types.h>

namespace kernel {

struct kiocb;
struct msghdr;
struct sk_buff;
struct sock;

// The backlog handler: saves IP_PKTINFO's data and queues skb (taken). 0.
int raw_queue_datagram(sock *sk, sk_buff *skb);
// The send call: the length sent or a negative error.
int raw_sendmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t len);

} // namespace kernel
