// The IPv6 multicast listener: the groups each device listens to, with the merged source
// filters of their listeners, programmed into the port's multicast filter and reported to
// routers with MLD (v1 and v2); and the per-socket memberships behind the group options.
#pragma once

#include <kernel/net/ipv6/ipv6.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct group_filter;
struct group_source_req;
struct inet6_device;
struct net_device;
struct sk_buff;
struct sock;

// ---- Device level (callers hold RTNL) ----

// Joins group on dev (a second join only counts): 0, -EINVAL without IPv6 state, -ENODEV
// when it is dead, -ENOMEM.
int mc6_dev_join(net_device *dev, const in6_addr *group);
// Drops one join of group: 0, or -ENOENT when it was not joined. The first works on the
// device state itself (its device may have let go of it already).
int __mc6_dev_leave(inet6_device *idev, const in6_addr *group);
// The same for dev's IPv6 state: -ENODEV when it has none.
int mc6_dev_leave(net_device *dev, const in6_addr *group);
// The link came up (groups into the port's filter, reports) or went down (out of the
// filter, leave reports, deleted state cleared).
void mc6_dev_up(inet6_device *idev);
void mc6_dev_down(inet6_device *idev);
// Before and after the device's link type changes: its groups out of the port's filter,
// then back in for the new type.
void mc6_dev_unmap(inet6_device *idev);
void mc6_dev_remap(inet6_device *idev);
// Down, and every group of idev left (its device is going away).
void mc6_dev_destroy(inet6_device *idev);
// Prepares the MLD state of a new idev.
void mc6_dev_init(inet6_device *idev);
// A link-local address of idev finished duplicate address detection: initial reports.
void mld_dad_complete(inet6_device *idev);
// Whether dev listens to group and, with a source other than ::, wants that source.
[[nodiscard]] bool mc6_dev_listens(net_device *dev, const in6_addr *group,
				       const in6_addr *src);

// ---- Address dumps ----

// Shows one listed address (a joined group or an anycast entry) with its creation and
// update times (jiffies): false when it did not fit.
using ipv6_listed_emit = bool (*)(void *ctx, const in6_addr *addr, unsigned long created,
				  unsigned long updated);
// Shows idev's groups in list order from position *from: true when all were shown (*from
// is then 0), false with *from at the one that did not fit. Takes idev's lock; never
// sleeps.
[[nodiscard]] bool mc6_dev_list_groups(inet6_device *idev, long *from, ipv6_listed_emit emit,
				       void *ctx);

// ---- MLD messages (ICMPv6 receive, data just past the ICMPv6 header's first 8 bytes) ----

int mld_query_receive(sk_buff *skb);
int mld_report_receive(sk_buff *skb);

// ---- Sockets ----

// The group options of level 41 (20, 21, 42-48): -ENOPROTOOPT for others.
int mc6_setsockopt(sock *sk, int optname, user_ptr<const void> optval, unsigned optlen);
int mc6_getsockopt(sock *sk, int optname, user_ptr<void> optval, user_ptr<int> optlen);
// Leaves every group sk joined.
void mc6_sock_close(sock *sk);
// sk's own source filter lets a packet from src to group through.
[[nodiscard]] bool mc6_sock_filter_pass(const sock *sk, const in6_addr *group,
					const in6_addr *src);

// ---- Start-up ----

[[nodiscard]] int mld_start();
void mld_stop();

} // namespace kernel
