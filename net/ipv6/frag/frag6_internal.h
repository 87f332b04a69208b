// What the IPv6 fragment files share with the output path and their tests.
#pragma once

#include <kernel/net/inet/inet_frag.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/types.h>
#include <uapi/net/ipv6.h>

namespace kernel {

struct dst;
struct net_namespace;
struct sk_buff;

// Offset of the fragment header from the IPv6 header: behind hop-by-hop, routing and the
// destination options before a routing header. *nexthdr: the byte that names what follows.
[[nodiscard]] int ip6_find_1stfragopt(sk_buff *skb, u8 **nexthdr);
// A fresh identification for fragments on route, network order, into fhdr.
void ipv6_frag_ident_select(frag_hdr *fhdr, const dst *route);
// The identification for fragments from src to dst, host order: one value of the shared
// identifier generator under a per-boot seed.
[[nodiscard]] u32 ip6_ident_for(const in6_addr *dst, const in6_addr *src);
// Copies what a fragment inherits from its packet (route and connection state referenced).
void ip6_frag_copy_meta(sk_buff *to, const sk_buff *from);

// ---- Reassembly ----

// The one user of reassembly: local delivery.
constexpr u32 IP6_DEFRAG_LOCAL_DELIVER = 0;

// An IPv6 reassembly queue: the generic head, then the key and what the fragments told.
struct frag6_queue {
	inet_frag_reasm_queue q;
	u32 id;			// network order
	u32 user;
	in6_addr saddr;
	in6_addr daddr;
	int iif;		// device of the latest fragment
	u16 nhoffset;		// the Next Header byte before the first fragment's header
	u8 ecn;			// OR of 1 << ECN value over the fragments
};

// The namespace defaults.
constexpr int IP6FRAG_HIGH_THRESH = 4 * 1024 * 1024;
constexpr int IP6FRAG_LOW_THRESH = 3 * 1024 * 1024;
constexpr int IP6FRAG_TIME = 60 * 100;	// jiffies

extern inet_frags ip6_frags;

[[nodiscard]] bool ip6_frag_match(const inet_frag_reasm_queue *q, const void *key);
void ip6_frag_init(inet_frag_reasm_queue *q, const void *key);
// The timer's work on a queue: Time Exceeded to the sender when the first fragment came.
void ip6_expire_frag_queue(net_namespace *net, frag6_queue *fq);

// The settings (ip6_frag_sysctl.cpp): the global table, and the per-namespace state with
// its table.
[[nodiscard]] int ip6_frag_sysctl_register();
void ip6_frag_sysctl_unregister();
[[nodiscard]] int ip6_frag_pernet_register();
void ip6_frag_pernet_unregister();

} // namespace kernel
