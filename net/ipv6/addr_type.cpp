// Address classification and the address helpers that are too long to inline.
#include <kernel/net/ipv6/ipv6.h>
#include <lib/byteorder.h>

namespace kernel {

namespace {

// An address becomes one word with its type bits in the low 16 bits and its scope above them, so
// scope 2 adds 0x20000. __ipv6_addr_type decides by the leading bytes and leaves to
// low_prefix_type only addresses whose first 64 bits are zero. The other helpers compare, cut and
// measure prefixes, counting bits from the most significant bit of byte 0, and keep no state.
constexpr unsigned
type_scope(unsigned type, unsigned scope)
{
	return type | scope << 16;
}

// The multicast scopes that carry a type bit of their own.
unsigned
multicast_type(unsigned scope)
{
	switch (scope) {
	case IPV6_ADDR_SCOPE_NODELOCAL:
		return IPV6_ADDR_MULTICAST | IPV6_ADDR_LOOPBACK;
	case IPV6_ADDR_SCOPE_LINKLOCAL:
		return IPV6_ADDR_MULTICAST | IPV6_ADDR_LINKLOCAL;
	case IPV6_ADDR_SCOPE_SITELOCAL:
		return IPV6_ADDR_MULTICAST | IPV6_ADDR_SITELOCAL;
	default:
		return IPV6_ADDR_MULTICAST;
	}
}

// Addresses within ::/64 and not v4-mapped.
unsigned
low_prefix_type(const in6_addr *addr)
{
	const u32 w2 = addr->s6_addr32[2];
	const u32 w3 = addr->s6_addr32[3];
	// This word alone marks a v4-mapped address; the IPv4 part in the last word is not looked at.
	if (w2 == cpu_to_be32(0x0000ffff))
		return type_scope(IPV6_ADDR_MAPPED, IPV6_ADDR_SCOPE_GLOBAL);
	if (w2 != 0)
		return type_scope(IPV6_ADDR_UNICAST, IPV6_ADDR_SCOPE_GLOBAL);
	if (w3 == 0)
		return type_scope(IPV6_ADDR_ANY, 0);
	// Has to precede the last return, which would class ::1 as v4-compatible.
	if (w3 == cpu_to_be32(1))
		return type_scope(IPV6_ADDR_LOOPBACK | IPV6_ADDR_UNICAST, IPV6_ADDR_SCOPE_LINKLOCAL);
	return type_scope(IPV6_ADDR_COMPATv4 | IPV6_ADDR_UNICAST, IPV6_ADDR_SCOPE_GLOBAL);
}

} // namespace

unsigned
__ipv6_addr_type(const in6_addr *addr)
{
	const u8 b0 = addr->s6_addr[0];
	const u8 b1 = addr->s6_addr[1];
	const unsigned top3 = b0 & 0xe0;
	// Only the top-bit patterns 000 and 111 hold special ranges: 0x20 is settled here, while 0xfd
	// masks to 0xe0 and goes on.
	if (top3 != 0x00 && top3 != 0xe0)
		return type_scope(IPV6_ADDR_UNICAST, IPV6_ADDR_SCOPE_GLOBAL);
	if (b0 == 0xff) {
		// The high nibble holds flags: 0x12 gives scope 2. The scope is reported even when
		// multicast_type has no bit for it.
		const unsigned scope = b1 & 0x0f;
		return type_scope(multicast_type(scope), scope);
	}
	// The mask keeps two bits, so second bytes 0x80 to 0xbf all match.
	if (b0 == 0xfe && (b1 & 0xc0) == 0x80)
		return type_scope(IPV6_ADDR_LINKLOCAL | IPV6_ADDR_UNICAST, IPV6_ADDR_SCOPE_LINKLOCAL);
	if (b0 == 0xfe && (b1 & 0xc0) == 0xc0)
		return type_scope(IPV6_ADDR_SITELOCAL | IPV6_ADDR_UNICAST, IPV6_ADDR_SCOPE_SITELOCAL);
	if ((b0 & 0xfe) == 0xfc)
		return type_scope(IPV6_ADDR_UNICAST, IPV6_ADDR_SCOPE_GLOBAL);
	if (addr->s6_addr32[0] | addr->s6_addr32[1])
		return type_scope(IPV6_ADDR_UNICAST, IPV6_ADDR_SCOPE_GLOBAL);
	return low_prefix_type(addr);
}

int
ipv6_addr_cmp(const in6_addr *a, const in6_addr *b)
{
	return __builtin_memcmp(a, b, sizeof(in6_addr));
}

// Word by word: route lookups call this at every tree node on the way down.
bool
ipv6_prefix_equal(const in6_addr *a, const in6_addr *b, unsigned plen)
{
	unsigned i = 0;
	for (; plen >= 32; plen -= 32, i++) {
		// Stops a length above 128 from reading a fifth word.
		if (i == 4)
			return true;
		if (a->s6_addr32[i] != b->s6_addr32[i])
			return false;
	}
	// A zero remainder must leave here, as the mask below would shift a 32-bit value by 32, which
	// is undefined.
	if (plen == 0 || i == 4)
		return true;
	const u32 mask = cpu_to_be32(~u32{0} << (32 - plen));
	return ((a->s6_addr32[i] ^ b->s6_addr32[i]) & mask) == 0;
}

void
ipv6_addr_prefix(in6_addr *to, const in6_addr *from, unsigned plen)
{
	// Length 71 copies 8 bytes and masks the ninth with 0xfe. The target is cleared before the
	// copy, so it must not be the source, and length 128 leaves no partial byte to touch.
	const unsigned bytes = plen >> 3;
	const unsigned bits = plen & 7;
	*to = {};
	__builtin_memcpy(to->s6_addr, from->s6_addr, bytes);
	if (bits)
		to->s6_addr[bytes] = from->s6_addr[bytes] & static_cast<u8>(0xff00u >> bits);
}

unsigned
ipv6_addr_diff(const void *a, const void *b, unsigned len)
{
	const u8 *x = static_cast<const u8 *>(a);
	const u8 *y = static_cast<const u8 *>(b);
	for (unsigned i = 0; i < len; i++) {
		const unsigned d = x[i] ^ y[i];
		// The differing byte sits in the low 8 bits of a 32-bit value, hence the 24: a difference
		// of 1 in byte 8 gives 64 + 31 - 24 = 71.
		if (d)
			return i * 8 + static_cast<unsigned>(__builtin_clz(d)) - 24;
	}
	return len * 8;
}

bool
ipv6_ext_hdr(u8 nexthdr)
{
	// Values not listed, such as TCP, give false; the no-next-header value counts as an extension
	// header.
	switch (nexthdr) {
	case NEXTHDR_HOP:
	case NEXTHDR_ROUTING:
	case NEXTHDR_FRAGMENT:
	case NEXTHDR_AUTH:
	case NEXTHDR_NONE:
	case NEXTHDR_DEST:
		return true;
	default:
		return false;
	}
}

} // namespace kernel
