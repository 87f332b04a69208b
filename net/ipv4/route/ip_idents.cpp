// IPv4 identifications from 2048 hashed counters: packets of one (destination, source,
// protocol) get consecutive values, other triples independent counters, and a counter idle
// for a while jumps ahead by a random amount below the idle time so that an earlier
// observation does not predict its next value.
#include <lib/atomic.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/printk/panic.h>
#include <kernel/random.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <lib/hash.h>
#include <uapi/net/ip.h>
#include <lib/prandom.h>
#include "ip_idents.h"

namespace kernel {

namespace {

ip_ident_bucket *ip_idents;
u32 ip_idents_hashrnd;
bool ip_idents_hashrnd_set;

// A uniform value below range from one 32-bit random value.
u32
random_below(u32 range)
{
	return static_cast<u32>((static_cast<u64>(prandom_u32()) * range) >> 32);
}

} // namespace

__init void
ip_idents_boot_init()
{
	ip_idents = static_cast<ip_ident_bucket *>(
		kmalloc(sizeof(ip_ident_bucket) * IP_IDENTS_SZ, GFP_KERNEL));
	if (!ip_idents)
		panic("IP: failed to allocate ip_idents\n");
	prandom_bytes(ip_idents, sizeof(ip_ident_bucket) * IP_IDENTS_SZ);
}

ip_ident_bucket *
ip_idents_table()
{
	return ip_idents;
}

u32
ip_idents_reserve(u32 hash, int count)
{
	ip_ident_bucket *bucket = &ip_idents[hash & (IP_IDENTS_SZ - 1)];
	const u32 now = static_cast<u32>(jiffies);
	const u32 old = __atomic_load_n(&bucket->stamp, __ATOMIC_RELAXED);
	u32 delta = 0;
	if (old != now && cmpxchg(&bucket->stamp, old, now) == old)
		delta = random_below(now - old);
	return static_cast<u32>(atomic_add_return(count + static_cast<int>(delta),
						  &bucket->id)) -
	       count;
}

u32
ip_idents_hash(u32 daddr, u32 saddr, u8 protocol)
{
	if (!ip_idents_hashrnd_set) [[unlikely]] {
		get_random_bytes(&ip_idents_hashrnd, sizeof ip_idents_hashrnd);
		ip_idents_hashrnd_set = true;
	}
	return hash_lookup3_3words(daddr, saddr, protocol, ip_idents_hashrnd);
}

void
__ip_select_ident(iphdr *iph, int count)
{
	const u32 hash = ip_idents_hash(iph->daddr, iph->saddr, iph->protocol);
	iph->id = cpu_to_be16(static_cast<u16>(ip_idents_reserve(hash, count)));
}

} // namespace kernel
