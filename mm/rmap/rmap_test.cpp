// The reverse map and the user-page walkers on address spaces the tests build themselves:
// areas linked by hand into a fresh directory, pages faulted in through the fault path.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/gup.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr u32 base = 0x00400000;
constexpr u32 private_rw = VMA_READ | VMA_WRITE | VMA_MAYREAD | VMA_MAYWRITE;

// An address space with up to four areas of the given pages each, laid out from base with a
// one-page hole after each area.
struct test_space {
	mm_struct mm{};
	vm_area_struct areas[4]{};
	unsigned count = 0;

	test_space()
	{
		mm.page_dir = reinterpret_cast<pgd_t *>(__get_free_pages(GFP_KERNEL | __GFP_ZERO, 0));
		pgd_fill_invalid(mm.page_dir);
		for (unsigned i = USER_PTRS_PER_PGD; i < PTRS_PER_PGD; i++)
			mm.page_dir[i] = kernel_pgd[i];
		mm.context.pgd = mm.page_dir;
		init_rwsem(&mm.mmap_sem);
		list_init(&mm.swap_list_link);
	}

	vm_area_struct *add(u32 start, u32 pages, u32 flags)
	{
		vm_area_struct *a = &areas[count++];
		list_init(&a->chain_list);
		a->start = start;
		a->end = start + pages * PAGE_SIZE;
		a->mm = &mm;
		a->vm_flags = flags;
		a->page_prot = protection_map[flags & 0xf];
		a->page_offset = start >> PAGE_SHIFT;
		// Sorted list and area tree, areas added in address order.
		vm_area_struct *prev = count > 1 ? &areas[count - 2] : nullptr;
		a->prev = prev;
		if (prev)
			prev->next = a;
		else
			mm.area_list = a;
		rbtree_node **link = &mm.area_tree.node, *parent = nullptr;
		while (*link) {
			parent = *link;
			link = &parent->right;
		}
		rb_link_node(&a->tree_node, parent, link);
		rb_insert_color(&a->tree_node, &mm.area_tree);
		return a;
	}

	~test_space()
	{
		for (unsigned i = 0; i < count; i++) {
			area_zap_range_single(&areas[i], areas[i].start, areas[i].end - areas[i].start,
					      nullptr);
			anon_vma_unlink_area(&areas[i]);
		}
		teardown_batch tb;
		teardown_batch_start(&tb, &mm, 0, 0xffffffff);
		page_tables_free_range(&tb, base, 0x7fff0000, 0, 0);
		teardown_batch_finish(&tb, 0, 0xffffffff);
		free_page(uintptr_t(mm.page_dir));
	}

	pte_t *ptep(u32 address) { return pte_offset(mm.page_dir, address); }
	page *page_at(u32 address) { return pfn_to_page(pte_pfn(*ptep(address))); }
	u32 touch(vm_area_struct *a, u32 address, bool write)
	{
		return mm_fault_dispatch(&mm, a, address, write ? FAULT_REQ_WRITE : 0);
	}
};

unsigned
chain_count(vm_area_struct *a)
{
	unsigned n = 0;
	list_link *l;
	list_for_each(l, &a->chain_list)
		n++;
	return n;
}

} // namespace

