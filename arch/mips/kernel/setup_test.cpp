// What architecture set-up leaves behind on this board: the processor record and the boot
// memory map, and the map's merging rules.
#include <asm/cpu_data.h>
#include <asm/mm/memory_map.h>
#include <asm/setup.h>
#include <kernel/ktest.h>
#include <kernel/mm/page.h>
#include <lib/string.h>

namespace kernel {

namespace {

KTEST(cpu_probe, the_board_core_is_a_release_2_4kec_without_fpu)
{
	const cpu_record &c = cpu_data[0];
	KTEST_EXPECT_STREQ(cpu_name, "MIPS 4KEc");
	KTEST_EXPECT_EQ(c.cputype, cpu_type::mips_4kec);
	KTEST_EXPECT_EQ(c.processor_id, 0x0001906cu);
	KTEST_EXPECT_EQ(c.isa_level, 0x31u);
	KTEST_EXPECT_EQ(c.tlbsize, 16u);
	constexpr u64 expected = cpu_option::tlb | cpu_option::r4k_exceptions |
				 cpu_option::r4k_cache | cpu_option::counter |
				 cpu_option::divec | cpu_option::mcheck | cpu_option::llsc |
				 cpu_option::vint;
	KTEST_EXPECT_EQ(c.options & expected, expected);
	KTEST_EXPECT(!(c.options & cpu_option::fpu));
	KTEST_EXPECT_EQ(c.fpu_id, 0u);
	KTEST_EXPECT_EQ(c.writecombine, cache_attr_uncached);
	KTEST_EXPECT_EQ(c.srsets, 1u);
}

KTEST(memory_map, the_board_ram_covers_the_image)
{
	// The board has 16 MiB, or 32 when the run asks for more (the test image is large).
	const u32 size = arch_memory_map.regions[0].size;
	KTEST_EXPECT_EQ(arch_memory_map.count, 1u);
	KTEST_EXPECT_EQ(arch_memory_map.regions[0].start, 0u);
	KTEST_EXPECT(size == 16u << 20 || size == 32u << 20);
	KTEST_EXPECT_EQ(max_low_pfn, size >> PAGE_SHIFT);
}

// Runs cases on a scratch map, then puts the board's map back.
KTEST(memory_map, regions_merge_with_touching_ones_of_their_type)
{
	memory_map saved;
	memcpy(&saved, &arch_memory_map, sizeof saved);
	arch_memory_map.count = 0;
	arch_memory_region_add(0x1000, 0x1000, memory_ram);
	arch_memory_region_add(0x2000, 0x1000, memory_ram);	// touches: grows the first
	arch_memory_region_add(0x1800, 0x100, memory_reserved);	// another type: its own
	arch_memory_region_add(0xfffff000, 0x2000, memory_ram);	// wraps: refused
	KTEST_EXPECT_EQ(arch_memory_map.count, 2u);
	KTEST_EXPECT_EQ(arch_memory_map.regions[0].size, 0x2000u);
	for (u32 i = 0; i < 40; i++)
		arch_memory_region_add(0x100000 * (i + 1), 0x1000, memory_rom_data);
	KTEST_EXPECT_EQ(arch_memory_map.count, 32u);
	memcpy(&arch_memory_map, &saved, sizeof saved);
}

} // namespace

} // namespace kernel
