// The mlocked state of pages: setting it sends a page to the unevictable list, clearing it
// sends the page back to an evictable list unless another locked area still maps it. An
// area's range is unlocked in batches of up to 14 pages of one zone, found in one page
// table, so that the zone's list lock (interrupts off on this one processor) is taken once
// per batch and pages with a single mapping need no reverse-map walk.
//
// Locks: the page lock around each page's state change (asserted by page_mlock and
// page_munlock); list moves with interrupts off.
#include <asm/mm/pgtable.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/gup.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/cond_resched.h>
#include <lib/err.h>

namespace kernel {

namespace {

constexpr unsigned long MLOCKED = 1ul << PG_mlocked;

bool
mlocked_test_and_set(page *pg)
{
	return __atomic_fetch_or(&pg->flags, MLOCKED, __ATOMIC_SEQ_CST) & MLOCKED;
}

bool
mlocked_test_and_clear(page *pg)
{
	return __atomic_fetch_and(&pg->flags, ~MLOCKED, __ATOMIC_SEQ_CST) & MLOCKED;
}

void
unevictable_clear(page *pg)
{
	__atomic_fetch_and(&pg->flags, ~(1ul << PG_unevictable), __ATOMIC_SEQ_CST);
}

void
page_locked_assert(page *pg, const char *who)
{
	if (!page_flag_test(pg, PG_locked))
		panic("%s: page %p is not locked", who, pg);
}

// An isolated page (locked) whose mlocked state was cleared: a page mapped more than once
// is checked against its other areas, which mlock it again when one is locked; then it
// goes back to the list its state calls for. Drops the isolation's reference.
void
munlock_isolated_page(page *pg)
{
	if (__atomic_load_n(&pg->mapcount, __ATOMIC_RELAXED) > 0)
		(void)page_munlock_all(pg);
	lru_putback_page(pg);
}

// The present pages after address in the same page table and zone, with a reference each,
// until the batch is full: the address after the last page taken.
u32
batch_fill(pagevec *pv, vm_area_struct *area, const zone *z, u32 address, u32 end)
{
	const u32 table_end = (address & ~(PGDIR_SIZE - 1)) + PGDIR_SIZE;
	if (table_end && table_end < end)
		end = table_end;
	pte_t *ptep = pte_offset(area->mm->page_dir, address);
	for (address += 4096; address < end && pagevec_space(pv); address += 4096) {
		const pte_t entry = *++ptep;
		page *pg = pte_present(entry) ? vma_normal_page(area, address, entry) : nullptr;
		if (!pg || page_zone(pg) != z)
			break;
		get_page(pg);
		pagevec_add(pv, pg);
	}
	return address;
}

// Clears the mlocked state of a batch of referenced pages of zone z and puts the pages back
// on evictable lists; drops the batch's references.
void
munlock_page_batch(pagevec *pv, zone *z)
{
	pagevec putback;
	pagevec_init(&putback, 0);
	{
		irq_guard guard;
		long munlocked = 0;
		for (unsigned i = 0; i < pagevec_count(pv); i++) {
			page *pg = pv->pages[i];
			if (mlocked_test_and_clear(pg)) {
				munlocked++;
				// Kept in the batch, with the isolation's reference besides.
				if (!lru_isolate_page(pg))
					continue;
			}
			pagevec_add(&putback, pg);
			pv->pages[i] = nullptr;
		}
		mod_zone_page_state(z, NR_MLOCK, -munlocked);
	}
	pagevec_release(&putback);

	pagevec fast;
	pagevec_init(&fast, 0);
	for (unsigned i = 0; i < pagevec_count(pv); i++) {
		page *pg = pv->pages[i];
		if (!pg)
			continue;
		lock_page(pg);
		const bool single = __atomic_load_n(&pg->mapcount, __ATOMIC_RELAXED) <= 0;
		if (single && page_evictable_test(pg)) {
			unevictable_clear(pg);
			unlock_page(pg);
			pagevec_add(&fast, pg);
		} else {
			munlock_isolated_page(pg);
			unlock_page(pg);
		}
		put_page(pg);
	}
	if (pagevec_count(&fast))
		__pagevec_lru_add(&fast);
}

} // namespace

void
page_mlock(page *pg)
{
	page_locked_assert(pg, "page_mlock");
	if (mlocked_test_and_set(pg))
		return;
	inc_zone_page_state(pg, NR_MLOCK);
	// Off its list and back, onto the unevictable one; an isolated page gets there when its
	// isolator puts it back.
	if (!lru_isolate_page(pg))
		lru_putback_page(pg);
}

int
page_munlock(page *pg)
{
	page_locked_assert(pg, "page_munlock");
	bool isolated = false;
	{
		irq_guard guard;
		if (mlocked_test_and_clear(pg)) {
			dec_zone_page_state(pg, NR_MLOCK);
			isolated = !lru_isolate_page(pg);
		}
	}
	if (isolated)
		munlock_isolated_page(pg);
	return 0;
}

void
page_clear_mlock(page *pg)
{
	if (!mlocked_test_and_clear(pg))
		return;
	dec_zone_page_state(pg, NR_MLOCK);
	if (!lru_isolate_page(pg))
		lru_putback_page(pg);
}

void
area_munlock_range(vm_area_struct *area, u32 start, u32 end)
{
	area->vm_flags &= ~VMA_LOCKED;
	while (start < end) {
		unsigned mask;
		page *pg = follow_page_entry(area, start, PIN_GET | PIN_DUMP, &mask);
		if (pg && !IS_ERR(pg)) {
			pagevec pv;
			pagevec_init(&pv, 0);
			pagevec_add(&pv, pg);
			zone *z = page_zone(pg);
			start = batch_fill(&pv, area, z, start, end);
			munlock_page_batch(&pv, z);
		} else {
			start += 4096;
		}
		_cond_resched();
	}
}

} // namespace kernel
