// mprotect on address spaces the tests build: splitting and merging areas, the may-flag
// and argument rules, and the entries a protection change leaves, seen through user copies
// that go through the real refill and fault paths.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_protect.h>
#include <kernel/mm/pte.h>
#include <ktest/test_address_space.h>

namespace kernel {

namespace {

constexpr u32 base = 0x10000000;
constexpr u32 RW = PROT_READ | PROT_WRITE;

u32 rwx(const vm_area_struct *area) { return area->vm_flags & (VMA_READ | VMA_WRITE | VMA_EXEC); }

} // namespace

KTEST(mprotect, middle_splits_in_three_and_the_old_protection_merges_back)
{
	test_address_space s;
	KTEST_EXPECT_EQ(s.map(base, 0x4000), long(base));
	KTEST_EXPECT(s.stamp(base, 4));
	KTEST_EXPECT(pte_write(s.entry(base + 0x1000)));

	KTEST_EXPECT_EQ(mprotect_system_call(base + 0x1000, 0x2000, PROT_READ), 0);
	KTEST_EXPECT_EQ(s.mm->area_count, 3);
	vm_area_struct *middle = s.at(base + 0x1000);
	KTEST_EXPECT(middle && middle->start == base + 0x1000 && middle->end == base + 0x3000);
	KTEST_EXPECT_EQ(rwx(middle), VMA_READ);
	KTEST_EXPECT_EQ(middle->page_offset, (base >> 12) + 1);
	KTEST_EXPECT_EQ(rwx(s.at(base)), VMA_READ | VMA_WRITE);
	KTEST_EXPECT_EQ(s.at(base + 0x3000)->start, base + 0x3000);
	// The entries stay present with their frames, but lose write.
	for (u32 a = base + 0x1000; a < base + 0x3000; a += 0x1000)
		KTEST_EXPECT(pte_present(s.entry(a)) && !pte_write(s.entry(a)) && pte_dirty(s.entry(a)));
	KTEST_EXPECT(pte_write(s.entry(base)));
	KTEST_EXPECT(!s.write_word(base + 0x1000, 1));
	KTEST_EXPECT(!s.write_word(base + 0x2ffc, 1));
	KTEST_EXPECT(s.write_word(base + 0x3000, base + 0x3000));
	u32 value = 0;
	KTEST_EXPECT(s.read_word(base + 0x2000, &value) && value == base + 0x2000);

	KTEST_EXPECT_EQ(mprotect_system_call(base + 0x1000, 0x2000, RW), 0);
	KTEST_EXPECT_EQ(s.mm->area_count, 1);
	vm_area_struct *whole = s.at(base);
	KTEST_EXPECT(whole && whole->start == base && whole->end == base + 0x4000);
	KTEST_EXPECT_EQ(s.mm->total_pages, 4u);
	KTEST_EXPECT(s.write_word(base + 0x1000, 7));
	KTEST_EXPECT(s.stamps_moved(base + 0x2000, base + 0x2000, 2));
	// Changing nothing changes no area.
	KTEST_EXPECT_EQ(mprotect_system_call(base, 0x4000, RW), 0);
	KTEST_EXPECT_EQ(s.mm->area_count, 1);
}

KTEST(mprotect, requests_are_checked_against_arguments_and_may_flags)
{
	test_address_space s;
	KTEST_EXPECT_EQ(s.map(base, 0x2000), long(base));
	KTEST_EXPECT_EQ(s.map(base + 0x4000, 0x1000), long(base + 0x4000));
	KTEST_EXPECT_EQ(s.map(base + 0x8000, 0x1000, PROT_READ, MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED),
			long(base + 0x8000));
	KTEST_EXPECT_EQ(s.map(base + 0xa000, 0x2000, RW, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED |
							  MAP_GROWSDOWN), long(base + 0xa000));
	// A shared mapping of a file opened read-only, and an area that may not execute.
	s.at(base + 0x8000)->vm_flags &= ~VMA_MAYWRITE;
	s.at(base + 0x4000)->vm_flags &= ~VMA_MAYEXEC;
	const struct {
		u32 start, length, prot;
		long expected;
	} cases[] = {
		{base, 0x1000, PROT_READ | PROT_GROWSDOWN | PROT_GROWSUP, -EINVAL},
		{base + 0x800, 0x1000, PROT_READ, -EINVAL},		// unaligned
		{base, 0, 0x8, 0},					// empty: not even checked
		{base, 0x1000, 0x8, -EINVAL},				// unknown bit
		{base, 0x1000, PROT_READ | PROT_SEM, 0},		// accepted and ignored
		{base, 0xfffff001, PROT_READ, -ENOMEM},			// rounds up to nothing
		{base + 0x2000, 0x1000, PROT_READ, -ENOMEM},		// nothing mapped there
		{0x7ffff000, 0x2000, PROT_READ, -ENOMEM},		// no area at all
		{base + 0x8000, 0x1000, RW, -EACCES},
		{base + 0x4000, 0x1000, PROT_READ | PROT_EXEC, -EACCES},
		{base, 0x1000, PROT_READ | PROT_GROWSDOWN, -EINVAL},	// does not grow down
		{base, 0x1000, PROT_READ | PROT_GROWSUP, -EINVAL},
		{base + 0x9000, 0x1000, PROT_READ | PROT_GROWSDOWN, -ENOMEM},	// stack starts at the end
	};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(mprotect_system_call(c.start, c.length, c.prot), c.expected);
	KTEST_EXPECT_EQ(rwx(s.at(base + 0x8000)), VMA_READ);

	// A range with a hole changes the areas before it and reports the hole.
	KTEST_EXPECT_EQ(mprotect_system_call(base, 0x5000, PROT_READ), -ENOMEM);
	KTEST_EXPECT_EQ(rwx(s.at(base)), VMA_READ);
	KTEST_EXPECT_EQ(rwx(s.at(base + 0x4000)), VMA_READ | VMA_WRITE);

	// Grows-down extends the change to the start of the stack area.
	KTEST_EXPECT_EQ(mprotect_system_call(base + 0xb000, 0x1000, PROT_READ | PROT_GROWSDOWN), 0);
	vm_area_struct *stack = s.at(base + 0xa000);
	KTEST_EXPECT(stack && stack->start == base + 0xa000 && rwx(stack) == VMA_READ);
}

KTEST(mprotect, making_a_private_area_writable_charges_it_once)
{
	test_address_space s;
	KTEST_EXPECT_EQ(s.map(base, 0x3000, PROT_READ), long(base));
	KTEST_EXPECT(!(s.at(base)->vm_flags & VMA_ACCOUNT));
	const s64 committed = vm_committed_pages;
	KTEST_EXPECT_EQ(mprotect_system_call(base, 0x3000, RW), 0);
	KTEST_EXPECT(s.at(base)->vm_flags & VMA_ACCOUNT);
	KTEST_EXPECT_EQ(vm_committed_pages, committed + 3);
	// Losing write keeps the charge, and writing again charges nothing more.
	KTEST_EXPECT_EQ(mprotect_system_call(base, 0x3000, PROT_READ), 0);
	KTEST_EXPECT_EQ(mprotect_system_call(base + 0x1000, 0x1000, RW), 0);
	KTEST_EXPECT_EQ(vm_committed_pages, committed + 3);
	// A refused charge changes nothing.
	const int saved_mode = sysctl_overcommit_memory;
	const u32 saved_kbytes = sysctl_overcommit_kbytes;
	sysctl_overcommit_memory = OVERCOMMIT_NEVER;
	sysctl_overcommit_kbytes = 4;
	KTEST_EXPECT_EQ(s.map(base + 0x10000, 0x1000, PROT_READ), long(base + 0x10000));
	KTEST_EXPECT_EQ(mprotect_system_call(base + 0x10000, 0x1000, RW), -ENOMEM);
	KTEST_EXPECT_EQ(rwx(s.at(base + 0x10000)), VMA_READ);
	sysctl_overcommit_memory = saved_mode;
	sysctl_overcommit_kbytes = saved_kbytes;
	KTEST_EXPECT_EQ(vm_munmap(base, 0x3000), 0);
	KTEST_EXPECT_EQ(vm_committed_pages, committed);
}

} // namespace kernel
