// The fault path and the range walkers on an address space the test builds itself: its
// directory is switched in (ASID and the refill handler's directory) while a case runs, so
// that the entries the fault path writes are also reached through the real TLB refill.
#include <asm/irqflags.h>
#include <asm/mm/mmu_context.h>
#include <asm/mm/tlbex.h>
#include <asm/mm/tlbflush.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/sched/sched.h>
#include <ktest/test_address_space.h>
#include <ktest/test_bare_space.h>

namespace kernel {

namespace {

constexpr u32 area_base = 0x00400000;

struct test_space : test_bare_space {
	test_space(u32 flags, u32 pages) : test_bare_space(area_base, pages, flags) {}

	pte_t entry(u32 address) { return *pte_offset(mm.page_dir, address); }
	u32 fault(u32 address, u32 flags) { return mm_fault_dispatch(&mm, &area, address, flags); }
	int anon() { return atomic_read(&mm.resident[MM_ANON_PAGES]); }
};

constexpr u32 private_rw = VMA_READ | VMA_WRITE | VMA_MAYREAD | VMA_MAYWRITE;

volatile u32 *user_word(u32 address) { return reinterpret_cast<volatile u32 *>(uintptr_t(address)); }

} // namespace

KTEST(mm_fault, anonymous_read_maps_the_zero_page_and_write_a_fresh_zeroed_page)
{
	test_space s(private_rw, 4);
	const u32 a = area_base + 0x1000;
	KTEST_EXPECT_EQ(s.fault(a + 12, 0), 0u);
	KTEST_EXPECT(pte_present(s.entry(a)));
	KTEST_EXPECT(!pte_write(s.entry(a)));
	KTEST_EXPECT(is_zero_pfn(pte_pfn(s.entry(a))));
	KTEST_EXPECT_EQ(s.anon(), 0);
	KTEST_EXPECT_EQ(*user_word(a + 12), 0u);	// through the refill handler

	KTEST_EXPECT_EQ(s.fault(a, FAULT_REQ_WRITE), FAULT_RES_WRITE);
	const pte_t e = s.entry(a);
	KTEST_EXPECT(pte_write(e) && pte_dirty(e));
	KTEST_EXPECT(!is_zero_pfn(pte_pfn(e)));
	KTEST_EXPECT_EQ(s.anon(), 1);
	KTEST_EXPECT_EQ(*user_word(a + 8), 0u);
	*user_word(a + 8) = 0x5eed1234;
	KTEST_EXPECT_EQ(static_cast<u32 *>(page_address(pfn_to_page(pte_pfn(e))))[2], 0x5eed1234u);

	// A write to a page never touched allocates at once, without a zero-page step.
	KTEST_EXPECT_EQ(s.fault(a + 0x1000, FAULT_REQ_WRITE), 0u);
	KTEST_EXPECT(pte_write(s.entry(a + 0x1000)));
	KTEST_EXPECT_EQ(s.anon(), 2);
}

KTEST(mm_fault, copy_on_write_copies_a_shared_page_and_reuses_an_exclusive_one)
{
	test_space s(private_rw, 2);
	const u32 a = area_base;
	KTEST_EXPECT_EQ(s.fault(a, FAULT_REQ_WRITE), 0u);
	*user_word(a) = 0xc0ffee;
	pte_t *ptep = pte_offset(s.mm.page_dir, a);
	page *orig = pfn_to_page(pte_pfn(*ptep));
	lru_pending_flush_local();	// the pending vector's reference goes

	// Another mapping of the page (as fork leaves it): the write copies.
	__atomic_add_fetch(&orig->count, 1, __ATOMIC_SEQ_CST);
	orig->mapcount++;
	pte_store(ptep, pte_wrprotect(*ptep));
	tlb_flush_page_local(&s.mm.context, a);
	KTEST_EXPECT_EQ(s.fault(a, FAULT_REQ_WRITE), FAULT_RES_WRITE);
	page *copy = pfn_to_page(pte_pfn(*ptep));
	KTEST_EXPECT(copy != orig);
	KTEST_EXPECT(pte_write(*ptep));
	KTEST_EXPECT_EQ(*user_word(a), 0xc0ffeeu);
	KTEST_EXPECT_EQ(orig->mapcount, 0);	// the other mapping is the only one left
	KTEST_EXPECT_EQ(page_count_raw(orig), 1);

	// The copy is this mapping's alone: write-protected again, it is reused in place.
	pte_store(ptep, pte_wrprotect(*ptep));
	tlb_flush_page_local(&s.mm.context, a);
	KTEST_EXPECT_EQ(s.fault(a, FAULT_REQ_WRITE), FAULT_RES_WRITE);
	KTEST_EXPECT(pfn_to_page(pte_pfn(*ptep)) == copy);
	KTEST_EXPECT(pte_write(*ptep));
	page_remove_mapping(orig);
	put_page(orig);
}

KTEST(mm_fault, a_write_protected_zero_page_is_replaced_by_a_cleared_page)
{
	test_space s(private_rw, 1);
	KTEST_EXPECT_EQ(s.fault(area_base, 0), 0u);
	KTEST_EXPECT_EQ(s.fault(area_base, FAULT_REQ_WRITE), FAULT_RES_WRITE);
	KTEST_EXPECT(!is_zero_pfn(pte_pfn(s.entry(area_base))));
	KTEST_EXPECT_EQ(s.anon(), 1);
	KTEST_EXPECT_EQ(*user_word(area_base + 0xffc), 0u);
}

KTEST(mm_fault, a_stack_guard_below_a_foreign_area_gives_sigsegv)
{
	test_space s(private_rw | VMA_GROWSDOWN, 2);
	vm_area_struct below{};
	below.start = area_base - 0x2000;
	below.end = area_base;
	below.vm_flags = private_rw;
	s.area.prev = &below;
	KTEST_EXPECT_EQ(s.fault(area_base, FAULT_REQ_WRITE), FAULT_RES_SIGSEGV);
	KTEST_EXPECT(pte_none(s.entry(area_base)));
	// Above the lowest page nothing is guarded.
	KTEST_EXPECT_EQ(s.fault(area_base + 0x1000, FAULT_REQ_WRITE), 0u);
	s.area.prev = nullptr;
}

KTEST(mm_fault, zapping_and_freeing_tables_returns_every_page)
{
	test_space s(private_rw, 12);
	page *held[12];
	for (u32 i = 0; i < 12; i++) {
		KTEST_EXPECT_EQ(s.fault(area_base + i * 4096, FAULT_REQ_WRITE), 0u);
		held[i] = pfn_to_page(pte_pfn(s.entry(area_base + i * 4096)));
		__atomic_add_fetch(&held[i]->count, 1, __ATOMIC_SEQ_CST);	// watch it drop
	}
	page *table = virt_to_page(pgd_table(s.mm.page_dir[pgd_index(area_base)]));
	__atomic_add_fetch(&table->count, 1, __ATOMIC_SEQ_CST);
	KTEST_EXPECT_EQ(atomic_read(&s.mm.page_table_pages), 1);

	// More pages than the local batch holds, so an extra batch is used.
	teardown_batch tb;
	teardown_batch_start(&tb, &s.mm, area_base, s.area.end);
	area_zap_range(&tb, &s.area, area_base + 0x1000, s.area.end, nullptr);
	teardown_batch_finish(&tb, area_base, s.area.end);
	KTEST_EXPECT_EQ(page_count_raw(held[0]), 2);	// outside the range
	unsigned dropped = 0;
	for (u32 i = 1; i < 12; i++)
		dropped += page_count_raw(held[i]) == 1 && pte_none(s.entry(area_base + i * 4096));
	KTEST_EXPECT_EQ(dropped, 11u);
	KTEST_EXPECT_EQ(s.anon(), 1);

	teardown_batch_start(&tb, &s.mm, 0, 0xffffffff);
	area_zap_range(&tb, &s.area, s.area.start, s.area.end, nullptr);
	page_tables_free_range(&tb, s.area.start, s.area.end, 0, 0);
	teardown_batch_finish(&tb, 0, 0xffffffff);
	KTEST_EXPECT_EQ(page_count_raw(held[0]), 1);
	KTEST_EXPECT_EQ(page_count_raw(table), 1);
	KTEST_EXPECT(pgd_none(s.mm.page_dir[pgd_index(area_base)]));
	KTEST_EXPECT_EQ(atomic_read(&s.mm.page_table_pages), 0);
	for (page *pg : held)
		put_page(pg);
	__free_page(table);
}

KTEST(mm_fault, fork_copy_write_protects_private_writable_pages_on_both_sides)
{
	test_space parent(private_rw, 2);
	KTEST_EXPECT_EQ(parent.fault(area_base, FAULT_REQ_WRITE), 0u);
	lru_pending_flush_local();
	parent.area.anon_vma = reinterpret_cast<anon_vma *>(1);	// has anonymous pages
	mm_struct child{};
	child.page_dir = reinterpret_cast<pgd_t *>(__get_free_pages(GFP_KERNEL | __GFP_ZERO, 0));
	pgd_fill_invalid(child.page_dir);
	list_init(&child.swap_list_link);
	KTEST_EXPECT_EQ(page_tables_copy_for_fork(&child, &parent.mm, &parent.area), 0);
	const pte_t p = parent.entry(area_base);
	const pte_t c = *pte_offset(child.page_dir, area_base);
	page *pg = pfn_to_page(pte_pfn(p));
	KTEST_EXPECT(pte_present(p) && !pte_write(p));
	KTEST_EXPECT(pte_present(c) && !pte_write(c) && !pte_young(c));
	KTEST_EXPECT_EQ(pte_pfn(c), pte_pfn(p));
	KTEST_EXPECT_EQ(pg->mapcount, 1);
	KTEST_EXPECT_EQ(page_count_raw(pg), 2);
	KTEST_EXPECT_EQ(atomic_read(&child.resident[MM_ANON_PAGES]), 1);
	parent.area.anon_vma = nullptr;

	// The parent's write now copies; the child keeps the original.
	KTEST_EXPECT_EQ(parent.fault(area_base, FAULT_REQ_WRITE), FAULT_RES_WRITE);
	KTEST_EXPECT(pte_pfn(parent.entry(area_base)) != pte_pfn(c));
	vm_area_struct child_area = parent.area;
	child_area.mm = &child;
	teardown_batch tb;
	teardown_batch_start(&tb, &child, 0, 0xffffffff);
	area_zap_range(&tb, &child_area, child_area.start, child_area.end, nullptr);
	page_tables_free_range(&tb, child_area.start, child_area.end, 0, 0);
	teardown_batch_finish(&tb, 0, 0xffffffff);
	free_page(uintptr_t(child.page_dir));
}

namespace {

// The LRU counters a user page can change, read with nothing left pending.
struct lru_counts {
	long inactive_anon, active_anon, unevictable, mlock, anon;

