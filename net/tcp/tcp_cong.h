// Congestion control: an algorithm is a record of operations registered by name; each sock
// points at one (cong_ops of its inet_connection_sock) and keeps the algorithm's state in
// its 64-byte cong_private area. The registry's first entry is the default. The settings'
// side of the registry is in tcp_registry.h.
//
// The registry changes in process context under its lock; socks read it under RCU.
#pragma once

#include <kernel/net/tcp/tcp_registry.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct module;
struct sock;
struct tcp_connection;

constexpr unsigned TCP_CA_NAME_MAX = 16;

// tcp_congestion_control::flags
constexpr u32 TCP_CONG_NON_RESTRICTED = 0x1;	// unprivileged socks may choose it
constexpr u32 TCP_CONG_NEEDS_ECN = 0x2;

// tcp_congestion_control::on_event
constexpr int CA_EVENT_TX_START = 0;
constexpr int CA_EVENT_CWND_RESTART = 1;
constexpr int CA_EVENT_COMPLETE_CWR = 2;
constexpr int CA_EVENT_LOSS = 3;
constexpr int CA_EVENT_ECN_NO_CE = 4;
constexpr int CA_EVENT_ECN_IS_CE = 5;
constexpr int CA_EVENT_DELAYED_ACK = 6;
constexpr int CA_EVENT_NON_DELAYED_ACK = 7;

// The flags tcp_congestion_control::on_ack_flags is given
constexpr u32 CA_ACK_SLOWPATH = 1;
constexpr u32 CA_ACK_WIN_UPDATE = 2;
constexpr u32 CA_ACK_ECE = 4;

struct tcp_congestion_control {
	list_link list;
	u32 flags;
	void (*init)(sock *sk);
	void (*release)(sock *sk);
	u32 (*ssthresh)(sock *sk);				// required
	void (*cong_avoid)(sock *sk, u32 ack, u32 acked);	// required
	void (*state_change)(sock *sk, u8 new_state);
	void (*on_event)(sock *sk, int event);
	void (*on_ack_flags)(sock *sk, u32 flags);
	u32 (*undo_window)(sock *sk);
	void (*on_acked)(sock *sk, u32 segs, s32 rtt_us);
	size_t (*diag_info)(sock *sk, u32 ext, int *attr, void *info);
	char name[TCP_CA_NAME_MAX];
	module *owner;
};

// 0, -EINVAL (an operation missing) or -EEXIST.
[[nodiscard]] int tcp_register_congestion_control(tcp_congestion_control *ca);
void tcp_unregister_congestion_control(tcp_congestion_control *ca);
[[nodiscard]] tcp_congestion_control *tcp_cong_find(const char *name);

// A new sock takes the default; init runs when the connection is established; release
// when the sock goes or changes algorithm.
void tcp_cong_assign_default(sock *sk);
void tcp_cong_init_sock(sock *sk);
void tcp_cong_release_sock(sock *sk);
// TCP_CONGESTION: 0, -ENOENT, -EPERM or -EBUSY.
[[nodiscard]] int tcp_cong_select_for_sock(sock *sk, const char *name);

// Window growth, in segments.
void tcp_slow_start(tcp_connection *tp, u32 acked);
void tcp_cong_avoid_ai(tcp_connection *tp, u32 w);
// Whether the window is what limits sending (slow start: cwnd < 2 flight_max).
bool tcp_is_cwnd_limited(const sock *sk);
void tcp_reno_cong_avoid(sock *sk, u32 ack, u32 acked);
u32 tcp_reno_ssthresh(sock *sk);

extern tcp_congestion_control tcp_reno;

} // namespace kernel
