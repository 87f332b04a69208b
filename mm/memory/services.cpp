// The stand-ins memory/services.h promises while mlock is not linked in, and the mapping
// count the fork copy raises.
#include <kernel/mm_types.h>
#include <kernel/mmzone.h>
#include <kernel/pagemap.h>
#include <kernel/swap.h>

#include "services.h"

namespace kernel::memory_services {

void
mapcount_inc(page *pg)
{
	__atomic_add_fetch(&pg->mapcount, 1, __ATOMIC_SEQ_CST);
}

void
munlock(page *pg)
{
	if (page_munlock) {
		lock_page(pg);
		(void)page_munlock(pg);
		unlock_page(pg);
		return;
	}
	if (!(__atomic_fetch_and(&pg->flags, ~(1ul << PG_mlocked), __ATOMIC_SEQ_CST) &
	      (1ul << PG_mlocked)))
		return;
	dec_zone_page_state(pg, NR_MLOCK);
	// Back onto the list its state now calls for, an evictable one.
	if (!lru_isolate_page(pg))
		lru_putback_page(pg);
}

} // namespace kernel::memory_services
