// The mmap layouts: which one a task gets and where its base lies, the random offsets and
// their switch, and the searches' order and colour alignment.
#include <asm/mm/cacheflush.h>
#include <asm/mm/mmap_layout.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_init.h>
#include <kernel/sched/sched.h>
#include <ktest/test_mm_user.h>
#include <lib/prandom.h>

namespace kernel {

namespace {

struct layout_fixture {
	task_struct *task = get_current();
	const task_rlimit saved_stack = task->rlim[RLIMIT_STACK];
	const u32 saved_flags = task->task_flags, saved_personality = task->personality;
	const int saved_randomize = randomize_va_space;
	const int saved_legacy = sysctl_legacy_va_layout;
	const u32 saved_align = shm_align_mask;
	mm_struct *mm = mm_create();
	test_mm_user user{mm};

	~layout_fixture()
	{
		user.leave();
		task->rlim[RLIMIT_STACK] = saved_stack;
		task->task_flags = saved_flags;
		task->personality = saved_personality;
		randomize_va_space = saved_randomize;
		sysctl_legacy_va_layout = saved_legacy;
		shm_align_mask = saved_align;
		if (mm)
			mmput(mm);
	}
};

} // namespace

KTEST(mmap_layout, stack_limit_personality_and_setting_choose_the_layout)
{
	layout_fixture f;
	KTEST_EXPECT(f.mm);
	f.task->task_flags &= ~TF_RANDOMIZE;
	const struct {
		u32 stack_limit, personality;
		int legacy_setting;
		u32 map_base;
		unmapped_area_search search;
	} cases[] = {
		{0x800000, 0, 0, 0x78000000, unmapped_area_top_down},	// the minimum gap
		{0x10000000, 0, 0, 0x70000000, unmapped_area_top_down},
		{0x7ffffffe, 0, 0, 0x15556000, unmapped_area_top_down},	// the maximum gap
		{RLIM_INFINITY, 0, 0, TASK_UNMAPPED_BASE, unmapped_area_bottom_up},
		{0x800000, ADDR_COMPAT_LAYOUT, 0, TASK_UNMAPPED_BASE, unmapped_area_bottom_up},
		{0x800000, 0, 1, TASK_UNMAPPED_BASE, unmapped_area_bottom_up},
	};
	for (const auto &c : cases) {
		f.task->rlim[RLIMIT_STACK].cur = c.stack_limit;
		f.task->personality = c.personality;
		sysctl_legacy_va_layout = c.legacy_setting;
		mmap_layout_select(f.mm);
		KTEST_EXPECT_EQ(f.mm->map_base, c.map_base);
		KTEST_EXPECT(f.mm->unmapped_area_fn == c.search);
	}
}

KTEST(mmap_layout, offsets_are_random_unless_switched_off)
{
	layout_fixture f;
	f.task->rlim[RLIMIT_STACK].cur = 0x800000;
	f.task->task_flags |= TF_RANDOMIZE;
	// The start-up seeding of the generator may not be in place yet.
	prandom_seed(0x5eed);
	u32 first = 0;
	bool differed = false;
	for (int i = 0; i < 8; i++) {
		mmap_layout_select(f.mm);
		const u32 base = f.mm->map_base;
		KTEST_EXPECT(!(base & 0xfff) && base <= 0x78000000 && base > 0x78000000 - 0x1000000);
		if (i == 0)
			first = base;
		differed |= base != first;
	}
	KTEST_EXPECT(differed);
	// "norandmaps" (randomize_va_space 0) and a task exec did not randomise: no offset.
	randomize_va_space = 0;
	mmap_layout_select(f.mm);
	KTEST_EXPECT_EQ(f.mm->map_base, 0x78000000u);
	randomize_va_space = 2;
	f.task->task_flags &= ~TF_RANDOMIZE;
	mmap_layout_select(f.mm);
	KTEST_EXPECT_EQ(f.mm->map_base, 0x78000000u);

	f.mm->brk_end = 0x00500000;
	for (int i = 0; i < 8; i++) {
		const u32 brk = brk_randomize(f.mm);
		KTEST_EXPECT(!(brk & 0xfff) && brk >= 0x00500000 && brk < 0x00500000 + 0x800000);
	}
	f.mm->brk_end = 0xfffff800;	// a break the offset would wrap keeps its place
	KTEST_EXPECT(brk_randomize(f.mm) == 0xfffff800 || brk_randomize(f.mm) >= 0xfffff800);
}

KTEST(mmap_layout, searches_go_down_then_up_and_keep_shared_colours)
{
	layout_fixture f;
	f.task->task_flags &= ~TF_RANDOMIZE;
	f.task->rlim[RLIMIT_STACK].cur = 0x800000;
	mmap_layout_select(f.mm);
	const u32 top = f.mm->map_base;
	constexpr u32 SHARED = MAP_SHARED | MAP_ANONYMOUS, PRIVATE = MAP_PRIVATE | MAP_ANONYMOUS;
	shm_align_mask = 0x3fff;	// a data cache with four page colours
	const struct {
		u32 hint, length, flags, page_offset;
		long expected;
	} cases[] = {
		{0, 0x1000, PRIVATE, 0, long(top - 0x1000)},
		{0, 0x1000, SHARED, 0, long(top - 0x4000)},		// down to a colour-0 start
		{0, 0x1000, SHARED, 1, long(top - 0x7000)},		// colour of page offset 1
		{0x20000800, 0x1000, PRIVATE, 0, 0x20001000},		// a free hint, page aligned
		{0x20001000, 0x1000, SHARED, 2, 0x20006000},		// its colour-aligned form
		{0x20000000, 0x2000, PRIVATE, 0, long(top - 0x3000)},	// taken: the gap a shared
								// search left unused
		{0x30001000, 0x1000, SHARED | MAP_FIXED, 1, 0x30001000},
		{0x30002000, 0x1000, SHARED | MAP_FIXED, 1, -EINVAL},	// wrong colour
		{0x7ffff000, 0x2000, PRIVATE | MAP_FIXED, 0, -EINVAL},
		{0, 0x80001000, PRIVATE, 0, -ENOMEM},
	};
	for (const auto &c : cases) {
		const long got = unmapped_area_find(nullptr, c.hint, c.length, c.page_offset, c.flags,
						    area_search_direction::down);
		KTEST_EXPECT_EQ(got, c.expected);
		if (got > 0 && !(c.flags & MAP_FIXED))
			KTEST_EXPECT_EQ(mmap_by_page_offset(u32(got), c.length, PROT_READ,
							    c.flags | MAP_FIXED, -1, c.page_offset), got);
	}
	// No room below the base: the top-down search falls back to above it.
	f.mm->map_base = 0x100000;
	KTEST_EXPECT_EQ(unmapped_area_top_down(nullptr, 0, 0x200000, 0, PRIVATE), 0x100000);
	// The legacy layout goes up from its base.
	f.task->rlim[RLIMIT_STACK].cur = RLIM_INFINITY;
	mmap_layout_select(f.mm);
	KTEST_EXPECT_EQ(f.mm->unmapped_area_fn(nullptr, 0, 0x1000, 0, PRIVATE), long(TASK_UNMAPPED_BASE));
}

} // namespace kernel
