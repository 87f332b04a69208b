// The address classifier against a table of one address per rule, and the prefix helpers
// at the byte and bit boundaries where they are easiest to get wrong.
#include <kernel/ktest.h>
#include <kernel/net/ipv6/ipv6.h>

namespace kernel {

namespace {

// This helper builds a test address from the few bytes that the cases vary and leaves the rest
// zero; b7 comes last in the parameters although it precedes b8 in the address. The first case
// runs a table of such addresses through __ipv6_addr_type and names the failing row. The second
// flips single bits and checks that the comparing, cutting and measuring helpers agree on where
// the prefix ends.
constexpr in6_addr
addr(u8 b0, u8 b1, u8 b8 = 0, u8 b10 = 0, u8 b11 = 0, u8 b15 = 0, u8 b7 = 0)
{
	in6_addr a{};
	a.s6_addr[0] = b0;
	a.s6_addr[1] = b1;
	a.s6_addr[7] = b7;
	a.s6_addr[8] = b8;
	a.s6_addr[10] = b10;
	a.s6_addr[11] = b11;
	a.s6_addr[15] = b15;
	return a;
}

// The expected type is matched against the low 16 bits of the result and the scope against the
// bits above them; what only labels a failure.
struct type_row {
	const char *what;
	in6_addr a;
	unsigned type;
	unsigned scope;
};

constexpr unsigned U = IPV6_ADDR_UNICAST;

} // namespace

KTEST(ipv6_addr, every_rule_of_the_classifier_in_its_order)
{
	// Near misses sit beside the rules: 0xfe 0x00 fails the link-local, site-local and unique
	// local tests and is settled by its nonzero first word, while a bit in byte 7 does the same
	// through the second word.
	const type_row rows[] = {
		{"2001:db8::1", addr(0x20, 0x01, 0, 0, 0, 1), U, IPV6_ADDR_SCOPE_GLOBAL},
		{"c000::", addr(0xc0, 0), U, IPV6_ADDR_SCOPE_GLOBAL},
		{"ff02::1", addr(0xff, 0x02, 0, 0, 0, 1),
		 IPV6_ADDR_MULTICAST | IPV6_ADDR_LINKLOCAL, 2},
		{"ff01::1", addr(0xff, 0x01, 0, 0, 0, 1),
		 IPV6_ADDR_MULTICAST | IPV6_ADDR_LOOPBACK, 1},
		{"ff05::2", addr(0xff, 0x05, 0, 0, 0, 2),
		 IPV6_ADDR_MULTICAST | IPV6_ADDR_SITELOCAL, 5},
		{"ff0e::1 has no scope bit", addr(0xff, 0x0e, 0, 0, 0, 1), IPV6_ADDR_MULTICAST, 0xe},
		{"ff00::1 scope 0", addr(0xff, 0x00, 0, 0, 0, 1), IPV6_ADDR_MULTICAST, 0},
		{"ff12::1 flags are not the scope", addr(0xff, 0x12, 0, 0, 0, 1),
		 IPV6_ADDR_MULTICAST | IPV6_ADDR_LINKLOCAL, 2},
		{"fe80::1", addr(0xfe, 0x80, 0, 0, 0, 1), U | IPV6_ADDR_LINKLOCAL, 2},
		{"febf::1 is still link-local", addr(0xfe, 0xbf, 0, 0, 0, 1),
		 U | IPV6_ADDR_LINKLOCAL, 2},
		{"fec0::1", addr(0xfe, 0xc0, 0, 0, 0, 1), U | IPV6_ADDR_SITELOCAL, 5},
		{"fd00::1 unique local", addr(0xfd, 0x00, 0, 0, 0, 1), U, IPV6_ADDR_SCOPE_GLOBAL},
		{"fe00::1 falls to the first 64 bits", addr(0xfe, 0x00, 0, 0, 0, 1), U,
		 IPV6_ADDR_SCOPE_GLOBAL},
		{"0:0:0:1:: a bit in the first 64", addr(0, 0, 0, 0, 0, 0, 1), U,
		 IPV6_ADDR_SCOPE_GLOBAL},
		{"::ffff:1.2.3.4", [] {
			 // Built separately because addr cannot set bytes 12 to 14, where most of the IPv4
			 // address lies.
			 in6_addr a{};
			 ipv6_addr_set_v4mapped(cpu_to_be32(0x01020304), &a);
			 return a;
		 }(), IPV6_ADDR_MAPPED, IPV6_ADDR_SCOPE_GLOBAL},
		{"::1:0:0:1 bits in bytes 8-11", addr(0, 0, 0, 0, 1, 1), U, IPV6_ADDR_SCOPE_GLOBAL},
		{"::", addr(0, 0), IPV6_ADDR_ANY, 0},
		{"::1", addr(0, 0, 0, 0, 0, 1), U | IPV6_ADDR_LOOPBACK, 2},
		{"::2 v4-compatible", addr(0, 0, 0, 0, 0, 2), U | IPV6_ADDR_COMPATv4,
		 IPV6_ADDR_SCOPE_GLOBAL},
	};
	for (const type_row &r : rows) {
		const unsigned got = __ipv6_addr_type(&r.a);
		if ((got & 0xffff) != r.type || got >> 16 != r.scope)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: type %#x scope %u", r.what,
				   got & 0xffff, got >> 16);
	}
}

