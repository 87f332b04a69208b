// The page lock as writeback takes it before the page cache's sleeping lock is linked.
#include <kernel/mm_types.h>
#include <kernel/panic.h>

#include "services.h"

namespace kernel::writeback_services {

void
page_lock(page *pg)
{
	if (!(__atomic_fetch_or(&pg->flags, 1ul << PG_locked, __ATOMIC_SEQ_CST) & (1ul << PG_locked)))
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

} // namespace kernel::writeback_services