KTEST(rmap, anon_vma_families_through_prepare_fork_and_unlink)
{
	test_space ps;
	vm_area_struct *a = ps.add(base, 4, private_rw);
	vm_area_struct *b = ps.add(base + 4 * PAGE_SIZE, 4, private_rw);	// adjacent to a
	KTEST_EXPECT_EQ(anon_vma_ensure(a), 0);
	KTEST_EXPECT(a->anon_vma && a->anon_vma->root == a->anon_vma);
	KTEST_EXPECT_EQ(chain_count(a), 1u);
	KTEST_EXPECT_EQ(a->anon_vma->degree, 2u);	// the root's own link and area a
	// An adjacent compatible neighbour shares it.
	KTEST_EXPECT_EQ(anon_vma_ensure(b), 0);
	KTEST_EXPECT(b->anon_vma == a->anon_vma);
	KTEST_EXPECT_EQ(a->anon_vma->degree, 3u);

	// Fork: the child area links to the parent's family and gets an anon_vma of its own.
	test_space cs;
	vm_area_struct *c = cs.add(base, 4, private_rw);
	KTEST_EXPECT_EQ(anon_vma_attach_child(c, a), 0);
	KTEST_EXPECT_EQ(chain_count(c), 2u);
	KTEST_EXPECT(c->anon_vma && c->anon_vma != a->anon_vma);
	KTEST_EXPECT(c->anon_vma->root == a->anon_vma && c->anon_vma->parent == a->anon_vma);
	// An inherited area is never a merge partner: its chain has two records.
	vm_area_struct *d = cs.add(base + 4 * PAGE_SIZE, 4, private_rw);
	KTEST_EXPECT_EQ(anon_vma_ensure(d), 0);
	KTEST_EXPECT(d->anon_vma != c->anon_vma && d->anon_vma->root == d->anon_vma);

	// The child's area goes; a second fork from the parent then reuses nothing of it and
	// the parent's family is back to its own counts.
	anon_vma_unlink_area(c);
	list_init(&c->chain_list);
	c->anon_vma = nullptr;
	KTEST_EXPECT_EQ(a->anon_vma->degree, 3u);
	KTEST_EXPECT_EQ(atomic_read(&a->anon_vma->refcount), 1);

	// Fork twice in a chain (grandchild from child): the grandchild's clone reuses the
	// child's anon_vma once the child's area is gone, so chains stay bounded.
	test_space gs;
	vm_area_struct *g = gs.add(base, 4, private_rw);
	vm_area_struct *c2 = cs.add(base + 12 * PAGE_SIZE, 4, private_rw);
	c2->start = a->start;	// not linked in cs's tree by range; only the chains matter here
	c2->end = a->end;
	c2->page_offset = a->page_offset;
	KTEST_EXPECT_EQ(anon_vma_attach_child(c2, a), 0);
	g->page_offset = c2->page_offset;
	KTEST_EXPECT_EQ(anon_vma_attach_child(g, c2), 0);
	KTEST_EXPECT_EQ(chain_count(g), 3u);
	anon_vma *child_av = c2->anon_vma;
	anon_vma_unlink_area(c2);
	list_init(&c2->chain_list);
	c2->anon_vma = nullptr;
	// The child's anon_vma lives on (the grandchild's chain holds it) with no area using it.
	KTEST_EXPECT_EQ(child_av->degree, 1u);
	vm_area_struct *g2 = gs.add(base + 8 * PAGE_SIZE, 4, private_rw);
	g2->start = g->start;
	g2->end = g->end;
	g2->page_offset = g->page_offset;
	KTEST_EXPECT_EQ(anon_vma_clone_chain(g2, g), 0);
	KTEST_EXPECT(g2->anon_vma == child_av);	// degree below 2: reused
	KTEST_EXPECT_EQ(chain_count(g2), 3u);
	anon_vma_unlink_area(g2);
	list_init(&g2->chain_list);
	g2->anon_vma = nullptr;
}

KTEST(rmap, map_counts_owner_and_statistics_of_anonymous_pages)
{
	test_space s;
	vm_area_struct *a = s.add(base, 4, private_rw);
	long anon_before = global_page_state(NR_ANON_PAGES);
	KTEST_EXPECT_EQ(s.touch(a, base + PAGE_SIZE, true), 0u);
	page *pg = s.page_at(base + PAGE_SIZE);
	KTEST_EXPECT_EQ(pg->mapcount, 0);
	KTEST_EXPECT(page_anon_vma(pg) == a->anon_vma);
	KTEST_EXPECT_EQ(pg->index, (base >> PAGE_SHIFT) + 1);
	KTEST_EXPECT(page_flag_test(pg, PG_swapbacked));
	KTEST_EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon_before + 1);
	KTEST_EXPECT_EQ(page_address_in_area(pg, a), long(base + PAGE_SIZE));

	// A second, non-exclusive mapping keeps the owner; removing it keeps the first.
	page_add_anon_mapping(pg, a, base + PAGE_SIZE, false);
	KTEST_EXPECT_EQ(pg->mapcount, 1);
	KTEST_EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon_before + 1);
	page_remove_mapping(pg);
	KTEST_EXPECT_EQ(pg->mapcount, 0);
	KTEST_EXPECT(page_anon_vma(pg) == a->anon_vma);

	// An area of another family cannot hold it; an index outside the area is refused.
	test_space o;
	vm_area_struct *other = o.add(base, 4, private_rw);
	KTEST_EXPECT_EQ(anon_vma_ensure(other), 0);
	KTEST_EXPECT_EQ(page_address_in_area(pg, other), long(-EFAULT));
	unsigned long index = pg->index;
	pg->index = index + 0x100000;	// would wrap into the area if computed in bytes
	KTEST_EXPECT_EQ(page_address_in_area(pg, a), long(-EFAULT));
	pg->index = index;
}

