// mremap on address spaces the tests build: shrinking, growing in place, moving (chosen and
// fixed) with the data following the entries, and the argument and area errors.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_protect.h>
#include <kernel/mm/pte.h>
#include <ktest/test_address_space.h>

namespace kernel {

namespace {

constexpr u32 base = 0x10000000;
constexpr u32 MOVE = MREMAP_MAYMOVE;

} // namespace

KTEST(mremap, shrink_and_grow_in_place_keep_the_address_and_the_data)
{
	test_address_space s;
	KTEST_EXPECT_EQ(s.map(base, 0x4000), long(base));
	KTEST_EXPECT(s.stamp(base, 4));
	KTEST_EXPECT_EQ(mremap_system_call(base, 0x4000, 0x2000, 0, 0), long(base));
	KTEST_EXPECT_EQ(s.at(base)->end, base + 0x2000);
	KTEST_EXPECT(pte_none(s.entry(base + 0x2000)));
	KTEST_EXPECT_EQ(s.mm->total_pages, 2u);

	KTEST_EXPECT_EQ(mremap_system_call(base, 0x2000, 0x6000, 0, 0), long(base));
	KTEST_EXPECT_EQ(s.at(base)->end, base + 0x6000);
	KTEST_EXPECT_EQ(s.mm->area_count, 1);
	KTEST_EXPECT_EQ(s.mm->total_pages, 6u);
	KTEST_EXPECT(s.stamps_moved(base, base, 2));
	u32 value = 1;
	KTEST_EXPECT(s.read_word(base + 0x3000, &value) && value == 0);	// fresh memory

	// The next area in the way: without may-move the call fails and changes nothing.
	KTEST_EXPECT_EQ(s.map(base + 0x8000, 0x1000), long(base + 0x8000));
	KTEST_EXPECT_EQ(mremap_system_call(base, 0x6000, 0x9000, 0, 0), -ENOMEM);
	KTEST_EXPECT_EQ(s.at(base)->end, base + 0x6000);
	KTEST_EXPECT_EQ(s.mm->total_pages, 7u);
}

KTEST(mremap, a_move_carries_the_pages_to_the_new_place)
{
	test_address_space s;
	// 80 pages across a 4 MB boundary, so that the move takes several steps.
	const u32 from = 0x103f0000, pages = 80;
	KTEST_EXPECT_EQ(s.map(from, pages * 4096), long(from));
	KTEST_EXPECT_EQ(s.map(from + pages * 4096, 0x1000, PROT_READ), long(from + pages * 4096));
	KTEST_EXPECT(s.stamp(from, pages));
	const s64 committed = vm_committed_pages;
	const long to = mremap_system_call(from, pages * 4096, (pages + 4) * 4096, MOVE, 0);
	KTEST_EXPECT(to > 0 && u32(to) != from && !(to & 0xfff));
	KTEST_EXPECT(s.stamps_moved(from, u32(to), pages));
	KTEST_EXPECT(!s.at(from) || s.at(from)->start >= from + pages * 4096);
	for (u32 i = 0; i < pages; i++)
		KTEST_EXPECT(pte_none(s.entry(from + i * 4096)));
	vm_area_struct *moved = s.at(u32(to));
	KTEST_EXPECT(moved && moved->start == u32(to) && moved->end == u32(to) + (pages + 4) * 4096);
	KTEST_EXPECT(moved && (moved->vm_flags & VMA_ACCOUNT));
	KTEST_EXPECT_EQ(vm_committed_pages, committed + 4);	// only the growth is new
	KTEST_EXPECT_EQ(s.mm->total_pages, pages + 4 + 1);

	// Moving the middle of an area to a given address leaves two accounted pieces behind.
	const u32 middle = u32(to) + 0x10000, target = 0x30000000;
	KTEST_EXPECT_EQ(mremap_system_call(middle, 0x2000, 0x2000, MOVE | MREMAP_FIXED, target),
			long(target));
	KTEST_EXPECT(s.stamps_moved(from + 0x10000, target, 2));
	KTEST_EXPECT(s.at(u32(to))->end == middle && (s.at(u32(to))->vm_flags & VMA_ACCOUNT));
	vm_area_struct *upper = s.at(middle);
	KTEST_EXPECT(upper && upper->start == middle + 0x2000 && (upper->vm_flags & VMA_ACCOUNT));
	KTEST_EXPECT_EQ(vm_committed_pages, committed + 4);
}

KTEST(mremap, flags_lengths_and_areas_are_checked)
{
	test_address_space s;
	KTEST_EXPECT_EQ(s.map(base, 0x2000), long(base));
	KTEST_EXPECT_EQ(s.map(base + 0x2000, 0x1000, PROT_READ), long(base + 0x2000));
	KTEST_EXPECT_EQ(s.map(base + 0x10000, 0x1000), long(base + 0x10000));
	s.at(base + 0x10000)->vm_flags |= VMA_DONTEXPAND;
	const struct {
		u32 address, old_length, new_length, flags, new_address;
		long expected;
	} cases[] = {
		{base, 0x1000, 0x2000, 0x4, 0, -EINVAL},			// unknown flag
		{base, 0x1000, 0x2000, MREMAP_FIXED, 0x20000000, -EINVAL},	// fixed without move
		{base + 0x10, 0x1000, 0x2000, MOVE, 0, -EINVAL},		// unaligned
		{base, 0x1000, 0, MOVE, 0, -EINVAL},				// new length 0
		{base, 0x1000, 0xfffff001, MOVE, 0, -EINVAL},			// rounds up to 0
		{base + 0x4000, 0x1000, 0x2000, MOVE, 0, -EFAULT},		// nothing mapped
		{base, 0x3000, 0x4000, MOVE, 0, -EFAULT},			// spans two areas
		{base + 0x10000, 0x1000, 0x2000, MOVE, 0, -EFAULT},		// may not expand
		{base, 0x1000, 0x2000, MOVE | MREMAP_FIXED, 0x20000800, -EINVAL},
		{base, 0x1000, 0x2000, MOVE | MREMAP_FIXED, 0x7ffff000, -EINVAL},	// past 2 GB
		{base, 0x2000, 0x2000, MOVE | MREMAP_FIXED, base + 0x1000, -EINVAL},	// overlap
		{base + 0x1000, 0x1000, 0x2000, MOVE | MREMAP_FIXED, base, -EINVAL},
	};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(mremap_system_call(c.address, c.old_length, c.new_length, c.flags,
						   c.new_address), c.expected);
	KTEST_EXPECT_EQ(s.mm->area_count, 3);
	KTEST_EXPECT_EQ(s.mm->total_pages, 4u);
	// Equal lengths in place: nothing to do, the address comes back.
	KTEST_EXPECT_EQ(mremap_system_call(base, 0x2000, 0x2000, 0, 0), long(base));
	s.at(base + 0x10000)->vm_flags &= ~VMA_DONTEXPAND;
}

} // namespace kernel
