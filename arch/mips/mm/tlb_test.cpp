// TLB maintenance on the board's TLB: entries are planted with indexed writes and read back
// with tlbr, so each case sees exactly which entries a flush removed. Entries live at user
// and kernel-area addresses that nothing else maps while the suites run.
#include <asm/cpu_data.h>
#include <asm/mm/tlbflush.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>

#include "tlb_ops.h"

namespace kernel {

namespace {

using namespace tlb_hw;

constexpr u32 lo_valid_global = 0x3, lo_valid = 0x2;

struct tlb_entry {
	u32 hi, lo0, lo1;
};

void
plant(u32 index, u32 entryhi, u32 lo_flags)
{
	irq_guard irqs;
	u32 saved = entryhi_read();
	entryhi_write(entryhi);
	entrylo0_write((0x100u << 6) | lo_flags);	// some frame, cached
	entrylo1_write((0x101u << 6) | lo_flags);
	index_write(index);
	write_indexed();
	entryhi_write(saved);
}

tlb_entry
read_entry(u32 index)
{
	irq_guard irqs;
	u32 saved = entryhi_read();
	index_write(index);
	read();
	tlb_entry e = {entryhi_read(), entrylo0_read(), entrylo1_read()};
	entryhi_write(saved);
	return e;
}

// An entry a flush parked: at its unique unmapped address with both halves empty.
bool
parked(u32 index)
{
	tlb_entry e = read_entry(index);
	return (e.hi & ~0x4ffu) == tlb_unique_entryhi(index) && e.lo0 == 0 && e.lo1 == 0;
}

// Runs a case on a TLB flushed before and after, with the counter and EntryHi restored.
template <typename Body>
void
on_clean_tlb(Body body)
{
	u32 saved_hi = entryhi_read();
	local_flush_tlb_all();
	body();
	local_flush_tlb_all();
	entryhi_write(saved_hi);
}

KTEST(mips_tlb, flush_all_parks_every_entry_that_is_not_wired)
{
	on_clean_tlb([&] {
		const u32 size = cpu_data[0].tlbsize;
		for (u32 i = 0; i < size; i++)
			plant(i, 0x00400000 + (i << 13) + 0x42, lo_valid);
		wired_write(2);
		local_flush_tlb_all();
		wired_write(0);
		KTEST_EXPECT_EQ(read_entry(0).hi, 0x00400042u);
		KTEST_EXPECT_EQ(read_entry(1).hi, 0x00402042u);
		for (u32 i = 2; i < size; i++)
			KTEST_EXPECT(parked(i));
	});
}

KTEST(mips_tlb, asid_wrap_starts_a_generation_and_flushes_the_tlb)
{
	on_clean_tlb([&] {
		mm_context mm = {0, 1, nullptr, 0};
		plant(5, 0x00400000 | 0xff, lo_valid);
		cpu_data[0].asid_cache = 0x3fe;
		asid_get_new(&mm);			// 0x3ff: same generation, nothing flushed
		KTEST_EXPECT_EQ(mm.asid, 0x3ffu);
		KTEST_EXPECT(!parked(5));
		KTEST_EXPECT_EQ(entryhi_read() & ASID_MASK, 0xffu);
		asid_get_new(&mm);			// the low byte wraps
		KTEST_EXPECT_EQ(mm.asid, 0x400u);
		KTEST_EXPECT(parked(5));
		asid_get_new(&mm);
		KTEST_EXPECT_EQ(mm.asid, 0x401u);
		KTEST_EXPECT_EQ(entryhi_read() & ASID_MASK, 0x01u);
		KTEST_EXPECT(asid_is_stale(0x3ff) && !asid_is_stale(0x4a0));
		// The whole counter wrapping restarts at the first generation.
		cpu_data[0].asid_cache = 0xffffffff;
		asid_get_new(&mm);
		KTEST_EXPECT_EQ(mm.asid, ASID_FIRST_VERSION);
		cpu_data[0].asid_cache = 0x401;
	});
}

KTEST(mips_tlb, user_range_flush_removes_only_that_spaces_pairs_in_range)
{
	on_clean_tlb([&] {
		mm_context mm = {0x542, 1, nullptr, 0}, other = {0x543, 0, nullptr, 0};
		plant(1, 0x00400000 | 0x42, lo_valid);	// in range
		plant(2, 0x00402000 | 0x42, lo_valid);	// in range
		plant(3, 0x00404000 | 0x42, lo_valid);	// first pair past the end
		plant(4, 0x00402000 | 0x43, lo_valid);	// another space
		plant(6, 0x003fe000 | 0x42, lo_valid);	// below the start
		tlb_flush_range_local(&mm, 0x00400800, 0x00403001);
		KTEST_EXPECT(parked(1) && parked(2));
		KTEST_EXPECT(!parked(3) && !parked(4) && !parked(6));
		KTEST_EXPECT_EQ(mm.asid, 0x542u);

		// One page of the space.
		tlb_flush_page_local(&mm, 0x00405ffc);
		KTEST_EXPECT(parked(3));
		// A space that never ran has nothing in the TLB to touch.
		mm_context never = {0, 1, nullptr, 0};
		tlb_flush_range_local(&never, 0, 0x7fffffff);
		tlb_flush_page_local(&never, 0x00402000);
		KTEST_EXPECT(!parked(4) && !parked(6));
		KTEST_EXPECT_EQ(never.asid, 0u);
		(void)other;
	});
}

KTEST(mips_tlb, a_range_past_half_the_tlb_drops_the_identifier_instead)
{
	on_clean_tlb([&] {
		const u32 limit = cpu_data[0].tlbsize / 2;	// no fixed-page TLB here
		mm_context active = {0x542, 1, nullptr, 0}, idle = {0x542, 0, nullptr, 0};
		plant(1, 0x00400000 | 0x42, lo_valid);
		cpu_data[0].asid_cache = 0x5aa;
		tlb_flush_range_local(&active, 0x00400000, 0x00400000 + limit * 0x2000);
		KTEST_EXPECT(parked(1));		// exactly the limit: walked pair by pair
		KTEST_EXPECT_EQ(active.asid, 0x542u);
		plant(1, 0x00400000 | 0x42, lo_valid);
		tlb_flush_range_local(&active, 0x00400000, 0x00400000 + (limit + 1) * 0x2000);
		KTEST_EXPECT(!parked(1));		// left unreachable, not walked
		KTEST_EXPECT_EQ(active.asid, 0x5abu);	// active: a fresh identifier at once
		tlb_flush_range_local(&idle, 0x00400000, 0x00400000 + (limit + 1) * 0x2000);
		KTEST_EXPECT_EQ(idle.asid, 0u);	// idle: takes one when it next runs
		tlb_flush_mm_local(&idle);
		KTEST_EXPECT_EQ(idle.asid, 0u);
	});
}

KTEST(mips_tlb, kernel_range_flush_walks_small_ranges_and_flushes_large_ones)
{
	on_clean_tlb([&] {
		const u32 size = cpu_data[0].tlbsize;
		plant(1, 0xc0000000, lo_valid_global);
		plant(2, 0xc0002000, lo_valid_global);
		plant(3, 0xc0004000, lo_valid_global);
		plant(4, 0x00400000 | 0x42, lo_valid);
		tlb_flush_kernel_range_local(0xc0000000, 0xc0003000);	// two pairs
		KTEST_EXPECT(parked(1) && parked(2) && !parked(3) && !parked(4));
		// More pairs than half the TLB: everything goes.
		tlb_flush_kernel_range_local(0xd0000000, 0xd0000000 + (size + 2) * 0x1000);
		KTEST_EXPECT(parked(3) && parked(4));
	});
}

KTEST(mips_tlb, update_from_pte_loads_the_pair_of_the_running_space_only)
{
	alignas(4096) static pte_t table[PTRS_PER_PTE];
	alignas(4096) static pgd_t pgd[PTRS_PER_PGD];
	on_clean_tlb([&] {
		const pte_layout &f = pte_format();
		pgd_fill_invalid(pgd);
		pgd[pgd_index(0x00400000)] = pgd_t(uintptr_t(table));
		const u32 prot = f.present | f.valid | f.dirty | _page_cachable_default;
		table[pte_index(0x00402000)] = pfn_pte(0x120, prot);
		table[pte_index(0x00403000)] = pfn_pte(0x121, prot);

		entryhi_write(0x77);
		mm_context other = {0x577, 0, pgd, 0};
		tlb_update_from_pte(&other, 0x00403004, 0);
		irq_guard irqs;
		entryhi_write(0x00402000 | 0x77);
		probe();
		KTEST_EXPECT(s32(index_read()) < 0);	// a debugger's write into a tracee

		mm_context running = {0x577, 1, pgd, 0};
		tlb_update_from_pte(&running, 0x00403004, 0);
		entryhi_write(0x00402000 | 0x77);
		probe();
		const s32 index = s32(index_read());
		KTEST_EXPECT(index >= 0);
		if (index >= 0) {
			tlb_entry e = read_entry(u32(index));
			KTEST_EXPECT_EQ(e.lo0, pte_to_entrylo(pfn_pte(0x120, prot)));
			KTEST_EXPECT_EQ(e.lo1, pte_to_entrylo(pfn_pte(0x121, prot)));
			KTEST_EXPECT_EQ(e.lo0 >> 6, 0x120u);	// the frame reaches EntryLo
		}
	});
}

} // namespace

} // namespace kernel