KTEST(rmap, page_referenced_counts_young_entries_once_and_stops_at_locked_areas)
{
	test_space s;
	vm_area_struct *a = s.add(base, 4, private_rw);
	KTEST_EXPECT_EQ(s.touch(a, base, true), 0u);
	page *pg = s.page_at(base);
	// The refill path sets the accessed bit on the first access after the fault.
	*s.ptep(base) = pte_mkyoung(*s.ptep(base));
	unsigned long flags = 0;
	KTEST_EXPECT_EQ(page_referenced_count(pg, false, nullptr, &flags), 1);
	KTEST_EXPECT(flags & VMA_WRITE);
	KTEST_EXPECT(!pte_young(*s.ptep(base)));
	KTEST_EXPECT_EQ(page_referenced_count(pg, false, nullptr, &flags), 0);

	// A sequential-read hint hides references; a locked area ends the walk.
	*s.ptep(base) = pte_mkyoung(*s.ptep(base));
	a->vm_flags |= VMA_SEQ_READ;
	KTEST_EXPECT_EQ(page_referenced_count(pg, false, nullptr, &flags), 0);
	a->vm_flags = private_rw | VMA_LOCKED;
	KTEST_EXPECT_EQ(page_referenced_count(pg, false, nullptr, &flags), 0);
	KTEST_EXPECT_EQ(flags, (unsigned long)VMA_LOCKED);
	a->vm_flags = private_rw;
}

namespace {

struct visit_log {
	unsigned visits;
	u32 addresses[4];
	mm_struct *spaces[4];
};

int
record_and_unmap(page *pg, vm_area_struct *area, u32 address, void *arg)
{
	auto *log = static_cast<visit_log *>(arg);
	log->addresses[log->visits] = address;
	log->spaces[log->visits++] = area->mm;
	pte_t *ptep = page_entry_find_mapped(pg, area->mm, address, false);
	if (ptep) {
		(void)page_entry_clear_flush(area, address, ptep);
		page_remove_mapping(pg);
		put_page(pg);
	}
	return UNMAP_AGAIN;
}

bool
unmapped(page *pg)
{
	return pg->mapcount < 0;
}

} // namespace

