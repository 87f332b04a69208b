// Sets of extension headers to send: the sticky options of a socket, the options of one
// message and the cork's copy. A set is counted; the last reference frees it after a grace
// period. Its headers follow the record, in the order they leave: hop-by-hop, destination
// options before a routing header, the routing header (these three go before a fragment
// header), destination options after the routing header (behind a fragment header).
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/net/core/flow.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/atomic.h>
#include <uapi/net/ipv6.h>

namespace kernel {

struct sk_buff;
struct sock;

struct ipv6_option_set {
	atomic_t refcnt;
	int tot_len;			// the record and its header bytes
	u16 opt_flen;			// after the fragment header
	u16 opt_nflen;			// before it
	ipv6_opt_hdr *hopopt;
	ipv6_opt_hdr *dst0opt;
	ipv6_rt_hdr *srcrt;
	ipv6_opt_hdr *dst1opt;
	rcu_head rcu;
	// header bytes follow
};

// A new set holding old's headers but the one optname names, which becomes the user's
// header newopt (none when newoptlen is 0): the set, null when it holds nothing, or
// ERR_PTR(-ENOBUFS, -EFAULT, -EINVAL). Charged to sk's option memory. Process context.
[[nodiscard]] ipv6_option_set *ipv6_option_set_rebuild(sock *sk, ipv6_option_set *old,
						      int optname, user_ptr<const void> newopt,
						      int newoptlen);
// The same with the new header in kernel memory.
[[nodiscard]] ipv6_option_set *ipv6_option_set_build(sock *sk, ipv6_option_set *old,
						    int optname, const void *newopt,
						    int newoptlen);
// A private copy charged to sk, or null.
[[nodiscard]] ipv6_option_set *ipv6_dup_options(sock *sk, const ipv6_option_set *opt);
// The set to send one message with: without a destination-options header meant for a
// routing header that is not there (a copy in space), else opt itself.
[[nodiscard]] ipv6_option_set *ipv6_fixup_options(ipv6_option_set *space, ipv6_option_set *opt);
// With a routing header: the flow's destination saved in *orig and replaced by the first
// hop; orig returned. Null otherwise.
in6_addr *fl6_update_dst(flow_key *fl, const ipv6_option_set *opt, in6_addr *orig);

// Pushes the headers before the fragment header in front of the data; each takes *proto
// as its Next Header and leaves its own type there. A routing header makes its first
// address the first hop (*daddr) and carries the final destination last.
void ipv6_push_nfrag_opts(sk_buff *skb, const ipv6_option_set *opt, u8 *proto, in6_addr **daddr);
// Pushes the destination options that go behind the fragment header.
void ipv6_push_fragmentable_opts(sk_buff *skb, const ipv6_option_set *opt, u8 *proto);

inline void
ipv6_option_set_hold(ipv6_option_set *opt)
{
	atomic_inc(&opt->refcnt);
}

// Drops a reference; the last frees the set after a grace period. A set charged to a
// socket's option memory keeps that charge until the socket gives it back as it lets the
// set go.
void ipv6_option_set_put(ipv6_option_set *opt);

} // namespace kernel
