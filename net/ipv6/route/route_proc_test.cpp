// The route files as a reader sees them: /proc/net/ipv6_route read whole and one byte at a
// time, with the null entry of each table; /proc/net/rt6_stats; and the net/ipv6/route
// settings in their units, with "flush" refusing to be read.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/time/jiffies.h>
#include <ktest/proc_test_fixture.h>
#include <lib/string.h>

#include "route_test_fixture.h"

namespace kernel {

namespace {

// /proc/<name> read chunk bytes at a time into out (NUL-terminated): the length read, or
// the open's error.
long
read_in_chunks(const char *name, char *out, size_t size, size_t chunk)
{
	vfsmount *m = proc_test_mount();
	if (!m)
		return -ENODEV;
	file *f = file_open_root(m->root, m, name, O_RDONLY, 0);
	long total = IS_ERR(f) ? PTR_ERR(f) : 0;
	if (!IS_ERR(f)) {
		s64 pos = 0;
		for (;;) {
			size_t want = size - 1 - size_t(total);
			if (chunk < want)
				want = chunk;
			const ssize_t got = vfs_read(
				f, user_ptr<char>(reinterpret_cast<uintptr_t>(out + total)), want, &pos);
			if (got <= 0 || !want) {
				if (got < 0 && total == 0)
					total = got;
				break;
			}
			total += got;
		}
		fput(f);
	}
	kern_unmount(m);
	out[total > 0 ? total : 0] = '\0';
	return total;
}

int
lines_holding(const char *text, const char *needle)
{
	int n = 0;
	for (const char *p = text; (p = strstr(p, needle)); p++)
		n++;
	return n;
}

} // namespace

KTEST(ip6route, proc_ipv6_route_lists_every_route_alike_in_any_chunks)
{
	route_table_fixture f;
	KTEST_ASSERT(f.table != nullptr);
	const in6_addr gw = a6(0xfe80, 0, 0, 0, 0, 0, 0, 1);
	for (u16 i = 0; i < 40; i++)
		KTEST_EXPECT_EQ(f.add(a6(0x2001, 0xdb8, i), 48, a6(0xfd00, i), i % 5 ? 0 : 16,
				      1024 + i, &gw),
				0);
	constexpr size_t SIZE = 16384;
	char *whole = static_cast<char *>(kmalloc(SIZE, GFP_KERNEL));
	char *bytes = static_cast<char *>(kmalloc(SIZE, GFP_KERNEL));
	KTEST_ASSERT(whole && bytes);
	KTEST_EXPECT(read_in_chunks("net/ipv6_route", whole, SIZE, SIZE) > 0);
	KTEST_EXPECT(read_in_chunks("net/ipv6_route", bytes, SIZE, 1) > 0);
	KTEST_EXPECT(strcmp(whole, bytes) == 0);
	// The route of 2001:db8:7::/48 from fd00:7::/16... has none (7 % 5), through fe80::1.
	KTEST_EXPECT(strstr(whole, "20010db8000700000000000000000000 30 "
				   "00000000000000000000000000000000 00 "
				   "fe800000000000000000000000000001 00000407 00000000 00000000 "
				   "00000003       lo\n"));
	KTEST_EXPECT(strstr(whole, "20010db8000500000000000000000000 30 "
				   "fd000000000000000000000000000000 10 "));
	KTEST_EXPECT_EQ(lines_holding(whole, " 30 "), 40);
	// Each table's root lists the null entry: no gateway, the largest metric, reject and
	// no next hop, on the loopback device.
	KTEST_EXPECT_EQ(lines_holding(whole, "00000000000000000000000000000000 ffffffff "), 3);
	KTEST_EXPECT_EQ(lines_holding(whole, " 00200200       lo\n"), 3);
	char stats[128];
	KTEST_EXPECT(read_in_chunks("net/rt6_stats", stats, sizeof(stats), 64) > 0);
	unsigned v[7] = {};
	const char *p = stats;
	for (unsigned &x : v) {
		for (; *p == ' '; p++) {
		}
		for (; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'); p++)
			x = x * 16 + unsigned(*p <= '9' ? *p - '0' : *p - 'a' + 10);
	}
	KTEST_EXPECT_EQ(strlen(stats), 35u);
	KTEST_EXPECT_EQ(v[0], 0u);
	KTEST_EXPECT_EQ(v[2], 0u);
	KTEST_EXPECT_EQ(v[4], 0u);
	KTEST_EXPECT(v[3] >= 40);
	kfree(whole);
	kfree(bytes);
}

KTEST(ip6route, route_settings_show_their_units_and_flush_runs_the_collector)
{
	struct {
		const char *name;
		const char *shown;
	} rows[] = {
		{"sys/net/ipv6/route/gc_min_interval", "0\n"},
		{"sys/net/ipv6/route/gc_min_interval_ms", "500\n"},
		{"sys/net/ipv6/route/gc_interval", "30\n"},
		{"sys/net/ipv6/route/gc_timeout", "60\n"},
		{"sys/net/ipv6/route/gc_thresh", "1024\n"},
		{"sys/net/ipv6/route/max_size", "4096\n"},
		{"sys/net/ipv6/route/gc_elasticity", "9\n"},
		{"sys/net/ipv6/route/mtu_expires", "600\n"},
		{"sys/net/ipv6/route/min_adv_mss", "1220\n"},
	};
	char buf[64];
	for (const auto &row : rows) {
		read_in_chunks(row.name, buf, sizeof(buf), sizeof(buf));
		if (strcmp(buf, row.shown))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s shows \"%s\"", row.name, buf);
	}
	// Write-only: reading is refused.
	KTEST_EXPECT(read_in_chunks("sys/net/ipv6/route/flush", buf, sizeof(buf), 16) < 0);
	// The first write runs with the delay before it (0: the interval); the second with 5.
	const unsigned long before = fib6_state(&init_net)->last_gc;
	KTEST_EXPECT_EQ(proc_file_write("sys/net/ipv6/route/flush", "5\n", 2), 2);
	KTEST_EXPECT_EQ(ipv6_route_state(&init_net)->sysctl.flush_delay, 5);
	KTEST_EXPECT_EQ(proc_file_write("sys/net/ipv6/route/flush", "0\n", 2), 2);
	KTEST_EXPECT_EQ(ipv6_route_state(&init_net)->sysctl.flush_delay, 0);
	KTEST_EXPECT(fib6_state(&init_net)->last_gc != before || before == jiffies);
}

} // namespace kernel
