// Memory locking is not built yet.
// A subsystem not built yet has one strong stub file that says what absent means; the real
// subsystem replaces it in the build when it lands; no weak symbols outside linker-section
// symbols and architecture hooks.
//
// Absent means: no area is ever locked by mlock, so nothing needs faulting in or unlocking.
// A page is mlocked only as the new page of a locked area, on the unevictable list; when
// its locked mapping or its last mapping goes it stops counting as mlocked and goes back
// onto an evictable list, which is right unless another locked area still maps it.
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/swap.h>

namespace kernel {

void
page_mlock(page *)
{
}

void
page_clear_mlock(page *pg)
{
	if (!(__atomic_fetch_and(&pg->flags, ~(1ul << PG_mlocked), __ATOMIC_SEQ_CST) &
	      (1ul << PG_mlocked)))
		return;
	dec_zone_page_state(pg, NR_MLOCK);
	if (!lru_isolate_page(pg))
		lru_putback_page(pg);
}

int
page_munlock(page *pg)
{
	page_clear_mlock(pg);
	return 0;
}

void
area_munlock_range(vm_area_struct *, u32, u32)
{
}

long
mm_fault_in_range(u32, u32, bool)
{
	return 0;
}

} // namespace kernel
