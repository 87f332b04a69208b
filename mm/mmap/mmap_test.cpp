// Address spaces built by the tests themselves: each case makes a fresh mm, makes it the
// boot task's for the duration (with a simple top-down layout) and drops it afterwards.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/pagefault.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/time/timer.h>
#include <kernel/uaccess/uaccess.h>
#include <ktest/test_mm_user.h>

#include "mmap_internal.h"

namespace kernel {

namespace {

constexpr u32 TEST_MAP_BASE = 0x40000000;

// The layout the architecture will install: a free hint, else top-down below map_base,
// else bottom-up above it.
long
test_layout(file *, u32 address, u32 length, u32, u32 flags)
{
	mm_struct *mm = get_current()->mm;
	if (flags & MAP_FIXED)
		return address;
	if (address) {
		address = page_align_up(address);
		if (address <= TASK_SIZE - length && !find_vma_intersection(mm, address, address + length))
			return address;
	}
	area_search search = {AREA_SEARCH_TOPDOWN, length, 4096, mm->map_base, 0, 0};
	long found = vma_gap_find_top_down(mm, &search);
	if (found >= 0)
		return found;
	search = {0, length, mm->map_base, TASK_SIZE, 0, 0};
	return vma_gap_find_bottom_up(mm, &search);
}

struct mm_fixture {
	task_struct *task = get_current();
	mm_struct *mm = mm_create();
	test_mm_user user{mm};

