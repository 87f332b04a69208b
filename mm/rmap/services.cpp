// What the reverse map and the user-page walkers do while the mlock code is not linked in.
#include <kernel/mm_types.h>
#include <kernel/mmzone.h>
#include <kernel/swap.h>

#include "services.h"

namespace kernel::rmap_services {

// Without the mlock code a page is mlocked only as the new page of a locked area, on the
// unevictable list; its last mapping gone, it stops counting as mlocked and goes back onto
// an evictable list.
void
mlock_clear(page *pg)
{
	if (page_clear_mlock) {
		page_clear_mlock(pg);
		return;
	}
	if (!(__atomic_fetch_and(&pg->flags, ~(1ul << PG_mlocked), __ATOMIC_SEQ_CST) &
	      (1ul << PG_mlocked)))
		return;
	dec_zone_page_state(pg, NR_MLOCK);
	if (!lru_isolate_page(pg))
		lru_putback_page(pg);
}

} // namespace kernel::rmap_services
