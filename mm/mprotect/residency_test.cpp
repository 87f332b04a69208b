// mincore, msync and remap_file_pages on address spaces the tests build.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_protect.h>
#include <kernel/mm/pte.h>
#include <ktest/test_address_space.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr u32 base = 0x10000000;
u8 vector[4100];

long
mincore(u32 start, u32 length)
{
	return mincore_system_call(start, length, user_ptr<u8>(uintptr_t(vector)));
}

} // namespace

KTEST(mincore, reports_touched_pages_over_many_rounds)
{
	test_address_space s;
	// More pages than one round of results holds, without a charge this board could not take.
	const u32 pages = 4100;
	KTEST_EXPECT_EQ(s.map(base, pages * 4096, PROT_READ | PROT_WRITE,
			      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE), long(base));
	memset(vector, 0xff, sizeof vector);
	KTEST_EXPECT_EQ(mincore(base, pages * 4096), 0);
	u32 resident = 0;
	for (u8 b : vector)
		resident += b;
	KTEST_EXPECT_EQ(resident, 0u);
	u32 value;
	KTEST_EXPECT(s.read_word(base + 0x1000, &value));	// maps the zero page
	KTEST_EXPECT(s.write_word(base + (pages - 1) * 4096, 1));
	KTEST_EXPECT_EQ(mincore(base, pages * 4096 - 100), 0);	// the length rounds up
	KTEST_EXPECT(vector[0] == 0 && vector[1] == 1 && vector[2] == 0);
	KTEST_EXPECT(vector[4095] == 0 && vector[4096] == 0 && vector[pages - 1] == 1);

	const struct {
		u32 start, length;
		long expected;
	} cases[] = {
		{base + 1, 0x1000, -EINVAL},
		{0x7ffff000, 0x2000, -ENOMEM},			// leaves user space
		{base + pages * 4096, 0x1000, -ENOMEM},		// nothing mapped
		{base + (pages - 1) * 4096, 0x2000, -ENOMEM},	// runs into a hole
	};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(mincore(c.start, c.length), c.expected);
	// A vector the copy cannot write.
	KTEST_EXPECT_EQ(mincore_system_call(base, 0x1000, user_ptr<u8>(0x00001000)), -EFAULT);
}

KTEST(msync, anonymous_ranges_follow_the_flag_and_hole_rules)
{
	test_address_space s;
	KTEST_EXPECT_EQ(s.map(base, 0x2000), long(base));
	KTEST_EXPECT_EQ(s.map(base + 0x4000, 0x1000), long(base + 0x4000));
	const struct {
		u32 start, length, flags;
		long expected;
	} cases[] = {
		{base, 0x1000, MS_ASYNC | MS_SYNC, -EINVAL},
		{base, 0x1000, 0x8, -EINVAL},
		{base + 0x10, 0x1000, MS_SYNC, -EINVAL},
		{base, 0, MS_SYNC, 0},
		{base, 0x2000, MS_SYNC, 0},
		{base, 0x5000, MS_ASYNC, -ENOMEM},		// a hole in the middle
		{base + 0x2000, 0x1000, MS_SYNC, -ENOMEM},	// only a hole
		{0x70000000, 0x1000, MS_SYNC, -ENOMEM},		// no area at all
		{0xfffff000, 0x2000, MS_SYNC, -ENOMEM},		// wraps
		{base, 0xfffff001, MS_SYNC, -ENOMEM},		// rounds up past the top
	};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(msync_system_call(c.start, c.length, c.flags), c.expected);
	s.at(base)->vm_flags |= VMA_LOCKED;
	KTEST_EXPECT_EQ(msync_system_call(base, 0x1000, MS_INVALIDATE), -EBUSY);
	KTEST_EXPECT_EQ(msync_system_call(base, 0x1000, MS_SYNC), 0);
	s.at(base)->vm_flags &= ~VMA_LOCKED;
}

KTEST(remap_file_pages, nonlinear_entries_replace_the_pages_of_the_range)
{
	static const vma_operations remap_ops = {.remap_pages = generic_file_remap_pages};
	test_address_space s;
	KTEST_EXPECT_EQ(s.map(base, 0x4000, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED),
			long(base));
	KTEST_EXPECT_EQ(s.map(base + 0x8000, 0x1000), long(base + 0x8000));
	const struct {
		u32 start, size, prot, page_offset;
		long expected;
	} refused[] = {
		{base, 0x1000, PROT_READ, 0, -EINVAL},			// protection must be 0
		{base, 0, 0, 0, -EINVAL},				// empty
		{base, 0x1000, 0, FILE_ENTRY_OFFSET_LIMIT - 1, -EINVAL},
		{base, 0x1000, 0, 0, -EINVAL},				// no remap_pages
		{base + 0x8000, 0x1000, 0, 0, -EINVAL},			// private
	};
	// The shared anonymous area is a tmpfs file; its own operations go back at the end.
	static const vma_operations no_remap_ops = {};
	vm_area_struct *area = s.at(base);
	const vma_operations *own_ops = area->vm_ops;
	area->vm_ops = &no_remap_ops;
	for (const auto &c : refused)
		KTEST_EXPECT_EQ(remap_file_pages_system_call(c.start, c.size, c.prot, c.page_offset,
							     MAP_NONBLOCK), c.expected);
	area->vm_ops = &remap_ops;
	KTEST_EXPECT_EQ(remap_file_pages_system_call(base, 0x5000, 0, 7, MAP_NONBLOCK), -EINVAL);
	// The linear offset of the start: nothing to do.
	KTEST_EXPECT_EQ(remap_file_pages_system_call(base, 0x1000, 0, area->page_offset, MAP_NONBLOCK), 0);
	KTEST_EXPECT(!(area->vm_flags & VMA_NONLINEAR));

	KTEST_EXPECT(s.write_word(base + 0x1000, 5));
	const int anon = atomic_read(&s.mm->resident[MM_ANON_PAGES]);
	KTEST_EXPECT_EQ(remap_file_pages_system_call(base + 0x1000, 0x2000, 0, 40, MAP_NONBLOCK), 0);
	KTEST_EXPECT(area->vm_flags & VMA_NONLINEAR);
	KTEST_EXPECT_EQ(atomic_read(&s.mm->resident[MM_ANON_PAGES]), anon - 1);
	for (u32 i = 0; i < 2; i++) {
		const pte_t e = s.entry(base + 0x1000 + i * 4096);
		KTEST_EXPECT(pte_file(e) && pte_to_file_offset(e) == 40 + i);
	}
	KTEST_EXPECT(pte_none(s.entry(base)));
	KTEST_EXPECT_EQ(mincore(base, 0x4000), 0);	// nothing of the file cached there
	KTEST_EXPECT(vector[1] == 0 && vector[2] == 0);
	area->vm_ops = own_ops;
}

} // namespace kernel
