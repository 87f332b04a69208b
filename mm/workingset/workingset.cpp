// Shadow entries and the refault distance. A shadow holds the eviction time in bits 31-3
// (the zone's inactive age after the eviction, 29 bits), the zone index in bit 2 and the
// exceptional-entry mark 2 in bits 1-0. The distance between eviction and refault is the
// number of evictions and activations of the zone in between, modulo 2^29.
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/reclaim/workingset.h>

namespace kernel {

namespace {

constexpr unsigned SHADOW_ZONE_SHIFT = 2;
constexpr unsigned SHADOW_AGE_SHIFT = 3;
constexpr unsigned long SHADOW_AGE_MASK = (1ul << (32 - SHADOW_AGE_SHIFT)) - 1;
constexpr uintptr_t SHADOW_EXCEPTIONAL = 2;

unsigned long
zone_age_advance(zone *z)
{
	return __atomic_add_fetch(reinterpret_cast<unsigned long *>(&z->inactive_age), 1,
				  __ATOMIC_SEQ_CST);
}

unsigned long
zone_age(const zone *z)
{
	return __atomic_load_n(reinterpret_cast<const unsigned long *>(&z->inactive_age),
			       __ATOMIC_RELAXED);
}

} // namespace

void *
workingset_shadow_make(address_space *, page *pg)
{
	zone *z = page_zone(pg);
	const unsigned long age = zone_age_advance(z) & SHADOW_AGE_MASK;
	const uintptr_t entry = (((age << 1) | unsigned(zone_idx(z))) << SHADOW_ZONE_SHIFT) |
				SHADOW_EXCEPTIONAL;
	return reinterpret_cast<void *>(entry);
}

bool
workingset_refault_test(void *shadow)
{
	const auto entry = reinterpret_cast<uintptr_t>(shadow);
	zone *z = &pgdat.node_zones[(entry >> SHADOW_ZONE_SHIFT) & 1];
	const unsigned long eviction = entry >> SHADOW_AGE_SHIFT;
	const unsigned long distance = (zone_age(z) - eviction) & SHADOW_AGE_MASK;
	mod_zone_page_state(z, WORKINGSET_REFAULT, 1);
	if (distance > static_cast<unsigned long>(zone_page_state(z, NR_ACTIVE_FILE)))
		return false;
	mod_zone_page_state(z, WORKINGSET_ACTIVATE, 1);
	return true;
}

void
workingset_activate_note(page *pg)
{
	(void)zone_age_advance(page_zone(pg));
}

} // namespace kernel
