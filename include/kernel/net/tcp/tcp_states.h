// The connection states every INET sock shares (datagram socks use CLOSE and ESTABLISHED of
// the same set), and state sets as bit masks with bit number = state.
#pragma once

#include <kernel/types.h>
#include <uapi/net/tcp.h>

namespace kernel {

constexpr u32
tcp_state_bit(u8 state)
{
	return 1u << state;
}

constexpr u32 TCPF_ESTABLISHED = tcp_state_bit(TCP_ESTABLISHED);
constexpr u32 TCPF_SYN_SENT = tcp_state_bit(TCP_SYN_SENT);
constexpr u32 TCPF_SYN_RECV = tcp_state_bit(TCP_SYN_RECV);
constexpr u32 TCPF_FIN_WAIT1 = tcp_state_bit(TCP_FIN_WAIT1);
constexpr u32 TCPF_FIN_WAIT2 = tcp_state_bit(TCP_FIN_WAIT2);
constexpr u32 TCPF_TIME_WAIT = tcp_state_bit(TCP_TIME_WAIT);
constexpr u32 TCPF_CLOSE = tcp_state_bit(TCP_CLOSE);
constexpr u32 TCPF_CLOSE_WAIT = tcp_state_bit(TCP_CLOSE_WAIT);
constexpr u32 TCPF_LAST_ACK = tcp_state_bit(TCP_LAST_ACK);
constexpr u32 TCPF_LISTEN = tcp_state_bit(TCP_LISTEN);
constexpr u32 TCPF_CLOSING = tcp_state_bit(TCP_CLOSING);

constexpr bool
tcp_state_in(u8 state, u32 mask)
{
	return (tcp_state_bit(state) & mask) != 0;
}

static_assert(TCP_CLOSE == 7 && TCP_TIME_WAIT == 6, "the generic sock states");

} // namespace kernel
