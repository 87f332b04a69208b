// What the reverse map and the user-page walkers do while the page cache, the LRU lists and
// the mlock code are not linked in.
#include <kernel/mm_types.h>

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

// Without the mlock code no page counts as mlocked on any list; only the flag is dropped.
void
mlock_clear(page *pg)
{
	if (page_clear_mlock) {
		page_clear_mlock(pg);
		return;
	}
	__atomic_fetch_and(&pg->flags, ~(1ul << PG_mlocked), __ATOMIC_RELAXED);
}

} // namespace kernel::rmap_services
