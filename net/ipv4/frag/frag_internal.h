// What the IPv4 fragment files share: the IPv4 reassembly queue, the control block of a
// held fragment, the family and its settings.
#pragma once

#include <kernel/net/inet/inet_frag.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/types.h>

namespace kernel {

struct inet_peer;
struct net_namespace;

// An IPv4 reassembly queue: the generic head, then the key and what the fragments told.
struct ipq {
	inet_frag_reasm_queue q;
	u32 user;
	u32 saddr;		// network order, as in the header
	u32 daddr;
	u16 id;
	u8 protocol;
	u8 ecn;			// OR of 1 << (tos & 3) over the fragments
	int iif;		// device of the latest fragment
	unsigned rid;		// the peer's fragment count when the latest one came
	inet_peer *peer;	// referenced, or null without a distance rule
};
#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(ipq) == 104, "the queue size is charged to the namespace's memory");
#endif

// A held fragment's data offset, right behind the IPv4 control block.
struct ipfrag_skb_cb {
	ipv4_skb_cb h;
	int offset;
};
static_assert(sizeof(ipfrag_skb_cb) <= sizeof(sk_buff::control_block));

inline ipfrag_skb_cb *
FRAG_CB(sk_buff *skb)
{
	return reinterpret_cast<ipfrag_skb_cb *>(skb->control_block);
}

// Reassembly users beyond local delivery and the router-alert chain.
constexpr u32 IP_DEFRAG_CONNTRACK_FIRST = 2;
constexpr u32 IP_DEFRAG_CONNTRACK_LAST = 65537;
constexpr u32 IP_DEFRAG_AF_PACKET = 0x30005;

// The namespace defaults.
constexpr int IPFRAG_HIGH_THRESH = 4 * 1024 * 1024;
constexpr int IPFRAG_LOW_THRESH = 3 * 1024 * 1024;
constexpr int IPFRAG_TIME = 30 * 100;	// jiffies

// The bits a reassembled header's TOS gains from the fragments' ECN bits; 0xff: a mix
// that must not be reassembled.
constexpr u8 IPFRAG_ECN_INVALID = 0xff;
extern const u8 ip_frag_ecn_table[16];

extern inet_frags ip4_frags;
// Global settings: "ipfrag_max_dist" (fragments of other packets from the same source
// allowed between two of one packet, 0: no rule) and "ipfrag_secret_interval" (kept only).
extern int sysctl_ipfrag_max_dist;
extern int sysctl_ipfrag_secret_interval;

// The family's queue set-up and the namespace state (ip_frag_sysctl.cpp).
[[nodiscard]] int ip_frag_sysctl_register();
[[nodiscard]] int ipv4_reasm_net_init(net_namespace *net);
void ipv4_reasm_net_exit(net_namespace *net);

} // namespace kernel
