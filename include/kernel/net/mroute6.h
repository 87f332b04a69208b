// IPv6 multicast routing: the table a user-space routing daemon drives through its raw
// ICMPv6 socket (options 200 to 211, two counter ioctls, upcall messages), and the
// forwarding of multicast packets between its mifs.
#pragma once

#include <kernel/types.h>
#include <kernel/user_ptr.h>
#include <uapi/mroute6.h>

namespace kernel {

struct net_namespace;
struct sk_buff;
struct sock;

[[nodiscard]] int ip6mr_sockopt_set(sock *sk, int option, user_ptr<const void> optval,
				    unsigned optlen);
[[nodiscard]] int ip6mr_sockopt_get(sock *sk, int option, user_ptr<void> optval,
				    user_ptr<int> optlen);
// SIOCGETMIFCNT_IN6 and SIOCGETSGCNT_IN6; -EIOCTL_UNKNOWN for any other command.
[[nodiscard]] int ip6mr_counter_ioctl(sock *sk, int cmd, unsigned long arg);
// Detaches sk when it is the daemon's socket: 0, else -EACCES.
int ip6mr_socket_done(sock *sk);
// Multicast forwarding takes skb. 0 or the error of its drop.
int ip6_mr_input(sk_buff *skb);
// A multicast-routing daemon's socket is open in net.
[[nodiscard]] bool ip6_mroute_socket_open(const net_namespace *net);
[[nodiscard]] int ip6mr_subsys_init();

} // namespace kernel
