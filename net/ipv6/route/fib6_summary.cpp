// The summary of a table's routes: which destination prefix lengths it holds, and for each
// route a mark in a small counting filter hashed over its length and prefix. A destination
// misses the table for sure when, at every length present, its own prefix of that length
// finds its filter slot empty; then the lookup gives the null entry without the tree walk.
// Most useful for the local table, which holds a few host routes and the multicast prefix
// and which every lookup under the default rules asks first. A table with many lengths, or
// with source-specific routes, is walked as before.
//
// Locks: the table lock, as for the tree.
#include <kernel/net/ip6_fib.h>
#include <kernel/net/ipv6.h>
#include <lib/byteorder.h>

namespace kernel {

namespace {

// Beyond this many lengths, probing costs about what the walk does.
constexpr u32 MAX_PROBED_LENGTHS = 4;
constexpr u8 SLOT_STUCK = 255;

// The slot of the prefix of addr with plen bits: its words folded, then one multiply.
unsigned
filter_slot(const in6_addr *addr, unsigned plen)
{
	u32 x = plen;
	unsigned i = 0;
	for (; i < 4 && plen >= 32 * (i + 1); i++)
		x ^= addr->s6_addr32[i] * (2 * i + 1);
	if (i < 4 && plen > 32 * i)
		x ^= (addr->s6_addr32[i] & cpu_to_be32(~0u << (32 * (i + 1) - plen))) * (2 * i + 1);
	return (x * 0x9e3779b1u) >> 26;
}

void
length_present(fib6_table_summary *s, unsigned plen, bool present)
{
	const u32 bit = 1u << (plen % 32);
	if (present) {
		s->lengths[plen / 32] |= bit;
		s->length_kinds++;
	} else {
		s->lengths[plen / 32] &= ~bit;
		s->length_kinds--;
	}
}

} // namespace

static_assert(sizeof(fib6_table_summary::filter) == 64, "filter_slot gives 6 bits");

void
fib6_summary_add(fib6_route_table *t, const ipv6_route *rt)
{
	fib6_table_summary *s = &t->summary;
	if (rt->src_key.plen) {
		s->source_routes++;
		return;
	}
	const unsigned plen = rt->dst_key.plen;
	if (s->routes_of_length[plen]++ == 0)
		length_present(s, plen, true);
	u8 *slot = &s->filter[filter_slot(&rt->dst_key.addr, plen)];
	if (*slot != SLOT_STUCK)
		(*slot)++;
}

void
fib6_summary_remove(fib6_route_table *t, const ipv6_route *rt)
{
	fib6_table_summary *s = &t->summary;
	if (rt->src_key.plen) {
		s->source_routes--;
		return;
	}
	const unsigned plen = rt->dst_key.plen;
	if (--s->routes_of_length[plen] == 0)
		length_present(s, plen, false);
	u8 *slot = &s->filter[filter_slot(&rt->dst_key.addr, plen)];
	if (*slot != SLOT_STUCK)
		(*slot)--;
}

bool
fib6_summary_surely_misses(const fib6_route_table *t, const in6_addr *daddr)
{
	const fib6_table_summary *s = &t->summary;
	if (s->source_routes || s->length_kinds > MAX_PROBED_LENGTHS)
		return false;
	for (unsigned w = 0; w < 5; w++) {
		for (u32 bits = s->lengths[w]; bits; bits &= bits - 1) {
			const unsigned plen = w * 32 + unsigned(__builtin_ctz(bits));
			if (s->filter[filter_slot(daddr, plen)])
				return false;
		}
	}
	return true;
}

} // namespace kernel