KTEST(rmap, walk_finds_a_forked_page_in_parent_and_child_and_unmap_keeps_busy_pages)
{
	test_space ps, cs;
	vm_area_struct *a = ps.add(base, 4, private_rw);
	KTEST_EXPECT_EQ(ps.touch(a, base + 2 * PAGE_SIZE, true), 0u);
	page *pg = ps.page_at(base + 2 * PAGE_SIZE);

	// Fork by hand: the child's area inherits the family and maps the same page read-only.
	vm_area_struct *c = cs.add(base, 4, private_rw);
	c->anon_vma = nullptr;
	KTEST_EXPECT_EQ(anon_vma_attach_child(c, a), 0);
	pte_t *child = page_entry_get_alloc(&cs.mm, base + 2 * PAGE_SIZE);
	KTEST_EXPECT(child != nullptr);
	__atomic_add_fetch(&pg->count, 1, __ATOMIC_SEQ_CST);
	page_add_anon_mapping(pg, c, base + 2 * PAGE_SIZE, false);
	pte_store(child, pte_wrprotect(*ps.ptep(base + 2 * PAGE_SIZE)));
	pte_store(ps.ptep(base + 2 * PAGE_SIZE), pte_wrprotect(*ps.ptep(base + 2 * PAGE_SIZE)));
	KTEST_EXPECT_EQ(pg->mapcount, 1);

	// Unmapping for reclaim: a young entry makes the page busy (and is aged); an anonymous
	// page outside the swap cache then stays mapped rather than losing its data.
	KTEST_EXPECT_EQ(page_unmap_all(pg, UNMAP_FLAG_UNMAP), UNMAP_FAIL);
	KTEST_EXPECT(!pte_young(*ps.ptep(base + 2 * PAGE_SIZE)));
	KTEST_EXPECT_EQ(page_unmap_all(pg, UNMAP_FLAG_UNMAP | UNMAP_FLAG_IGNORE_ACCESS), UNMAP_FAIL);
	KTEST_EXPECT(pte_present(*ps.ptep(base + 2 * PAGE_SIZE)) && pte_present(*child));
	KTEST_EXPECT_EQ(pg->mapcount, 1);

	// A page the child writes after the fork belongs to the child's anon_vma only.
	KTEST_EXPECT_EQ(cs.touch(c, base + 3 * PAGE_SIZE, true), 0u);
	page *own = cs.page_at(base + 3 * PAGE_SIZE);
	KTEST_EXPECT(page_anon_vma(own) == c->anon_vma);

	// The walk reaches every mapping of the shared page, in parent and child.
	__atomic_add_fetch(&pg->count, 1, __ATOMIC_SEQ_CST);
	visit_log log{};
	const rmap_walk_request req = {&log, record_and_unmap, unmapped, nullptr, nullptr, nullptr};
	KTEST_EXPECT_EQ(rmap_walk_page(pg, &req), UNMAP_AGAIN);
	KTEST_EXPECT_EQ(log.visits, 2u);
	KTEST_EXPECT(pg->mapcount < 0);
	KTEST_EXPECT(pte_none(*ps.ptep(base + 2 * PAGE_SIZE)) && pte_none(*child));
	KTEST_EXPECT((log.spaces[0] == &ps.mm) != (log.spaces[1] == &ps.mm));
	put_page(pg);
	visit_log own_log{};
	const rmap_walk_request own_req = {&own_log, record_and_unmap, nullptr, nullptr, nullptr,
					   nullptr};
	(void)rmap_walk_page(own, &own_req);
	KTEST_EXPECT_EQ(own_log.visits, 1u);
	KTEST_EXPECT(own_log.spaces[0] == &cs.mm);
	anon_vma_unlink_area(c);
	list_init(&c->chain_list);
	c->anon_vma = nullptr;
}

KTEST(gup, present_absent_and_forbidden_pages)
{
	test_space s;
	s.add(base, 4, private_rw);
	vm_area_struct *ro = s.add(base + 5 * PAGE_SIZE, 2, VMA_READ | VMA_MAYREAD | VMA_MAYWRITE);
	s.add(base + 8 * PAGE_SIZE, 1, 0);
	s.add(base + 10 * PAGE_SIZE, 1, VMA_READ | VMA_MAYREAD | VMA_MAYWRITE | VMA_SHARED);
	down_read(&s.mm.mmap_sem);

	// Absent pages are faulted in, present ones just found; references are taken.
	page *pages[4] = {};
	KTEST_EXPECT_EQ(get_user_pages(nullptr, &s.mm, base, 4, 1, 0, pages, nullptr), 4l);
	lru_pending_flush_local();	// new pages are referenced by the pending vector too
	for (page *pg : pages) {
		KTEST_EXPECT(pg && page_count_raw(pg) == 2);
		put_page(pg);
	}
	KTEST_EXPECT(pages[1] == s.page_at(base + PAGE_SIZE));
	KTEST_EXPECT_EQ(get_user_pages(nullptr, &s.mm, base, 1, 0, 0, pages, nullptr), 1l);
	KTEST_EXPECT(pages[0] == s.page_at(base));
	put_page(pages[0]);

	// A read of untouched anonymous memory pins the zero page; a core dump gets a hole.
	page *zero = nullptr;
	KTEST_EXPECT_EQ(get_user_pages(nullptr, &s.mm, ro->start, 1, 0, 0, &zero, nullptr), 1l);
	KTEST_EXPECT(zero && zero == zero_page_for(ro->start));
	if (zero)
		put_page(zero);
	KTEST_EXPECT_EQ(__get_user_pages(nullptr, &s.mm, ro->start, 1, PIN_DUMP | PIN_GET, &zero,
					 nullptr, nullptr), long(-EFAULT));

	// Errors, and the count done before an error.
	struct {
		u32 start;
		unsigned long count;
		int write, force;
		long result;
	} cases[] = {
		{base + 4 * PAGE_SIZE, 1, 0, 0, -EFAULT},		// the hole between areas
		{ro->start, 1, 1, 0, -EFAULT},				// read-only, no force
		{base + 8 * PAGE_SIZE, 1, 0, 0, -EFAULT},		// no access at all
		{base + 8 * PAGE_SIZE, 1, 0, 1, -EFAULT},		// force needs VMA_MAYREAD
		{base + 10 * PAGE_SIZE, 1, 1, 0, -EFAULT},		// write to a read-only shared area
		{base + 2 * PAGE_SIZE, 4, 0, 0, 2},			// stops at the hole
	};
	for (auto &t : cases) {
		page *got[4] = {};
		long n = get_user_pages(nullptr, &s.mm, t.start, t.count, t.write, t.force, got, nullptr);
		KTEST_EXPECT_EQ(n, t.result);
		for (long i = 0; i < n; i++)
			put_page(got[i]);
	}

	// A forced write to a read-only private area breaks copy-on-write: the private copy
	// comes back although its entry stays read-only.
	page *cow = nullptr;
	KTEST_EXPECT_EQ(get_user_pages(nullptr, &s.mm, ro->start, 1, 1, 1, &cow, nullptr), 1l);
	KTEST_EXPECT(cow && cow != zero_page_for(ro->start) && page_is_anon(cow));
	KTEST_EXPECT(!pte_write(*s.ptep(ro->start)));
	if (cow)
		put_page(cow);
	up_read(&s.mm.mmap_sem);
}

