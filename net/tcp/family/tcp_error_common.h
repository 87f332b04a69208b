// What TCP does with an ICMP error for either family once the quoted segment has found
// its sock: the window check, the path-MTU work, a listener's request dropped, and the
// error that aborts a handshake or becomes the sock's own.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct net_namespace;
struct request_sock;
struct sock;

// Whether the quoted sequence lies in what the sock has outstanding (a listener takes
// any); an error outside it is counted and ignored.
[[nodiscard]] bool tcp_error_in_window(net_namespace *net, const sock *sk, u32 seq);
// Records the next-hop MTU and reduces the path now, or when the owner releases the sock.
void tcp_error_mtu_needed(sock *sk, u32 mtu, void (*reduce)(sock *sk)) REQUIRES(bh_off);
// Drops the listener's pending request req (none: nothing) that the quoted seq names.
void tcp_error_drop_request(sock *sk, request_sock *req, request_sock **prev, u32 seq);
// A handshake's error aborts it; later ones become the sock's error when it asked for
// them (recv_errors) and no task owns it, else its soft error.
void tcp_error_report(sock *sk, int err, bool recv_errors) REQUIRES(bh_off);

} // namespace kernel
