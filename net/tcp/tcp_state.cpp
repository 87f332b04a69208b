// State changes of a TCP sock: the only setter, the transition a user close takes, and the
// final move to CLOSE after a reset, a timeout or the end of the closing handshake.
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/tcp/tcp.h>
#include "fastopen/tcp_fastopen.h"

#include "tcp_life.h"

namespace kernel {

namespace {

constexpr u8 TCP_ACTION_FIN = 0x80;
constexpr u8 TCP_STATE_MASK = 0x0f;

// Indexed by state: the low four bits the state a user close moves to, bit 7 a FIN due.
constexpr u8 close_transition_table[16] = {
	TCP_CLOSE,				// no state
	TCP_FIN_WAIT1 | TCP_ACTION_FIN,		// ESTABLISHED
	TCP_CLOSE,				// SYN-SENT
	TCP_FIN_WAIT1 | TCP_ACTION_FIN,		// SYN-RECEIVED
	TCP_FIN_WAIT1,				// FIN-WAIT-1
	TCP_FIN_WAIT2,				// FIN-WAIT-2
	TCP_CLOSE,				// TIME-WAIT
	TCP_CLOSE,				// CLOSE
	TCP_LAST_ACK | TCP_ACTION_FIN,		// CLOSE-WAIT
	TCP_LAST_ACK,				// LAST-ACK
	TCP_CLOSE,				// LISTEN
	TCP_CLOSING,				// CLOSING
};

} // namespace

void
tcp_set_state(sock *sk, u8 state)
{
	const u8 old = sk->common.state;
	net_namespace *net = tcp_sock_net(sk);
	if (state == TCP_ESTABLISHED && old != TCP_ESTABLISHED)
		tcp_stats_add(net, TCP_MIB_CURRESTAB, 1);
	if (state == TCP_CLOSE) {
		if (old == TCP_CLOSE_WAIT || old == TCP_ESTABLISHED)
			tcp_stats_add(net, TCP_MIB_ESTABRESETS, 1);
		sk->common.prot->unhash(sk);
		if (inet_csk(sk)->port_bucket && !(sk->userlocks & SOCK_BINDPORT_LOCK))
			inet_put_port(sk);
	}
	if (state != TCP_ESTABLISHED && old == TCP_ESTABLISHED)
		tcp_stats_add(net, TCP_MIB_CURRESTAB, -1);
	// Last: a lookup that finds the sock still in a table sees the old state.
	sk->common.state = state;
}

bool
tcp_close_state(sock *sk)
{
	const u8 next = close_transition_table[sk->common.state & TCP_STATE_MASK];
	tcp_set_state(sk, next & TCP_STATE_MASK);
	return (next & TCP_ACTION_FIN) != 0;
}

void
tcp_done(sock *sk) REQUIRES(sk->lock)
{
	if (sk->common.state == TCP_SYN_SENT || sk->common.state == TCP_SYN_RECV)
		tcp_stats_add(tcp_sock_net(sk), TCP_MIB_ATTEMPTFAILS, 1);
	tcp_set_state(sk, TCP_CLOSE);
	inet_csk_clear_xmit_timers(sk);
	tcp_fastopen_detach(sk);
	sk->shutdown = RCV_SHUTDOWN | SEND_SHUTDOWN;
	if (!sock_flag(sk, SOCK_DEAD))
		sk->state_change(sk);
	else
		inet_csk_destroy_sock(sk);
}

} // namespace kernel
