// UDP and UDP-Lite as user space sees them: the 8-byte header (RFC 768; RFC 3828 puts the
// checksum coverage where UDP has its length), the option levels and option numbers, and the
// encapsulation types of UDP_ENCAP.
#pragma once

#include <kernel/types.h>

namespace kernel {

// All fields in network order.
struct udphdr {
	u16 source;
	u16 dest;
	u16 len;	// UDP-Lite: checksum coverage, 0 for the whole datagram
	u16 check;
};
static_assert(sizeof(udphdr) == 8);
static_assert(__builtin_offsetof(udphdr, check) == 6);

constexpr int SOL_UDP = 17;
constexpr int SOL_UDPLITE = 136;

// Options of levels SOL_UDP and SOL_UDPLITE.
constexpr int UDP_CORK = 1;
constexpr int UDPLITE_SEND_CSCOV = 10;
constexpr int UDPLITE_RECV_CSCOV = 11;
constexpr int UDP_ENCAP = 100;
constexpr int UDP_NO_CHECK6_TX = 101;
constexpr int UDP_NO_CHECK6_RX = 102;

// Values of UDP_ENCAP: 1 is ESP behind an 8-byte zero non-IKE marker (the early drafts),
// 2 plain ESP in UDP (RFC 3948), which is what key daemons ask for.
constexpr int UDP_ENCAP_NONE = 0;
constexpr int UDP_ENCAP_ESPINUDP_NON_IKE = 1;
constexpr int UDP_ENCAP_ESPINUDP = 2;
constexpr int UDP_ENCAP_L2TPINUDP = 3;

} // namespace kernel
