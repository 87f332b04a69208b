// IPv4 multicast routing: the tables a user-space routing daemon drives through its raw IGMP
// socket (options 200 to 211, two counter ioctls, upcall messages), and the forwarding of
// multicast packets between their vifs.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/net/mroute.h>

namespace kernel {

struct in_device;
struct rtmsg;
struct sk_buff;
struct sock;

[[nodiscard]] int ipmr_sockopt_set(sock *sk, int option, user_ptr<const void> optval,
				   unsigned optlen);
[[nodiscard]] int ipmr_sockopt_get(sock *sk, int option, user_ptr<void> optval,
				   user_ptr<int> optlen);
// SIOCGETVIFCNT and SIOCGETSGCNT; -EIOCTL_UNKNOWN for any other command.
[[nodiscard]] int ipmr_counter_ioctl(sock *sk, int cmd, unsigned long arg);
// The input function of multicast routes that multicast routing takes.
int ipmr_route_input(sk_buff *skb);
// Completes the route message in skb (rtm its header) for the flow (origin, group) from the
// cache: 1; without an entry and skb->dev a vif, holds a copy of the message on the flow's
// unresolved entry for the asker's portid: 0; else -EAGAIN (nowait), -ENODEV, -ENOMEM,
// -ENOBUFS, -ENOENT (no table) or -EMSGSIZE.
[[nodiscard]] int ipmr_route_query(sk_buff *skb, rtmsg *rtm, u32 origin, u32 group, u32 portid,
				   bool nowait);
// Whether both the namespace and the device forward multicast.
[[nodiscard]] bool ipmr_forwarding_on(const in_device *in_dev);
int ipmr_subsys_init();

} // namespace kernel