	mm_fixture()
	{
		if (!mm)
			return;
		mm->unmapped_area_fn = test_layout;
		mm->map_base = TEST_MAP_BASE;
	}
	~mm_fixture()
	{
		user.leave();
		if (mm)
			mmput(mm);
	}
	long
	map(u32 address, u32 length, u32 prot = PROT_READ | PROT_WRITE,
	    u32 flags = MAP_PRIVATE | MAP_ANONYMOUS)
	{
		return mmap_by_page_offset(address, length, prot, flags, -1, 0);
	}
	vm_area_struct *at(u32 address) { return find_vma(mm, address); }
};

constexpr u32 RW = PROT_READ | PROT_WRITE;
constexpr u32 ANON = MAP_PRIVATE | MAP_ANONYMOUS;

} // namespace

KTEST(mmap, placement_follows_hint_fixed_and_top_down)
{
	mm_fixture f;
	KTEST_EXPECT(f.mm);
	struct {
		u32 address, length, flags;
		long expected;
	} cases[] = {
		{0, 0x3000, ANON, long(TEST_MAP_BASE - 0x3000)},		// top-down below map_base
		{0, 0x1000, ANON, long(TEST_MAP_BASE - 0x4000)},		// next one below it
		{0x10000000, 0x2000, ANON, 0x10000000},				// a free hint is used
		{0x10000000, 0x1000, ANON, long(TEST_MAP_BASE - 0x5000)},	// a taken hint is not
		{0x20000000, 0x1000, ANON | MAP_FIXED, 0x20000000},
		{0x100, 0x1000, ANON, 0x1000},	// a hint below mmap_min_addr is raised to it
	};
	for (auto &c : cases)
		KTEST_EXPECT_EQ(f.map(c.address, c.length, RW, c.flags), c.expected);
	KTEST_EXPECT_EQ(f.mm->total_pages, 3u + 1 + 2 + 1 + 1 + 1);
}

KTEST(mmap, arguments_are_validated)
{
	mm_fixture f;
	struct {
		u32 address, length, prot, flags, page_offset;
		long expected;
	} cases[] = {
		{0, 0, RW, ANON, 0, -EINVAL},					// zero length
		{0, 0xfffff001, RW, ANON, 0, -ENOMEM},				// rounds up to 0
		{0, 0x80001000, RW, ANON, 0, -ENOMEM},				// above 2 GB
		{0, 0x1000, RW, MAP_ANONYMOUS, 0, -EINVAL},			// no mapping type
		{0, 0x1000, RW, MAP_ANONYMOUS | 0x3, 0, -EINVAL},		// both types
		{0, 0x1000, RW, MAP_SHARED | MAP_ANONYMOUS | MAP_GROWSDOWN, 0, -EINVAL},
		{0, 0x1000, RW, ANON | MAP_HUGETLB, 0, -EINVAL},
		{0, 0x1000, RW, MAP_PRIVATE, 0, -EBADF},			// no such descriptor
		{0, 0x2000, RW, ANON, 0xffffffff, -EOVERFLOW},			// page offset wraps
		{0x7ffff000, 0x2000, RW, ANON | MAP_FIXED, 0, -ENOMEM},		// past 2 GB
		{0x20000800, 0x1000, RW, ANON | MAP_FIXED, 0, -EINVAL},		// unaligned fixed
	};
	for (auto &c : cases)
		KTEST_EXPECT_EQ(mmap_by_page_offset(c.address, c.length, c.prot, c.flags, 3, c.page_offset),
				c.expected);
	KTEST_EXPECT_EQ(f.mm->area_count, 0);
	KTEST_EXPECT_EQ(f.mm->total_pages, 0u);

	struct {
		u32 start, length;
		int expected;
	} unmaps[] = {
		{0x10000800, 0x1000, -EINVAL},	// unaligned
		{0x10000000, 0, -EINVAL},	// zero length
		{0x7ffff000, 0x2000, -EINVAL},	// past 2 GB
		{0xfffff000, 0x1000, -EINVAL},
		{0x10000000, 0x1000, 0},	// nothing mapped there
	};
	for (auto &u : unmaps)
		KTEST_EXPECT_EQ(vm_munmap(u.start, u.length), u.expected);
}

KTEST(mmap, neighbours_with_equal_flags_merge)
{
	mm_fixture f;
	KTEST_EXPECT_EQ(f.map(0x10000000, 0x2000, RW, ANON | MAP_FIXED), 0x10000000);
	KTEST_EXPECT_EQ(f.map(0x10002000, 0x1000, RW, ANON | MAP_FIXED), 0x10002000);
	KTEST_EXPECT_EQ(f.mm->area_count, 1);
	KTEST_EXPECT_EQ(f.map(0x10003000, 0x1000, PROT_READ, ANON | MAP_FIXED), 0x10003000);
	KTEST_EXPECT_EQ(f.mm->area_count, 2);
	// A range that fills the hole between two equal areas joins all three.
	KTEST_EXPECT_EQ(f.map(0x10005000, 0x1000, PROT_READ, ANON | MAP_FIXED), 0x10005000);
	KTEST_EXPECT_EQ(f.map(0x10004000, 0x1000, PROT_READ, ANON | MAP_FIXED), 0x10004000);
	KTEST_EXPECT_EQ(f.mm->area_count, 2);
	vm_area_struct *area = f.at(0x10004000);
	KTEST_EXPECT(area && area->start == 0x10003000 && area->end == 0x10006000);
	KTEST_EXPECT_EQ(f.at(0x10000000)->end, 0x10003000u);
	KTEST_EXPECT_EQ(f.at(0x10000000)->page_offset, 0x10000u);
	KTEST_EXPECT_EQ(f.mm->highest_area_end, 0x10006000u);
	// A fixed mapping over the lot replaces it.
	KTEST_EXPECT_EQ(f.map(0x10001000, 0x4000, PROT_READ | PROT_EXEC, ANON | MAP_FIXED), 0x10001000);
	KTEST_EXPECT_EQ(f.mm->area_count, 3);
	KTEST_EXPECT_EQ(f.mm->total_pages, 6u);
	KTEST_EXPECT_EQ(f.at(0x10001000)->vm_flags & (VMA_READ | VMA_WRITE | VMA_EXEC),
			VMA_READ | VMA_EXEC);
}

KTEST(mmap, munmap_splits_removes_and_respects_the_area_limit)
{
	mm_fixture f;
	KTEST_EXPECT_EQ(f.map(0x10000000, 0x5000, RW, ANON | MAP_FIXED), 0x10000000);
	const s64 committed = vm_committed_pages;

	const u32 saved_limit = sysctl_max_map_count;
	sysctl_max_map_count = 1;
	KTEST_EXPECT_EQ(vm_munmap(0x10001000, 0x1000), -ENOMEM);
	KTEST_EXPECT_EQ(f.mm->area_count, 1);
	KTEST_EXPECT_EQ(f.at(0x10001000)->end, 0x10005000u);
	// Cutting off an end needs no extra area.
	KTEST_EXPECT_EQ(vm_munmap(0x10004000, 0x1000), 0);
	sysctl_max_map_count = saved_limit;

	KTEST_EXPECT_EQ(vm_munmap(0x10001000, 0x1000), 0);
	KTEST_EXPECT_EQ(f.mm->area_count, 2);
	vm_area_struct *low = f.at(0x10000000), *high = f.at(0x10001000);
	KTEST_EXPECT(low && low->start == 0x10000000 && low->end == 0x10001000);
	KTEST_EXPECT(high && high->start == 0x10002000 && high->end == 0x10004000);
	KTEST_EXPECT_EQ(high->page_offset, 0x10002u);
	KTEST_EXPECT_EQ(f.mm->total_pages, 3u);
	KTEST_EXPECT_EQ(vm_committed_pages, committed - 2);
	// A range across both pieces and the hole between them.
	KTEST_EXPECT_EQ(vm_munmap(0x0ffff000, 0x10000), 0);
	KTEST_EXPECT_EQ(f.mm->area_count, 0);
	KTEST_EXPECT_EQ(f.mm->highest_area_end, 0u);
	KTEST_EXPECT_EQ(vm_committed_pages, committed - 5);
}

KTEST(mmap, gap_searches_honour_limits_and_alignment)
{
	mm_fixture f;
	KTEST_EXPECT_EQ(f.map(0x10000000, 0x1000, RW, ANON | MAP_FIXED), 0x10000000);
	KTEST_EXPECT_EQ(f.map(0x10003000, 0x1000, PROT_READ, ANON | MAP_FIXED), 0x10003000);
	KTEST_EXPECT_EQ(f.map(0x10010000, 0x1000, PROT_EXEC, ANON | MAP_FIXED), 0x10010000);
	struct {
		area_search search;
		long expected;
	} cases[] = {
		{{0, 0x2000, 0x10000000, 0x20000000, 0, 0}, 0x10001000},
		{{0, 0x3000, 0x10000000, 0x20000000, 0, 0}, 0x10004000},
		{{0, 0x2000, 0x10000000, 0x20000000, 0x3fff, 0}, 0x10004000},	// 16 KB aligned
		{{0, 0x2000, 0x10000000, 0x20000000, 0x3fff, 0x1000}, 0x10005000},
		{{0, 0x2000, 0x10000000, 0x10002000, 0, 0}, -ENOMEM},	// nothing fits below
		{{AREA_SEARCH_TOPDOWN, 0x2000, 0x1000, 0x10010000, 0, 0}, 0x1000e000},
		{{AREA_SEARCH_TOPDOWN, 0x2000, 0x1000, 0x10004000, 0, 0}, 0x10001000},
		{{AREA_SEARCH_TOPDOWN, 0x3000, 0x10001000, 0x10004000, 0, 0}, -ENOMEM},
		{{AREA_SEARCH_TOPDOWN, 0x1000, 0x1000, 0x20000000, 0xffff, 0}, 0x1fff0000},
		{{0, 0xffffffff, 0, 0x80000000, 0x1000, 0}, -ENOMEM},	// length wraps
	};
	for (auto &c : cases) {
		const long got = (c.search.flags & AREA_SEARCH_TOPDOWN)
			? vma_gap_find_top_down(f.mm, &c.search)
			: vma_gap_find_bottom_up(f.mm, &c.search);
		KTEST_EXPECT_EQ(got, c.expected);
	}
}

KTEST(mmap, brk_grows_shrinks_and_keeps_a_page_free)
{
	mm_fixture f;
	f.mm->brk_start = f.mm->brk_end = 0x01000000;
	KTEST_EXPECT_EQ(brk_system_call(0), 0x01000000u);
	KTEST_EXPECT_EQ(brk_system_call(0x00fff000), 0x01000000u);	// below the start
	KTEST_EXPECT_EQ(brk_system_call(0x01000800), 0x01000800u);
	KTEST_EXPECT_EQ(f.mm->area_count, 1);
	KTEST_EXPECT_EQ(brk_system_call(0x01000c00), 0x01000c00u);	// same page: recorded only
	KTEST_EXPECT_EQ(f.mm->total_pages, 1u);
	KTEST_EXPECT_EQ(brk_system_call(0x01003000), 0x01003000u);
	vm_area_struct *heap = f.at(0x01000000);
	KTEST_EXPECT(heap && heap->start == 0x01000000 && heap->end == 0x01003000);
	KTEST_EXPECT(heap && (heap->vm_flags & VMA_ACCOUNT));
	KTEST_EXPECT_EQ(f.mm->area_count, 1);
	KTEST_EXPECT_EQ(brk_system_call(0x01001800), 0x01001800u);
	KTEST_EXPECT_EQ(f.at(0x01001000)->end, 0x01002000u);
	// The heap may not come closer than one page to the next mapping.
	KTEST_EXPECT_EQ(f.map(0x01006000, 0x1000, RW, ANON | MAP_FIXED), 0x01006000);
	KTEST_EXPECT_EQ(brk_system_call(0x01005800), 0x01001800u);
	KTEST_EXPECT_EQ(brk_system_call(0x01005000), 0x01005000u);
	// The data limit counts the heap and the data segment together.
	task_rlimit saved = f.task->rlim[RLIMIT_DATA];
	f.task->rlim[RLIMIT_DATA].cur = 0x6000;
	KTEST_EXPECT_EQ(brk_system_call(0x01006800), 0x01005000u);
	f.task->rlim[RLIMIT_DATA] = saved;
}

KTEST(mmap, stacks_grow_within_their_limits)
{
	mm_fixture f;
	const task_rlimit saved = f.task->rlim[RLIMIT_STACK];
	f.task->rlim[RLIMIT_STACK].cur = 0x2000;
	KTEST_EXPECT_EQ(f.map(0x30000000, 0x1000, RW, ANON | MAP_FIXED | MAP_GROWSDOWN), 0x30000000);
	vm_area_struct *stack = f.at(0x30000000);
	KTEST_EXPECT(stack && (stack->vm_flags & VMA_GROWSDOWN));
	// An 8 KB limit allows 8 KB plus the guard page.
	KTEST_EXPECT_EQ(vma_extend_downwards(stack, 0x2fffe000), 0);
	KTEST_EXPECT_EQ(stack->start, 0x2fffe000u);
	KTEST_EXPECT_EQ(stack->page_offset, 0x2fffeu);
	KTEST_EXPECT_EQ(vma_extend_downwards(stack, 0x2fffd000), -ENOMEM);
	KTEST_EXPECT_EQ(vma_find_or_extend(f.mm, 0x2fffd000), (vm_area_struct *)nullptr);
	KTEST_EXPECT_EQ(f.mm->stack_pages, 3u);
	f.task->rlim[RLIMIT_STACK] = saved;
	KTEST_EXPECT_EQ(vma_find_or_extend(f.mm, 0x2fffd010), stack);
	KTEST_EXPECT_EQ(stack->start, 0x2fffd000u);
	// Growth may not take more pages than the page offset leaves.
	KTEST_EXPECT_EQ(vma_extend_downwards(stack, 0x1000), -ENOMEM);
	// Guard gap: an ordinary area ending right at the new start refuses the growth.
	KTEST_EXPECT_EQ(f.map(0x2fffb000, 0x1000, RW, ANON | MAP_FIXED), 0x2fffb000);
	KTEST_EXPECT_EQ(stack_vma_grow_down(stack, 0x2fffc000), -ENOMEM);
	KTEST_EXPECT_EQ(stack->start, 0x2fffd000u);
	KTEST_EXPECT_EQ(vma_find_or_extend(f.mm, 0x2fffa000), (vm_area_struct *)nullptr);
}

KTEST(mmap, overcommit_policies_decide_as_documented)
{
	const int saved_mode = sysctl_overcommit_memory;
	const u32 saved_kbytes = sysctl_overcommit_kbytes;
	const u32 saved_user = sysctl_user_reserve_kbytes, saved_admin = sysctl_admin_reserve_kbytes;
	const s64 saved_committed = vm_committed_pages;
	mm_struct mm = {};

	sysctl_overcommit_memory = OVERCOMMIT_ALWAYS;
	KTEST_EXPECT_EQ(vm_commit_charge(nullptr, 1 << 30, false), 0);
	vm_commit_uncharge(1 << 30);

	// Never: 4000 KB allow 1000 pages; the admin reserve (2 pages) and the user reserve
	// (the smaller of total_pages / 32 and user_reserve_kbytes / 4) come off.
	sysctl_overcommit_memory = OVERCOMMIT_NEVER;
	sysctl_overcommit_kbytes = 4000;
	sysctl_admin_reserve_kbytes = 8;
	sysctl_user_reserve_kbytes = 40;
	vm_committed_pages = 0;
	const long limit = long(vm_committed_limit_pages());
	struct {
		u32 total_pages;
		bool with_mm, admin;
		long pages;
		int expected;
	} cases[] = {
		{0, false, true, limit - 1, 0},
		{0, false, true, limit, -ENOMEM},
		{0, false, false, limit - 3, 0},
		{0, false, false, limit - 2, -ENOMEM},
		{64, true, true, limit - 3, 0},		// 64 / 32 = 2 pages of user reserve
		{64, true, true, limit - 2, -ENOMEM},
		{3200, true, true, limit - 11, 0},	// capped at 40 KB / 4 = 10 pages
		{3200, true, true, limit - 10, -ENOMEM},
		{3200, true, false, limit - 13, 0},
		{3200, true, false, limit - 12, -ENOMEM},
	};
	for (auto &c : cases) {
		mm.total_pages = c.total_pages;
		KTEST_EXPECT_EQ(vm_commit_charge(c.with_mm ? &mm : nullptr, c.pages, c.admin), c.expected);
		// A refusal leaves the count as it was.
		KTEST_EXPECT_EQ(vm_committed_pages, c.expected ? 0 : c.pages);
		vm_committed_pages = 0;
	}

	// The heuristic refuses what plainly cannot be had and allows a small request.
	sysctl_overcommit_memory = OVERCOMMIT_GUESS;
	KTEST_EXPECT_EQ(vm_commit_charge(nullptr, 1, false), 0);
	KTEST_EXPECT_EQ(vm_commit_charge(nullptr, 1 << 20, true), -ENOMEM);
	KTEST_EXPECT_EQ(vm_committed_pages, 1);

	sysctl_overcommit_memory = saved_mode;
	sysctl_overcommit_kbytes = saved_kbytes;
	sysctl_user_reserve_kbytes = saved_user;
	sysctl_admin_reserve_kbytes = saved_admin;
	vm_committed_pages = saved_committed;
}

KTEST(mmap, file_interval_tree_finds_overlaps_in_order)
{
	vm_area_struct a = {}, b = {}, c = {}, d = {};
	auto set = [](vm_area_struct &v, u32 first, u32 pages) {
		v.start = 0x10000000;
		v.end = v.start + pages * 4096;
		v.page_offset = first;
	};
	set(a, 0, 10);	// pages 0-9
	set(b, 5, 10);	// pages 5-14
	set(c, 20, 1);	// page 20
	rb_root root = {nullptr};
	vma_file_tree_insert(&c, &root);
	vma_file_tree_insert(&a, &root);
	vma_file_tree_insert(&b, &root);
	KTEST_EXPECT_EQ(vma_file_tree_first(&root, 7, 7), &a);
	KTEST_EXPECT_EQ(vma_file_tree_next(&a, 7, 7), &b);
	KTEST_EXPECT_EQ(vma_file_tree_next(&b, 7, 7), (vm_area_struct *)nullptr);
	KTEST_EXPECT_EQ(vma_file_tree_first(&root, 0, 4), &a);
	KTEST_EXPECT_EQ(vma_file_tree_next(&a, 0, 4), (vm_area_struct *)nullptr);
	KTEST_EXPECT_EQ(vma_file_tree_first(&root, 15, 19), (vm_area_struct *)nullptr);
	KTEST_EXPECT_EQ(vma_file_tree_first(&root, 15, 40), &c);
	// A duplicate inserted after a goes before every other node of a's right subtree.
	set(d, 0, 10);
	vma_file_tree_insert_after(&d, &a, &root);
	KTEST_EXPECT_EQ(vma_file_tree_next(&a, 0, 30), &d);
	KTEST_EXPECT_EQ(vma_file_tree_next(&d, 0, 30), &b);
	vma_file_tree_remove(&a, &root);
	KTEST_EXPECT_EQ(vma_file_tree_first(&root, 0, 30), &d);
	vma_file_tree_remove(&d, &root);
	vma_file_tree_remove(&b, &root);
	KTEST_EXPECT_EQ(vma_file_tree_first(&root, 0, 30), &c);
}

KTEST(mmap, area_cache_serves_only_its_own_thread_and_sequence)
{
	mm_fixture f;
	KTEST_EXPECT_EQ(f.map(0x10000000, 0x1000, RW, ANON | MAP_FIXED), 0x10000000);
	vm_area_struct *area = f.at(0x10000000);
	// The boot task is a kernel thread: it never fills the cache.
	KTEST_EXPECT_EQ(vma_cache_find(f.mm, 0x10000000), (vm_area_struct *)nullptr);
	const u32 saved_flags = f.task->task_flags;
	f.task->task_flags &= ~TF_KTHREAD;
	KTEST_EXPECT_EQ(vma_cache_find(f.mm, 0x10000000), (vm_area_struct *)nullptr);
	KTEST_EXPECT_EQ(find_vma(f.mm, 0x10000000), area);
	KTEST_EXPECT_EQ(vma_cache_find(f.mm, 0x10000000), area);
	KTEST_EXPECT_EQ(vma_cache_find(f.mm, 0x10001000), (vm_area_struct *)nullptr);
	// Unlinking an area raises the sequence: the next lookup misses and empties the slots.
	KTEST_EXPECT_EQ(vm_munmap(0x10000000, 0x1000), 0);
	KTEST_EXPECT_EQ(vma_cache_find(f.mm, 0x10000000), (vm_area_struct *)nullptr);
	for (vm_area_struct *slot : f.task->area_cache)
		KTEST_EXPECT_EQ(slot, (vm_area_struct *)nullptr);
	f.task->task_flags = saved_flags;
}

KTEST(mmap, users_and_references_release_in_order)
{
	mm_fixture f;
	KTEST_EXPECT_EQ(f.map(0x10000000, 0x2000), 0x10000000);
	mm_struct *mm = f.mm;
	mmget(mm);
	mmgrab(mm);
	mmput(mm);	// another user is left: the mappings stay
	KTEST_EXPECT_EQ(mm->area_count, 1);
	f.user.leave();
	const s64 committed = vm_committed_pages;
	mmput(mm);	// the last user: mappings gone, the record held by the reference
	KTEST_EXPECT_EQ(mm->area_count, 0);
	KTEST_EXPECT_EQ(mm->area_list, (vm_area_struct *)nullptr);
	KTEST_EXPECT_EQ(vm_committed_pages, committed - 2);
	KTEST_EXPECT_EQ(atomic_read(&mm->mm_count), 1);
	mmdrop(mm);
	f.mm = nullptr;
	KTEST_EXPECT(!get_task_mm(&init_task));	// a kernel thread has none
}

KTEST(mmap, fork_copy_drops_dontcopy_and_locked)
{
	mm_fixture f;
	KTEST_EXPECT_EQ(f.map(0x10000000, 0x2000), 0x10000000);
	KTEST_EXPECT_EQ(f.map(0x20000000, 0x1000, RW, ANON | MAP_FIXED | MAP_LOCKED), 0x20000000);
	KTEST_EXPECT_EQ(f.map(0x30000000, 0x3000, PROT_READ, ANON | MAP_FIXED), 0x30000000);
	f.at(0x30000000)->vm_flags |= VMA_DONTCOPY;
	f.mm->context.vdso_base = 0x10001000;
	mm_struct *child = dup_mm(nullptr, f.mm);
	KTEST_ASSERT(child);
	KTEST_EXPECT_EQ(child->area_count, 2);
	KTEST_EXPECT_EQ(child->total_pages, 3u);
	KTEST_EXPECT_EQ(child->peak_total, 3u);
	KTEST_EXPECT_EQ(child->context.vdso_base, 0x10001000u);	// the copied page stays the trampoline
	{
		test_mm_user as_child(child);
		vm_area_struct *locked = find_vma(child, 0x20000000);
		KTEST_EXPECT(locked && locked->mm == child && !(locked->vm_flags & VMA_LOCKED));
		KTEST_EXPECT(!find_vma_intersection(child, 0x30000000, 0x30003000));
	}
	mmput(child);
}

// The boot task sleeps while a case's space is its own: the idle task borrows the loaded
// space meanwhile, the way back keeps the case's space loaded, and afterwards the kernel's
// borrowed space is loaded again with its references as before. A space set as the task's
// alone would come back loaded without a reference and stay loaded, freed, after the case
// (and a later case's fresh space could then be that very record).
KTEST(mmap, a_sleep_in_a_case_space_keeps_it_loaded_and_gives_the_borrowed_one_back)
{
	task_struct *self = get_current();
	if (self->mm) {
		ktest_fail(ktest_self, __FILE__, __LINE__, "test needs a kernel thread");
		return;
	}
	mm_struct *borrowed = self->mm_in_use;
	const int count = atomic_read(&borrowed->mm_count);
	const u64 switches = rq_nr_switches();
	{
		mm_fixture f;
		KTEST_ASSERT(f.mm);
		KTEST_EXPECT(f.mm != borrowed);
		(void)schedule_timeout_uninterruptible(1);
		KTEST_EXPECT(rq_nr_switches() >= switches + 2);
		KTEST_EXPECT_EQ(self->mm_in_use, f.mm);
		KTEST_EXPECT_EQ(atomic_read(&f.mm->mm_count), 1);
	}
	KTEST_EXPECT_EQ(self->mm_in_use, borrowed);
	KTEST_EXPECT_EQ(atomic_read(&borrowed->mm_count), count);
}

// With faults disabled a user access to a page not yet present fails instead of bringing it
// in, however deeply the disabling nests; once enabled the same access is served.
KTEST(mmap, faults_are_refused_while_disabled)
{
	mm_fixture f;
	KTEST_EXPECT(f.mm);
	KTEST_EXPECT_EQ(f.map(0x10000000, 0x2000, RW, ANON | MAP_FIXED), 0x10000000);
	const auto first = user_ptr<const void>(0x10000000);
	u32 word = 0;
	pagefault_disable();
	pagefault_disable();
	pagefault_enable();
	KTEST_EXPECT_EQ(copy_from_user_inatomic(&word, first, 4), 4u);
	pagefault_enable();
	KTEST_EXPECT_EQ(copy_from_user(&word, first, 4), 0u);
	pagefault_disable();
	KTEST_EXPECT_EQ(copy_from_user_inatomic(&word, first, 4), 0u);
	KTEST_EXPECT_EQ(copy_from_user_inatomic(&word, user_ptr<const void>(0x10001000), 4), 4u);
	pagefault_enable();
}

} // namespace kernel
