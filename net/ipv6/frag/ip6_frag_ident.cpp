// Fragment identifications: the route's destination and source keys hashed under a seed
// drawn once per boot select a counter of the identifier generator IPv4 uses too, so that
// identifications are hard to predict across destinations yet never repeat soon on one.
#include <kernel/net/ipv4/route.h>
#include <kernel/random.h>
#include <lib/hash.h>
#include <lib/string.h>

#include "frag6_internal.h"

namespace kernel {

namespace {

u32 ident_seed;
bool ident_seed_drawn;

// The four words of an address folded into three, mixed with x.
u32
address_mix(const in6_addr *a, u32 x)
{
	u32 w[4];
	memcpy(w, a, sizeof(w));
	return hash_lookup3_3words(w[0] ^ w[1], w[2], w[3], x);
}

} // namespace

u32
ip6_ident_for(const in6_addr *dst, const in6_addr *src)
{
	if (!ident_seed_drawn) {
		get_random_bytes(&ident_seed, sizeof(ident_seed));
		ident_seed_drawn = true;
	}
	return ip_idents_reserve(address_mix(src, address_mix(dst, ident_seed)), 1);
}

} // namespace kernel
