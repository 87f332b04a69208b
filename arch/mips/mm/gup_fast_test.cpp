// Lock-free pinning on an address space of the test's own: present pages come from the
// walk, absent ones from the slow path, and a range past the user limit pins nothing.
#include <asm/mm/gup_fast.h>
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page_alloc.h>
#include <ktest/test_address_space.h>

namespace kernel {

namespace {

constexpr u32 base = 0x10000000;

struct user_limit_scope {
	u32 saved = current_thread_info()->addr_limit;
	user_limit_scope() { current_thread_info()->addr_limit = 0x80000000; }
	~user_limit_scope() { current_thread_info()->addr_limit = saved; }
};

void
release(page **pages, int n)
{
	for (int i = 0; i < n; i++)
		__free_page(pages[i]);
}

} // namespace

KTEST(mips_gup_fast, ranges_past_the_user_limit_pin_nothing)
{
	test_address_space space;
	user_limit_scope limit;
	// The last user page is mapped and present, so only the limit check stops a range
	// that runs on into the kernel's half.
	KTEST_EXPECT_EQ(space.map(0x7ffff000, PAGE_SIZE), long(0x7ffff000));
	KTEST_EXPECT(space.stamp(0x7ffff000, 1));
	page *pages[4] = {};
	const struct {
		u32 start;
		int count;
		int slow, fast;
	} cases[] = {
		{0x7ffff000, 2, -EFAULT, 0},	// the second page is the kernel's
		{0x80000000, 1, -EFAULT, 0},
		{0xfffff000, 2, -EFAULT, 0},	// wraps
		{base, 0, 0, 0},
		{base, -1, 0, 0},
	};
	for (const auto &c : cases) {
		KTEST_EXPECT_EQ(get_user_pages_fast(c.start, c.count, 0, pages), c.slow);
		KTEST_EXPECT_EQ(__get_user_pages_fast(c.start, c.count, 0, pages), c.fast);
	}
	KTEST_EXPECT(pages[0] == nullptr);
	const int last = get_user_pages_fast(0x7ffff000, 1, 1, pages);
	KTEST_EXPECT_EQ(last, 1);
	release(pages, last > 0 ? last : 0);
}

KTEST(mips_gup_fast, present_pages_from_the_walk_the_rest_from_the_slow_path)
{
	test_address_space space;
	user_limit_scope limit;
	KTEST_EXPECT_EQ(space.map(base, 4 * PAGE_SIZE), long(base));
	KTEST_EXPECT(space.stamp(base, 2));	// pages 0 and 1 present and dirty

	page *pages[4] = {};
	const int walked = __get_user_pages_fast(base, 4, 1, pages);
	KTEST_EXPECT_EQ(walked, 2);
	const int first_count = walked > 0 ? page_count_raw(pages[0]) : 0;
	release(pages, walked > 0 ? walked : 0);

	const int pinned = get_user_pages_fast(base, 4, 1, pages);
	KTEST_EXPECT_EQ(pinned, 4);
	if (pinned == 4) {
		// The walk marks what it takes as used; the slow path faulted the other two in.
		KTEST_EXPECT(page_flag_test(pages[0], PG_referenced) &&
			     page_flag_test(pages[1], PG_referenced));
		KTEST_EXPECT_EQ(page_count_raw(pages[0]), first_count);
		KTEST_EXPECT(pages[2] != pages[3]);
	}
	release(pages, pinned > 0 ? pinned : 0);
	u32 value = 0;
	KTEST_EXPECT(space.read_word(base + PAGE_SIZE, &value) && value == base + PAGE_SIZE);
}

KTEST(mips_gup_fast, a_read_only_area_refuses_write_pins)
{
	test_address_space space;
	user_limit_scope limit;
	KTEST_EXPECT_EQ(space.map(base, PAGE_SIZE, PROT_READ), long(base));
	u32 value;
	KTEST_EXPECT(space.read_word(base, &value));	// the zero page, present read-only
	page *pages[1] = {};
	KTEST_EXPECT_EQ(__get_user_pages_fast(base, 1, 1, pages), 0);
	KTEST_EXPECT_EQ(get_user_pages_fast(base, 1, 1, pages), -EFAULT);
	const int read = get_user_pages_fast(base, 1, 0, pages);
	KTEST_EXPECT_EQ(read, 1);
	release(pages, read > 0 ? read : 0);
}

} // namespace kernel
