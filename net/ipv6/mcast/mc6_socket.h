// The socket side of multicast: memberships with their source lists, and the operations
// behind the group options.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/net/ipv6/ipv6.h>

namespace kernel {

struct sock;

struct mc6_sock_source_list {
	u32 capacity;
	u32 count;
	rcu_head rcu;
	in6_addr addr[];
};

struct mc6_sock_membership {
	mc6_sock_membership *next;		// published for readers
	in6_addr addr;
	int ifindex;
	u32 mode;
	mc6_sock_source_list *sources;	// null: no filter set
	rcu_head rcu;
};

[[nodiscard]] int mc6_sock_join(sock *sk, int ifindex, const in6_addr *group);
[[nodiscard]] int mc6_sock_leave(sock *sk, int ifindex, const in6_addr *group);
[[nodiscard]] int mc6_sock_source_change(sock *sk, bool add, u32 mode, int ifindex,
					 const in6_addr *group, const in6_addr *source);
[[nodiscard]] int mc6_sock_set_filter(sock *sk, int ifindex, const in6_addr *group, u32 mode,
				      unsigned n, const in6_addr *srcs);
// The filter's mode and source count; at most room sources are copied to out.
[[nodiscard]] int mc6_sock_get_filter(sock *sk, int ifindex, const in6_addr *group, u32 *mode,
				      unsigned *count, in6_addr *out, unsigned room);

} // namespace kernel
