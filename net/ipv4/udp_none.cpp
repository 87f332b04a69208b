// What IPv4 has not built yet: UDP. Raw and ping sockets borrow its disconnect; absent
// means that disconnect only forgets the peer and the cached route, and gives the
// identifier up unless the user fixed it. UDP's own replaces this file when it lands.
#include <kernel/net/inet_sock.h>
#include <kernel/net/skb_hooks.h>
#include <kernel/net/sock.h>
#include <kernel/net/udp.h>

namespace kernel {

int
udp_disconnect(sock *sk, int)
{
	sk->common.state = SOCK_STATE_CLOSE;
	sk->common.daddr = 0;
	sk->common.dport = 0;
	if (!(sk->userlocks & SOCK_BINDADDR_LOCK))
		sk->common.rcv_saddr = inet_sk(sk)->source_addr = 0;
	if (!(sk->userlocks & SOCK_BINDPORT_LOCK) && sk->common.prot->unhash)
		sk->common.prot->unhash(sk);
	if (dst *old = xchg(&sk->dst_cache, static_cast<dst *>(nullptr)))
		dst_release(old);
	return 0;
}

} // namespace kernel
