// The stand-ins memory/services.h promises while the page lock, dirty accounting, mlock and
// the reverse map are not linked in.
#include <kernel/mm_types.h>
#include <kernel/mmzone.h>
#include <kernel/panic.h>
#include <kernel/swap.h>

#include "services.h"

namespace kernel::memory_services {

void
mapcount_inc(page *pg)
{
	__atomic_add_fetch(&pg->mapcount, 1, __ATOMIC_SEQ_CST);
}

bool
dirty(page *pg)
{
	if (set_page_dirty)
		return set_page_dirty(pg);
	return !(__atomic_fetch_or(&pg->flags, 1ul << PG_dirty, __ATOMIC_SEQ_CST) & (1ul << PG_dirty));
}

bool
page_trylock(page *pg)
{
	return !(__atomic_fetch_or(&pg->flags, 1ul << PG_locked, __ATOMIC_SEQ_CST) & (1ul << PG_locked));
}

void
page_lock(page *pg)
{
	if (page_trylock(pg))
		return;
	if (!__lock_page)
		panic("page lock held with nobody to release it");
	__lock_page(pg);
}

void
page_unlock(page *pg)
{
	if (unlock_page) {
		unlock_page(pg);
		return;
	}
	__atomic_fetch_and(&pg->flags, ~(1ul << PG_locked), __ATOMIC_SEQ_CST);
}

void
munlock(page *pg)
{
	if (page_munlock) {
		page_lock(pg);
		(void)page_munlock(pg);
		page_unlock(pg);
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
