// Releasing PF_INET6 sockets and freeing their IPv6 resources.
#include <kernel/errno.h>
#include <kernel/net/inet/inet_sock.h>
#include "../anycast/ipv6_anycast.h"
#include "../flowlabel/ipv6_flowlabel.h"
#include <kernel/net/ipv6/ipv6_mcast.h>
#include "../exthdrs/ipv6_options.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <lib/atomic.h>

namespace kernel {

// Multicast and anycast memberships are given up first, while the sock is still there to name
// them; inet_release comes last.
int
inet6_release(socket *sock)
{
	struct sock *sk = sock->sk;
	if (!sk)
		return -EINVAL;
	mc6_sock_close(sk);
	anycast_socket_close(sk);
	return inet_release(sock);
}

// Each pointer is swapped for null before its object is freed, so a second taker finds nothing to
// free.
void
inet6_destroy_sock(struct sock *sk)
{
	ipv6_sock_state *np = inet6_sk(sk);
	if (sk_buff *skb = xchg(&np->pktoptions, static_cast<sk_buff *>(nullptr)))
		kfree_skb(skb);
	if (sk_buff *skb = xchg(&np->rxpmtu, static_cast<sk_buff *>(nullptr)))
		kfree_skb(skb);
	flow_label_sock_release_all(sk);
	if (ipv6_option_set *opt = xchg(&np->opt, static_cast<ipv6_option_set *>(nullptr))) {
		// The charge is returned before the put, since tot_len lives in the option set and the put
		// may free it.
		atomic_sub_return(opt->tot_len, &sk->omem_alloc);
		ipv6_option_set_put(opt);
	}
}

} // namespace kernel
