// The family-neutral half of TCP's ICMP error handling (see tcp_error_common.h).
//
// Softirq context.
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/printk/printk.h>
#include <asm/bitops.h>

#include "tcp_error_common.h"

namespace kernel {

bool
tcp_error_in_window(net_namespace *net, const sock *sk, u32 seq)
{
	if (tcp_state(sk) == TCP_LISTEN)
		return true;
	// A Fast Open child has sent nothing but its SYN-ACK yet.
	const tcp_connection *tp = tcp_sk(sk);
	const u32 una = tp->fo_request ? tcp_rsk(tp->fo_request)->iss : tp->snd_una;
	if (between(seq, una, tp->snd_nxt))
		return true;
	net_ext_stats_inc(net, NET_EXT_TCP_OUT_OF_WINDOW_ICMPS);
	return false;
}

void
tcp_error_mtu_needed(sock *sk, u32 mtu, void (*reduce)(sock *sk)) REQUIRES(bh_off)
{
	tcp_sk(sk)->pending_mtu = mtu;
	if (sock_claim_bh(sk)) {
		reduce(sk);
		sock_unclaim_bh(sk);
		return;
	}
	if (!__mips_test_and_set_bit(TCP_MTU_REDUCED_DEFERRED, &tcp_sk(sk)->tsq_bits))
		sock_hold(sk);
}

void
tcp_error_drop_request(sock *sk, request_sock *req, request_sock **prev, u32 seq)
{
	if (!req)
		return;
	if (req->sk)
		printk(KERN_WARNING "TCP: ICMP error for a request that already has a child\n");
	if (seq != tcp_rsk(req)->iss) {
		net_ext_stats_inc(&init_net, NET_EXT_TCP_OUT_OF_WINDOW_ICMPS);
		return;
	}
	inet_csk_reqsk_queue_drop(sk, req, prev);
	net_ext_stats_inc(&init_net, NET_EXT_TCP_LISTEN_DROPS);
}

// An owned sock gets the error as a soft one, for its owner to find.
void
tcp_error_report(sock *sk, int err, bool recv_errors) REQUIRES(bh_off)
{
	tcp_connection *tp = tcp_sk(sk);
	const u8 state = tcp_state(sk);
	// A Fast Open child whose request no longer points to it has been accepted: its
	// user has a connection, which a late error must not tear down.
	const bool fo_child_accepted = tp->fo_request && tp->fo_request->sk != sk;
	if ((state == TCP_SYN_SENT || state == TCP_SYN_RECV) && !fo_child_accepted) {
		if (!sock_claim_bh(sk)) {
			sk->err_soft = err;
			return;
		}
		sk->err = err;
		sk->error_report(sk);
		tcp_done(sk);
		sock_unclaim_bh(sk);
		return;
	}
	if (!sock_owned_by_user(sk) && recv_errors) {
		sk->err = err;
		sk->error_report(sk);
	} else {
		sk->err_soft = err;
	}
}

} // namespace kernel
