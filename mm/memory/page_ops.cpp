// The munlock of a page whose locked mapping went away, and the mapping count the fork
// copy raises.
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm_types.h>
#include <kernel/pagecache/pagemap.h>

#include "page_ops.h"

namespace kernel::page_ops {

void
mapcount_inc(page *pg)
{
	__atomic_add_fetch(&pg->mapcount, 1, __ATOMIC_SEQ_CST);
}

void
munlock(page *pg)
{
	lock_page(pg);
	(void)page_munlock(pg);
	unlock_page(pg);
}

} // namespace kernel::page_ops
