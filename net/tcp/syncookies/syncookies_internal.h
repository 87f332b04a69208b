// What the SYN-cookie files share: the MSS table, the keyed hash over a connection's
// addresses and ports, the cookie value at a given minute, and the check of the options a
// cookie ACK echoes in its time stamp. Softirq context: the hash's scratch area is one and
// not reentered.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct iphdr;
struct net_namespace;
struct tcphdr;
struct tcp_peer_opts;

// The MSS values a cookie can carry, by index.
inline constexpr u16 syncookie_mss_table[] = {536, 1300, 1440, 1460};
inline constexpr unsigned syncookie_mss_count = sizeof(syncookie_mss_table) / sizeof(u16);
// Each of the two secrets: 12 words of the hashed block and the 5-word chaining state.
inline constexpr unsigned syncookie_secret_words = 17;

// The endpoints of a connection as they stand in the headers (network order).
struct syncookie_tuple {
	u32 saddr;		// the peer's
	u32 daddr;		// ours
	u16 sport;
	u16 dport;
};

// The keyed hash: one SHA-1 compression of the tuple, the count and secret c (0 or 1).
[[nodiscard]] u32 syncookie_hash(const syncookie_tuple &t, u32 count, unsigned c);
// The cookie for a SYN of peer sequence sseq made in minute count with MSS index.
[[nodiscard]] u32 syncookie_value(const syncookie_tuple &t, u32 sseq, u32 count, unsigned index);
// The MSS a cookie made for sseq carries, checked in minute count: 0 when it is two or
// more minutes old or was not made for this tuple and sequence.
[[nodiscard]] u16 syncookie_value_mss(const syncookie_tuple &t, u32 cookie, u32 sseq, u32 count);

// The cookie for a SYN now; *mss becomes the table value it carries.
[[nodiscard]] u32 __cookie_v4_init_sequence(const iphdr *iph, const tcphdr *th, u16 *mss);
// The MSS of a valid cookie answered by this ACK (cookie = its ack - 1), or 0.
[[nodiscard]] u16 __cookie_v4_check(const iphdr *iph, const tcphdr *th, u32 cookie);

// Decodes the options a cookie ACK echoes in its time stamp into opts: false when they
// are not acceptable under the current settings. *ecn_ok tells whether ECN was agreed.
[[nodiscard]] bool cookie_check_timestamp(tcp_peer_opts *opts, const net_namespace *net,
					  bool *ecn_ok);
// Our time-stamp value now with options o in its low 6 bits, never ahead of now.
[[nodiscard]] u32 syncookie_ts_at(u32 now, u32 o);

// For the self-tests only: exchanges the secrets (made first if they were not) with the
// 2 x 17 words at secrets.
void syncookie_secrets_swap(u32 (*secrets)[syncookie_secret_words]);

} // namespace kernel