KTEST(ipv6_addr, prefixes_compare_and_cut_at_bit_boundaries)
{
	const in6_addr a = addr(0x20, 0x01, 0xab, 0, 0, 1);
	in6_addr b = a;
	b.s6_addr[8] = 0xaa;	// differs at bit 71
	// A prefix of 71 covers bits 0 to 70 and so misses the difference; 72 takes it in.
	KTEST_EXPECT(ipv6_prefix_equal(&a, &b, 71));
	KTEST_EXPECT(!ipv6_prefix_equal(&a, &b, 72));
	KTEST_EXPECT(ipv6_prefix_equal(&a, &b, 0));
	// A difference at each word edge: equal up to that bit's prefix, unequal past it.
	static const unsigned bits[] = {0, 7, 31, 32, 63, 64, 95, 96, 100, 127};
	for (unsigned bit : bits) {
		in6_addr c = a;
		// Bit 100 is in byte 12 with mask 0x80 >> 4 = 0x08, so the difference falls inside the
		// last word.
		c.s6_addr[bit / 8] ^= static_cast<u8>(0x80u >> (bit % 8));
		// The last test compares an address with itself, so a helper that always reports a
		// difference past the bit fails too.
		if (!ipv6_prefix_equal(&a, &c, bit) || ipv6_prefix_equal(&a, &c, bit + 1) ||
		    ipv6_prefix_equal(&a, &c, 128) || !ipv6_prefix_equal(&a, &a, bit + 1))
			ktest_fail(ktest_self, __FILE__, __LINE__, "prefix compare at bit %u", bit);
	}
	// The first differing bit is also the longest prefix the two share, matching the 71 and 72
	// checks above; equal addresses give the full 128.
	KTEST_EXPECT_EQ(ipv6_addr_diff(&a, &b, 16), 71u);
	KTEST_EXPECT_EQ(ipv6_addr_diff(&a, &a, 16), 128u);

	in6_addr p;
	// Eight whole bytes and four bits: 0xab & 0xf0 leaves 0xa0, and byte 15, which was 1, is
	// cleared.
	ipv6_addr_prefix(&p, &a, 68);
	KTEST_EXPECT_EQ(p.s6_addr[8], 0xa0);
	KTEST_EXPECT_EQ(p.s6_addr[15], 0);
	KTEST_EXPECT_EQ(p.s6_addr[0], 0x20);
	ipv6_addr_prefix(&p, &a, 128);
	KTEST_EXPECT(ipv6_addr_equal(&p, &a));
	ipv6_addr_prefix(&p, &a, 0);
	KTEST_EXPECT(ipv6_addr_any(&p));

	// Byte 8 decides the order, 0xab against 0xaa.
	KTEST_EXPECT(ipv6_addr_cmp(&a, &b) > 0);
	const in6_addr sn = addr(0xff, 0x02, 0, 0, 1, 5);
	in6_addr snm = sn;
	// A solicited-node group needs 0xff in byte 12, which addr cannot set; sn lacks it and must be
	// refused.
	snm.s6_addr[12] = 0xff;
	KTEST_EXPECT(ipv6_addr_is_solict_mult(&snm));
	KTEST_EXPECT(!ipv6_addr_is_solict_mult(&sn));
}

} // namespace kernel
