// Transforms of the test image, registered the way loadable modules register: a null ESP
// type (no encryption, no integrity check, the standard framing with sequence numbers
// and trailer) for IPv4 and IPv6, the transport and tunnel modes of both families, and a
// key manager serving a fixed address plan. The normal image has none of them.
#pragma once

#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_km.h>
#include <kernel/net/xfrm/xfrm_type.h>
#include <lib/byteorder.h>

namespace kernel::xfrm_testing {

// The ESP header and the trailer's last two bytes.
struct esp_header {
	u32 spi;	// network order
	u32 seq;	// network order
};
static_assert(sizeof(esp_header) == 8);
constexpr unsigned esp_trailer_fixed = 2;	// pad length, next header
constexpr unsigned esp_align = 4;

extern xfrm_type null_esp4;
extern xfrm_type null_esp6;
extern xfrm_mode transport4, tunnel4, transport6, tunnel6;

// Registers the type and both modes of family (2 or 10): 0 or the registry's error, with
// nothing left registered on an error.
int xfrm_testing_register_family(u16 family);
void xfrm_testing_unregister_family(u16 family);

// An IPv4 address given in host order.
inline xfrm_ip_address
ipv4_address(u32 a)
{
	xfrm_ip_address r{};
	r.a4 = cpu_to_be32(a);
	return r;
}

// A valid null-ESP state to add, as a key manager gives it: no lifetime limits, a
// 32-packet replay window. A selector of family 0 covers all of the state's family.
struct null_sa {
	u16 family;
	u32 spi;	// host order
	xfrm_ip_address daddr, saddr;
	u8 mode;
	u32 reqid;
	u16 encap_type;
	xfrm_traffic_selector sel;
	u32 km_seq;	// the acquisition it answers, or 0
};
// Adds it to net: the state (its reference is the table's) or null when it was refused.
xfrm_state *null_sa_add(xfrm_net *net, const null_sa &sa);

// The key manager of the fixed plan: acquisitions for a destination of the plan install,
// a second later, a valid null-ESP transport state (SPI 0x1000 + the destination's last
// byte), unless the acquisition has gone or a state installed since serves its
// addresses (counted as dropped); notify and policy events are counted; the socket option "dir:action" (one byte each, 0 or 1)
// compiles into a policy for the socket's family.
struct km_record {
	int acquires;
	int installed;
	int notifies;
	int policy_notifies;
	int dropped;
	u32 last_event;
	u32 last_seq;	// of the last acquisition
};
extern km_record km_seen;
extern xfrm_key_manager plan_km;
// Answers every pending acquisition now and waits until they are installed.
void plan_km_flush();
// The plan: 192.0.2.0/24 and 2001:db8::/64 are served; anything else is refused.
[[nodiscard]] bool plan_serves(const xfrm_ip_address *daddr, u16 family);

} // namespace kernel::xfrm_testing
