// IPv6 multicast routing: the table a user-space routing daemon drives through its raw
// ICMPv6 socket (options 200 to 211, two counter ioctls, upcall messages), and the
// forwarding of multicast packets between its mifs.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/net/mroute6.h>

namespace kernel {

struct in6_addr;
struct net_namespace;
struct rtmsg;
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
// Completes the route message in skb (rtm its header) for the flow (origin, group) from the
// cache: 1; without an entry and skb->dev a mif, holds a copy of the message on the flow's
// unresolved entry for the asker's portid: 0; else -EAGAIN (nowait), -ENODEV, -ENOMEM,
// -ENOBUFS, -ENOENT (no table) or -EMSGSIZE.
[[nodiscard]] int ip6mr_route_query(sk_buff *skb, rtmsg *rtm, const in6_addr *origin,
				    const in6_addr *group, u32 portid, bool nowait);
// A multicast-routing daemon's socket is open in net.
[[nodiscard]] bool ip6_mroute_socket_open(const net_namespace *net);
[[nodiscard]] int ip6mr_subsys_init();

} // namespace kernel