KTEST(gup, remote_access_reads_and_writes_another_address_space)
{
	test_space s;
	s.add(base, 2, private_rw);
	s.add(base + 3 * PAGE_SIZE, 1, VMA_READ | VMA_MAYREAD | VMA_MAYWRITE);
	char text[] = "written from outside";
	// Across the page boundary of the first area.
	u32 at = base + PAGE_SIZE - 8;
	KTEST_EXPECT_EQ(mm_remote_access(&s.mm, at, text, int(sizeof(text)), 1), int(sizeof(text)));
	char back[sizeof(text)] = {};
	KTEST_EXPECT_EQ(mm_remote_access(&s.mm, at, back, int(sizeof(back)), 0), int(sizeof(back)));
	KTEST_EXPECT_STREQ(back, text);
	KTEST_EXPECT(page_flag_test(s.page_at(base + PAGE_SIZE), PG_dirty));
	// A read running into the hole after the area returns what came before it.
	char tail[64];
	KTEST_EXPECT_EQ(mm_remote_access(&s.mm, base + 2 * PAGE_SIZE - 16, tail, 64, 0), 16);
	// Forced writes reach a read-only private area through a private copy.
	KTEST_EXPECT_EQ(mm_remote_access(&s.mm, base + 3 * PAGE_SIZE, text, 4, 1), 4);
	KTEST_EXPECT_EQ(memcmp(page_address(s.page_at(base + 3 * PAGE_SIZE)), text, 4), 0);
}

KTEST(gup, page_dump_names_the_flags)
{
	page pg{};
	pg.flags = (1ul << PG_locked) | (1ul << PG_uptodate) | (1ul << PG_lru);
	pg.mapcount = -1;
	u32 mark = ktest_log_mark();
	dump_page(&pg, "test");
	KTEST_EXPECT(ktest_logged_since(mark, "flags: 0x29(locked|uptodate|lru)"));
	KTEST_EXPECT(ktest_logged_since(mark, "mapcount:0"));
	KTEST_EXPECT(ktest_logged_since(mark, "page dumped because: test"));
	mark = ktest_log_mark();
	pg.flags = (1ul << PG_dirty) | (1ul << 23);
	page_dump_with_reason(&pg, nullptr, 1ul << PG_dirty);
	KTEST_EXPECT(ktest_logged_since(mark, "flags: 0x800010(dirty)"));
	KTEST_EXPECT(ktest_logged_since(mark, "bad because of flags:"));
}

} // namespace kernel
