// Neighbour discovery's pieces that take outside input or fixed layouts: option parsing
// against malformed and repeated options, the advertised times' conversion to jiffies
// (exact up to 42 949 672 ms, clamped rather than wrapped above), the link-layer option of
// an Ethernet device, and the multicast mapping.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/etherdevice.h>
#include <lib/string.h>
#include <uapi/net/if_arp.h>

#include "ndisc_internal.h"

namespace kernel {

KTEST(ndisc, options_parse_refuses_bad_lengths_and_keeps_first_and_last)
{
	// type, length in 8-byte units, data
	const u8 good[] = {
		1, 1, 0xa, 0xb, 0xc, 0xd, 0xe, 0xf,	// source link-layer
		1, 1, 0, 0, 0, 0, 0, 0,			// a second one: ignored
		99, 1, 0, 0, 0, 0, 0, 0,		// unknown: skipped
		3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,	// prefix 1
		5, 1, 0, 0, 0, 0, 5, 0xdc,		// MTU
		3, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,	// prefix 2
		25, 1, 0, 0, 0, 0, 0, 0,		// a user option
	};
	ndisc_options o;
	KTEST_ASSERT(ndisc_options_parse(good, sizeof(good), &o) == &o);
	KTEST_EXPECT(reinterpret_cast<const u8 *>(o.source_lladdr) == good);
	KTEST_EXPECT(reinterpret_cast<const u8 *>(o.prefix_first) == good + 24);
	KTEST_EXPECT(reinterpret_cast<const u8 *>(o.mtu) == good + 56);
	KTEST_EXPECT(reinterpret_cast<const u8 *>(o.prefix_last) == good + 64);
	KTEST_EXPECT(reinterpret_cast<const u8 *>(o.user_first) == good + 96);
	KTEST_EXPECT(o.user_first == o.user_last && !o.target_lladdr && !o.redirect_hdr);

	const struct {
		const char *what;
		u8 bytes[16];
		int len;
	} bad[] = {
		{"length 0", {1, 0, 0, 0, 0, 0, 0, 0}, 8},
		{"length 0 after a good one", {1, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 16},
		{"running past the end", {1, 2, 0, 0, 0, 0, 0, 0}, 8},
		{"one byte left over", {1, 1, 0, 0, 0, 0, 0, 0, 1}, 9},
		{"negative length", {}, -1},
	};
	for (const auto &c : bad)
		if (ndisc_options_parse(c.bytes, c.len, &o))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: parsed", c.what);
	KTEST_EXPECT(ndisc_options_parse(good, 0, &o) == &o && !o.source_lladdr);
}

KTEST(ndisc, advertised_times_convert_exactly_and_clamp_instead_of_wrapping)
{
	const struct {
		u32 ms;
		int jiffies;
	} rows[] = {
		{1, 10},			// at least ten
		{99, 10},
		{1000, 100},
		{30000, 3000},
		{42949672, 4294967},		// the last value a 32-bit product holds
		{42949673, 4294967},
		{100000000, 10000000},		// wrapped in 32 bits: 1 410 065 408 / 1000
		{0xffffffffu, 429496729},
	};
	for (const auto &r : rows)
		KTEST_EXPECT_EQ(ndisc_ms_to_jiffies(r.ms), r.jiffies);
}

KTEST(ndisc, ethernet_link_options_and_multicast_mapping)
{
	net_device dev = {};
	u8 addr[MAX_ADDR_LEN] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
	dev.type = ARPHRD_ETHER;
	dev.addr_len = 6;
	dev.dev_addr = addr;
	KTEST_EXPECT_EQ(ndisc_lladdr_option_space(&dev), 8u);
	u8 opt[8];
	KTEST_EXPECT_EQ(ndisc_lladdr_fill(opt, ND_OPT_TARGET_LL_ADDR, addr, &dev), 8u);
	const u8 want[8] = {2, 1, 0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
	KTEST_EXPECT(!memcmp(opt, want, 8));
	KTEST_EXPECT(ndisc_lladdr_of(reinterpret_cast<const nd_opt_hdr *>(opt), &dev) == opt + 2);
	opt[1] = 2;	// a length that does not fit the device
	KTEST_EXPECT(!ndisc_lladdr_of(reinterpret_cast<const nd_opt_hdr *>(opt), &dev));

	in6_addr group = {};
	group.s6_addr[0] = 0xff;
	group.s6_addr[1] = 0x02;
	group.s6_addr[11] = 1;
	group.s6_addr[12] = 0xff;
	group.s6_addr[15] = 1;
	u8 mac[MAX_ADDR_LEN];
	KTEST_EXPECT_EQ(ndisc_mc_map(&group, mac, &dev, 0), 0);
	const u8 mapped[6] = {0x33, 0x33, 0xff, 0x00, 0x00, 0x01};
	KTEST_EXPECT(!memcmp(mac, mapped, 6));
	dev.type = ARPHRD_LOOPBACK;
	KTEST_EXPECT_EQ(ndisc_mc_map(&group, mac, &dev, 0), -EINVAL);
}

} // namespace kernel
