// The cost of user-memory faults, taken from kernel mode through the user-copy path (so
// each figure includes one word's copy): an anonymous write fault that allocates and clears
// a page, and a TLB refill of a page that is already mapped.
#include <asm/mm/tlbflush.h>
#include <kernel/kbench.h>
#include <ktest/test_address_space.h>

namespace kernel {

namespace {

constexpr u32 base = 0x10000000;
constexpr u32 pages = 64;

} // namespace

KBENCH(anonymous_write_fault, "fault")
{
	test_address_space space;
	if (space.map(base, pages * PAGE_SIZE) != long(base))
		return 0;
	kbench_setup_done();
	for (u32 i = 0; i < pages; i++)
		if (!space.write_word(base + i * PAGE_SIZE, i))
			return 0;
	kbench_teardown_begins();
	return pages;
}

KBENCH(tlb_refill_of_a_mapped_page, "refill")
{
	test_address_space space;
	if (space.map(base, pages * PAGE_SIZE) != long(base) || !space.stamp(base, pages))
		return 0;
	local_flush_tlb_all();
	kbench_setup_done();
	u32 value;
	// Two pages share a TLB entry: every second read takes the refill.
	for (u32 i = 0; i < pages; i += 2)
		if (!space.read_word(base + i * PAGE_SIZE, &value))
			return 0;
	kbench_teardown_begins();
	return pages / 2;
}

} // namespace kernel
