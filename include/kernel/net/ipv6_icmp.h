// The ICMPv6 numbers the packet paths answer with, and the error sender they call. The
// sender is installed by ICMPv6's start; until it is, errors are not sent.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct sk_buff;

constexpr u8 ICMPV6_DEST_UNREACH = 1;
constexpr u8 ICMPV6_PKT_TOOBIG = 2;
constexpr u8 ICMPV6_TIME_EXCEED = 3;
constexpr u8 ICMPV6_PARAMPROB = 4;
constexpr u8 ICMPV6_ECHO_REQUEST = 128;
constexpr u8 ICMPV6_ECHO_REPLY = 129;
constexpr u8 ICMPV6_MGM_QUERY = 130;
constexpr u8 ICMPV6_MGM_REPORT = 131;
constexpr u8 ICMPV6_MGM_REDUCTION = 132;
constexpr u8 ICMPV6_MLD2_REPORT = 143;

// Parameter Problem codes.
constexpr u8 ICMPV6_HDR_FIELD = 0;
constexpr u8 ICMPV6_UNK_NEXTHDR = 1;
constexpr u8 ICMPV6_UNK_OPTION = 2;

// Sends an error about skb (which stays the caller's); info is the pointer or MTU.
using icmpv6_error_sender = void (*)(sk_buff *skb, u8 type, u8 code, u32 info);

// 0, or -1 when a sender is installed already.
[[nodiscard]] int inet6_register_icmp_sender(icmpv6_error_sender fn);
// 0, or -1 when fn is not the one installed; waits for readers.
int inet6_unregister_icmp_sender(icmpv6_error_sender fn);

void icmpv6_send(sk_buff *skb, u8 type, u8 code, u32 info);
// A Parameter Problem pointing at pos (from the IPv6 header); frees skb.
void icmpv6_param_prob(sk_buff *skb, u8 code, int pos);

} // namespace kernel
