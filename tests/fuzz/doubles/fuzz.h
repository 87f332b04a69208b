// What the fuzzers share: frames built from fuzz input as the receive path would hand them
// over, a reader of the input's leading control bytes, and the check that a run leaves no
// memory behind.
#pragma once

#include <cstddef>
#include <cstdint>

#include <kernel/net/core/skbuff.h>

namespace fuzz {

// Control bytes from the front of the input, zero once it is used up.
struct input {
	const uint8_t *data;
	size_t size;

	uint8_t
	byte()
	{
		if (!size)
			return 0;
		size--;
		return *data++;
	}
	bool bit() { return byte() & 1; }
	uint16_t
	be16()
	{
		const uint16_t hi = byte();
		return static_cast<uint16_t>(hi << 8 | byte());
	}
	uint32_t
	be32()
	{
		const uint32_t hi = be16();
		return hi << 16 | be16();
	}
	// A length byte and the bytes it counts (fewer when the input ends first): their
	// start, with *len set, the input moved past them.
	const uint8_t *
	counted(unsigned *len)
	{
		*len = byte();
		if (*len > size)
			*len = unsigned(size);
		const uint8_t *at = data;
		data += *len;
		size -= *len;
		return at;
	}
};

// A linear buffer of len bytes copied from data, headroom bytes before them, its network
// and transport offsets unset. The tail room is poisoned: a read past the frame's last byte
// is reported as the overflow it would be on a shorter buffer. The caller owns it.
kernel::sk_buff *skb_from(const uint8_t *data, size_t len, unsigned headroom = 64);
// The same frame with only its first linear bytes in the buffer's own area and the rest in
// one chained buffer, as reassembly leaves a packet: what a handler reads past the linear
// part without pulling it is a read past that area.
kernel::sk_buff *skb_split_from(const uint8_t *data, size_t len, size_t linear,
				unsigned headroom = 64);
// Writes a 40-byte IPv6 header at at: traffic class and flow label 0, the addresses 16
// bytes each.
void ipv6_header_write(uint8_t *at, unsigned payload_len, uint8_t nexthdr, uint8_t hop_limit,
		       const void *saddr, const void *daddr);
// The buffer caches set up, for code under test that allocates buffers itself before any
// frame is made.
void skb_caches_ensure();
// Reports what a fuzzer found wrong and aborts, so libFuzzer keeps the input.
[[noreturn]] void fail(const char *what);
// Aborts with a report when a run left kmalloc blocks (buffer heads and data among them)
// behind.
void check_no_leaks(int allocations_before);

} // namespace fuzz

namespace fuzz {

// The real-time clock the fuzzers' stand-ins of the clocks read.
extern kernel::u64 clock_ns;
// Whether the task calling in holds every capability.
extern bool capable;
// The last ICMP error the code under test asked for, and how many it asked for.
struct icmp_error {
	int type, code;
	kernel::u32 info;
};
extern icmp_error last_icmp;
extern int icmp_errors;

} // namespace fuzz

namespace kernel {
struct ipv4_route;
}

namespace fuzz {

// The one borrowed route of the type given (RTN_*), and a buffer put on it.
kernel::ipv4_route *route_of_type(unsigned type);
void set_route(kernel::sk_buff *skb, unsigned type);

} // namespace fuzz

namespace kernel {
struct net_device;
}

namespace fuzz {

// Runs every pending timer (and those they arm) once its turn comes; how many ran.
int run_timers();
// Runs the timers pending now, once each; those they arm stay pending (periodic timers
// would run for ever otherwise).
int run_timers_once();
int timers_pending();
// The references held on peer records.
int peer_references();
// The device frames come in on (index 2).
kernel::net_device *device();

} // namespace fuzz

namespace kernel {
struct nlmsghdr;
using rtnl_doit_func = int (*)(sk_buff *skb, nlmsghdr *nlh);
} // namespace kernel

namespace fuzz {

// The request handler registered for (family, message type), or null.
kernel::rtnl_doit_func rtnl_doit(int family, int msgtype);
// Called with each routing-netlink notification before it is freed; errors reported to
// the listeners instead.
extern void (*rtnl_notified)(const kernel::sk_buff *skb, unsigned group);
extern int rtnl_errors;

} // namespace fuzz

namespace kernel {
struct neigh_parms;
struct neigh_table;
struct neighbour;
} // namespace kernel

namespace fuzz {

// The neighbour entries of a run: found with a reference, made (found, else a new one
// the table holds too) with one, or null when the run has four already. The parameters
// every entry points at.
void neighbours_reset();
kernel::neighbour *neighbour_find(kernel::neigh_table *table, const void *key);
kernel::neighbour *neighbour_make(kernel::neigh_table *table, const void *key,
				  kernel::net_device *dev);
extern kernel::neigh_parms neighbour_parms;
// Whether every entry is back to the table's one reference.
bool neighbour_references_given_back();
// Reads a link-layer address of dev in full, as a sender would.
void read_link_addr(const kernel::u8 *addr, const kernel::net_device *dev);

} // namespace fuzz