	static lru_counts
	now()
	{
		lru_pending_flush_local();
		return {global_page_state(NR_INACTIVE_ANON), global_page_state(NR_ACTIVE_ANON),
			global_page_state(NR_UNEVICTABLE), global_page_state(NR_MLOCK),
			global_page_state(NR_ANON_PAGES)};
	}
	bool
	operator==(const lru_counts &o) const
	{
		return inactive_anon == o.inactive_anon && active_anon == o.active_anon &&
		       unevictable == o.unevictable && mlock == o.mlock && anon == o.anon;
	}
};

bool
lru_list_holds(page *pg, lru_list lru)
{
	list_link *head = &page_zone(pg)->lruvec.lists[lru];
	for (list_link *l = head->next; l != head; l = l->next)
		if (l == &pg->lru)
			return true;
	return false;
}

page *
mapped_page(test_address_space &space, u32 address)
{
	const pte_t e = space.entry(address);
	return pte_present(e) ? pfn_to_page(pte_pfn(e)) : nullptr;
}

// How many pages of the range sit on the list with exactly the LRU flags given and only
// their mapping's reference.
u32
pages_listed(test_address_space &space, u32 start, u32 n, lru_list lru, unsigned long flags)
{
	constexpr unsigned long lru_flags = (1ul << PG_lru) | (1ul << PG_active) |
					    (1ul << PG_unevictable) | (1ul << PG_mlocked) |
					    (1ul << PG_swapbacked);
	u32 listed = 0;
	for (u32 i = 0; i < n; i++) {
		page *pg = mapped_page(space, start + i * PAGE_SIZE);
		listed += pg && (pg->flags & lru_flags) == flags && page_count_raw(pg) == 1 &&
			  lru_list_holds(pg, lru);
	}
	return listed;
}

constexpr u32 lru_base = 0x10000000;
// More than one pending vector's worth, so that both a flush by a full vector and one by
// hand are taken.
constexpr u32 lru_pages = 20;
constexpr u32 cow_pages = 4;

} // namespace

// A written anonymous page joins the active anonymous list (the unevictable one, mlocked,
// in a locked area), with the reclaim statistics of an evictable page; a copy-on-write copy
// joins it too while the original, now the child's alone, stays listed; unmapping and
// teardown take every page off again.
KTEST(mm_fault, anonymous_pages_join_the_lru_and_leave_it_at_teardown)
{
	constexpr unsigned long anon = (1ul << PG_swapbacked) | (1ul << PG_lru);
	constexpr unsigned long locked = (1ul << PG_unevictable) | (1ul << PG_mlocked);
	struct {
		u32 map_flags;
		lru_list lru;
		unsigned long flags;
		long lru_counts::*list;
		unsigned long reclaim_stat;	// added to recent scanned and rotated per page
	} cases[] = {
		{0, LRU_ACTIVE_ANON, anon | (1ul << PG_active), &lru_counts::active_anon, 1},
		{MAP_LOCKED, LRU_UNEVICTABLE, anon | locked, &lru_counts::unevictable, 0},
	};
	// The zone user pages come from.
	page *probe = kernel_pages_alloc(GFP_HIGHUSER_MOVABLE, 0);
	if (!probe)
		return;
	zone_reclaim_stat *stat = &page_zone(probe)->lruvec.reclaim_stat;
	__free_page(probe);
	for (auto &c : cases) {
		const lru_counts start = lru_counts::now();
		const zone_reclaim_stat stat_start = *stat;
		{
			test_address_space space;
			KTEST_EXPECT_EQ(space.map(lru_base, lru_pages * PAGE_SIZE, PROT_READ | PROT_WRITE,
						  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | c.map_flags),
					long(lru_base));
			KTEST_EXPECT(space.stamp(lru_base, lru_pages));
			const lru_counts mapped = lru_counts::now();
			KTEST_EXPECT_EQ(pages_listed(space, lru_base, lru_pages, c.lru, c.flags), lru_pages);
			KTEST_EXPECT_EQ(mapped.*c.list - start.*c.list, long(lru_pages));
			KTEST_EXPECT_EQ(mapped.anon - start.anon, long(lru_pages));
			KTEST_EXPECT_EQ(mapped.mlock - start.mlock, c.map_flags ? long(lru_pages) : 0);
			KTEST_EXPECT_EQ(stat->recent_scanned[0] - stat_start.recent_scanned[0],
					c.reclaim_stat * lru_pages);
			KTEST_EXPECT_EQ(stat->recent_rotated[0] - stat_start.recent_rotated[0],
					c.reclaim_stat * lru_pages);

			// Fork, then the parent writes: its copies are new pages of their own.
			mm_struct *child = dup_mm(nullptr, space.mm);
			KTEST_EXPECT(child != nullptr);
			if (!child)
				continue;
			page *originals[cow_pages];
			for (u32 i = 0; i < cow_pages; i++)
				originals[i] = mapped_page(space, lru_base + i * PAGE_SIZE);
			KTEST_EXPECT(space.stamp(lru_base, cow_pages));
			const lru_counts copied = lru_counts::now();
			KTEST_EXPECT_EQ(pages_listed(space, lru_base, cow_pages, c.lru, c.flags), cow_pages);
			KTEST_EXPECT_EQ(copied.anon - start.anon, long(lru_pages + cow_pages));
			KTEST_EXPECT_EQ(copied.mlock - start.mlock, c.map_flags ? long(lru_pages) : 0);
			// A child's area is never locked: an original of a locked area was munlocked
			// onto an evictable list.
			u32 kept = 0;
			for (u32 i = 0; i < cow_pages; i++) {
				page *pg = originals[i];
				kept += pg != mapped_page(space, lru_base + i * PAGE_SIZE) &&
					page_flag_test(pg, PG_lru) && !(pg->flags & locked) &&
					(lru_list_holds(pg, LRU_ACTIVE_ANON) ||
					 lru_list_holds(pg, LRU_INACTIVE_ANON)) &&
					page_count_raw(pg) == 1;
			}
			KTEST_EXPECT_EQ(kept, cow_pages);
			mmput(child);
			KTEST_EXPECT(lru_counts::now() == mapped);
			KTEST_EXPECT_EQ(pages_listed(space, lru_base, lru_pages, c.lru, c.flags), lru_pages);

			// Unmapping part of the range takes those pages off at once.
			KTEST_EXPECT_EQ(vm_munmap(lru_base, cow_pages * PAGE_SIZE), 0);
			const lru_counts unmapped = lru_counts::now();
			KTEST_EXPECT_EQ(mapped.*c.list - unmapped.*c.list, long(cow_pages));
			KTEST_EXPECT_EQ(mapped.anon - unmapped.anon, long(cow_pages));
			KTEST_EXPECT_EQ(mapped.mlock - unmapped.mlock, c.map_flags ? long(cow_pages) : 0);
		}
		KTEST_EXPECT(lru_counts::now() == start);
	}
}

KTEST(mm_fault, entry_operations_keep_hardware_bits_behind_their_permissions)
{
	const u32 prot = protection_map[VMA_READ | VMA_WRITE | VMA_SHARED];
	const pte_t e = pfn_pte(0x123, prot);
	KTEST_EXPECT(!(pte_mkyoung(pte_wrprotect(e)) & pte_format().dirty));
	KTEST_EXPECT(pte_mkyoung(e) & pte_format().valid);
	KTEST_EXPECT(!(pte_mkwrite(pte_wrprotect(e)) & pte_format().dirty));	// still clean
	KTEST_EXPECT(pte_mkwrite(pte_mkdirty(pte_wrprotect(e))) & pte_format().dirty);
	KTEST_EXPECT(!(pte_mkold(pte_mkyoung(e)) & pte_format().valid));
	const pte_t changed = pte_modify(pte_mkdirty(pte_mkyoung(e)), protection_map[VMA_READ]);
	KTEST_EXPECT_EQ(pte_pfn(changed), 0x123u);
	KTEST_EXPECT(pte_dirty(changed) && pte_young(changed) && !pte_write(changed));
	const u32 offsets[] = {0, 1, 7, 8, 15, 16, 0x0abcdef, FILE_ENTRY_OFFSET_LIMIT - 1};
	for (u32 off : offsets) {
		const pte_t f = file_offset_to_pte(off);
		KTEST_EXPECT(pte_file(f) && !pte_none(f) && !pte_present(f));
		KTEST_EXPECT_EQ(pte_to_file_offset(f), off);
	}
	const u32 swap = (3u << SWAP_VALUE_TYPE_SHIFT) | 0x4567;
	KTEST_EXPECT(pte_swap(swap_value_to_pte(swap)));
	KTEST_EXPECT_EQ(pte_to_swap_value(swap_value_to_pte(swap)), swap);
}

KTEST(mm_fault, fault_around_bytes_rounds_to_a_power_of_two_and_refuses_too_much)
{
	const u64 before = fault_around_bytes_get();
	struct { u64 in; int ret; u64 stored; } cases[] = {
		{0, 0, 4096}, {4096, 0, 4096}, {65537, 0, 65536}, {4198399, 0, 4194304},
		{4198400, -22, 4194304}, {u64(1) << 32, -22, 4194304},
	};
	for (auto &c : cases) {
		KTEST_EXPECT_EQ(fault_around_bytes_set(c.in), c.ret);
		KTEST_EXPECT_EQ(fault_around_bytes_get(), c.stored);
	}
	KTEST_EXPECT_EQ(fault_around_bytes_set(before), 0);
}

} // namespace kernel
