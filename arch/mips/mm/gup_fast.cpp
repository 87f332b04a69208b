// Lock-free pinning: with interrupts off nothing can free a page table under the walk on
// this single processor, so present entries can be taken straight from the tables. What the
// walk cannot take (absent or read-only pages) is left to get_user_pages, which faults.
#include <asm/mm/cacheflush.h>
#include <asm/mm/gup_fast.h>
#include <asm/mm/pgtable.h>
#include <asm/setup.h>
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/gup.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/pte.h>
#include <kernel/sched/sched.h>

namespace kernel {

namespace {

struct user_range {
	u32 start, end, length;
};

// The page-aligned range of count pages from start, or false when the count is not
// positive or the length does not fit in 32 bits.
bool
range_of(u32 start, int count, user_range *r)
{
	if (count <= 0 || u32(count) > (~0u >> PAGE_SHIFT))
		return false;
	r->start = start & ~u32(PAGE_SIZE - 1);
	r->length = u32(count) << PAGE_SHIFT;
	r->end = r->start + r->length;
	return true;
}

// Whether the task may touch the range: none of its bytes (the last is end - 1, so the
// last user page is still the task's) nor its length has a bit of the address-limit mask,
// and it does not wrap.
bool
range_allowed(const user_range &r)
{
	const u32 limit = current_thread_info()->addr_limit;
	return !((r.start | r.length | (r.end - 1)) & limit) && r.end - 1 >= r.start;
}

// Takes the pages of the range in order while their entries allow it.
int
tables_walk(pgd_t *pgd, const user_range &r, bool write, page **pages)
{
	int taken = 0;
	for (u32 address = r.start; address != r.end;) {
		if (pgd_none(pgd[pgd_index(address)]))
			break;
		const u32 slot_end = (address | (PGDIR_SIZE - 1)) + 1;
		const u32 stop = slot_end - 1 < r.end - 1 ? slot_end : r.end;
		for (pte_t *entry = pte_offset(pgd, address); address != stop;
		     address += PAGE_SIZE, entry++) {
			const pte_t e = *entry;
			const u32 pfn = pte_pfn(e);
			// A frame outside memory (a device mapping) has no page to pin.
			if (!pte_present(e) || (write && !pte_write(e)) || pfn >= max_pfn)
				return taken;
			page *pg = pfn_to_page(pfn);
			page_ref_get(pg);
			page_flag_set(pg, PG_referenced);
			pages[taken++] = pg;
		}
	}
	return taken;
}

} // namespace

int
__get_user_pages_fast(u32 start, int count, int write, page **pages)
{
	user_range r;
	mm_struct *mm = get_current()->mm;
	if (!mm || !range_of(start, count, &r) || !range_allowed(r))
		return 0;
	irq_guard irqs;
	return tables_walk(mm->page_dir, r, write, pages);
}

int
get_user_pages_fast(u32 start, int count, int write, page **pages)
{
	user_range r;
	task_struct *task = get_current();
	mm_struct *mm = task->mm;
	if (!range_of(start, count, &r))
		return 0;
	// Checked before anything: a user range must never pin the kernel's pages.
	if (!range_allowed(r) || !mm)
		return -EFAULT;
	int taken = 0;
	// On an aliasing data cache the slow path's flushes are needed.
	if (!cpu_has_dc_aliases()) {
		local_irq_disable();
		taken = tables_walk(mm->page_dir, r, write, pages);
		local_irq_enable();
	}
	if (taken == count)
		return taken;
	down_read(&mm->mmap_sem);
	const long more = get_user_pages(task, mm, r.start + u32(taken) * PAGE_SIZE,
					 unsigned(count - taken), write, 0, pages + taken, nullptr);
	up_read(&mm->mmap_sem);
	if (more < 0)
		return taken ? taken : int(more);
	return taken + int(more);
}

} // namespace kernel
