// What the reverse map and the user-page walkers do while the page cache and the mlock code
// are not linked in.
#include <kernel/mm_types.h>
#include <kernel/mmzone.h>
#include <kernel/swap.h>

#include "services.h"

namespace kernel::rmap_services {

bool
page_trylock(page *pg)
{
	return !(__atomic_fetch_or(&pg->flags, 1ul << PG_locked, __ATOMIC_ACQUIRE) & (1ul << PG_locked));
}

void
page_unlock(page *pg)
{
	if (unlock_page) {
		unlock_page(pg);
		return;
	}
	__atomic_fetch_and(&pg->flags, ~(1ul << PG_locked), __ATOMIC_RELEASE);
}

void
page_dirty(page *pg)
{
	if (set_page_dirty) {
		(void)set_page_dirty(pg);
		return;
	}
	__atomic_fetch_or(&pg->flags, 1ul << PG_dirty, __ATOMIC_RELAXED);
}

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
