// The identification counters: one flow counts up by one within a tick, a reservation of
// several moves the next value past them, other flows leave it alone, and an idle counter
// jumps forward by less than its idle time.
#include <kernel/ktest.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/byteorder.h>
#include <uapi/net/ip.h>

#include "ip_idents.h"

namespace kernel {

namespace {

iphdr
header(u32 daddr, u32 saddr, u8 protocol)
{
	iphdr h{};
	h.daddr = daddr;
	h.saddr = saddr;
	h.protocol = protocol;
	return h;
}

u16
next_id(iphdr *h, int count = 1)
{
	__ip_select_ident(h, count);
	return be16_to_cpu(h->id);
}

} // namespace

KTEST(ip_idents, a_flow_counts_up_and_reservations_move_it_on)
{
	iphdr flow = header(0x0102000a, 0x0202000a, 17);
	iphdr other = header(0x0302000a, 0x0202000a, 17);
	const unsigned long start = jiffies;
	const u16 first = next_id(&flow);
	const u16 second = next_id(&flow);
	const u16 after_three = (next_id(&flow, 3), next_id(&flow));
	(void)next_id(&other);
	const u16 last = next_id(&flow);
	if (jiffies == start) {	// all in one tick: no random jump can come between
		KTEST_EXPECT_EQ(static_cast<u16>(second - first), 1);
		KTEST_EXPECT_EQ(static_cast<u16>(after_three - second), 4);
		const bool shared = (ip_idents_hash(flow.daddr, flow.saddr, 17) & 2047) ==
				    (ip_idents_hash(other.daddr, other.saddr, 17) & 2047);
		KTEST_EXPECT_EQ(static_cast<u16>(last - after_three), shared ? 2 : 1);
	}
}

KTEST(ip_idents, an_idle_counter_jumps_by_less_than_its_idle_time)
{
	const u32 hash = ip_idents_hash(0x0a0b0c0d, 0x01020304, 6);
	ip_ident_bucket *bucket = &ip_idents_table()[hash & (IP_IDENTS_SZ - 1)];
	int jumps = 0;
	for (int round = 0; round < 8; round++) {
		const u32 before = ip_idents_reserve(hash, 1);
		const u32 idle = 50 + round * 100;
		bucket->stamp = static_cast<u32>(jiffies) - idle;
		const u32 after = ip_idents_reserve(hash, 1);
		KTEST_EXPECT(after - before >= 1 && after - before <= idle);
		if (after - before > 1)
			jumps++;
	}
	KTEST_EXPECT(jumps >= 6);	// a jump of 0 is possible, but not every time
}

} // namespace kernel
