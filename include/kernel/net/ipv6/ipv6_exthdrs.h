// IPv6 extension headers: their receive handlers, and the walks over a packet's header
// chain that the other layers use. Offsets count from the start of the IPv6 header unless
// said otherwise.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct sk_buff;

// The hop-by-hop header behind a received fixed header: 1, or -1 with the packet freed.
[[nodiscard]] int ipv6_parse_hopopts(sk_buff *skb);

// Handlers for routing (43), destination options (60) and no next header (59): 0, or -1
// with what was registered undone.
[[nodiscard]] int ipv6_exthdrs_init();
void ipv6_exthdrs_exit();
// The fragment header: reassembly of local packets, its settings and queues. 0 or an error.
[[nodiscard]] int ipv6_frag_init();
void ipv6_frag_exit();

// From start (an offset in skb's data) past extension headers: the offset of the first
// other header with its value in *nexthdr, or -1 (no next header, or unreadable). A
// non-first fragment stops the walk; *frag_off gets the fragment header's offset field.
[[nodiscard]] int ipv6_skip_exthdr(const sk_buff *skb, int start, u8 *nexthdr, u16 *frag_off);

// ipv6_find_hdr flags.
constexpr int IP6_FH_F_FRAG = 0x1;	// out: a fragment header was passed
constexpr int IP6_FH_F_AUTH = 0x2;	// in: stop at an authentication header
constexpr int IP6_FH_F_SKIP_RH = 0x4;	// in: skip routing headers with no segments left

// The header of type target (or the upper layer when target < 0): its type, with its
// offset (from the data) in *offset; -ENOENT, or -EBADMSG for unreadable data. A nonzero
// *offset on entry starts at an IPv6 header found there.
[[nodiscard]] int ipv6_find_hdr(const sk_buff *skb, unsigned *offset, int target, u16 *frag_off,
				int *flags);

// The offset of the first option of type in the option header at offset, or -1.
[[nodiscard]] int ipv6_find_tlv(const sk_buff *skb, int offset, u8 type);

} // namespace kernel
