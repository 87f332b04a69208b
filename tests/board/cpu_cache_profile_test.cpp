// The processor profiles' cache geometry as Config1 reports it: the board's own 4kec with
// 16 KB four-way caches whose ways fit a page, and the "4kec-32k" profile whose 32 KB two-way
// caches have 16 KB ways, so that a kernel takes its cache-alias paths. Apart from the caches
// the 32k profile is the 4kec.
#include <gtest/gtest.h>

#include "bus.h"
#include "clock.h"
#include "cpu/cpu.h"

using namespace board;

namespace {

struct geometry {
	unsigned sets, line, ways;
};

geometry
decode(uint32_t config1, unsigned sets_shift)
{
	return {32u << ((((config1 >> sets_shift) & 7) + 1) & 7),
		2u << ((config1 >> (sets_shift - 3)) & 7), ((config1 >> (sets_shift - 6)) & 7) + 1};
}

TEST(cpu_cache_profile, config1_reports_each_profiles_caches)
{
	struct profile_case {
		const char *name;
		geometry expected;
		unsigned way_bytes;
	} cases[] = {
		{"4kec", {256, 16, 4}, 4096},
		{"4kec-32k", {512, 32, 2}, 16384},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const cpu_model *model = cpu_model_find(c.name);
		ASSERT_NE(model, nullptr);
		bus mem{1u << 20};
		board::clock clk;
		cpu core(mem, clk, *model);
		core.reset();
		uint32_t config1 = core.cp0_read(cp0::config, 1);
		for (unsigned shift : {22u, 13u}) {	// instruction cache, then data cache
			geometry g = decode(config1, shift);
			EXPECT_EQ(g.sets, c.expected.sets);
			EXPECT_EQ(g.line, c.expected.line);
			EXPECT_EQ(g.ways, c.expected.ways);
			EXPECT_EQ(g.sets * g.line, c.way_bytes);
		}
	}
}

TEST(cpu_cache_profile, the_32k_profile_differs_from_the_4kec_only_in_its_caches)
{
	bus mem_a{1u << 20}, mem_b{1u << 20};
	board::clock clk_a, clk_b;
	cpu plain(mem_a, clk_a, cpu_4kec), large(mem_b, clk_b, cpu_4kec_32k);
	plain.reset();
	large.reset();
	constexpr uint32_t cache_fields = 0x01ffff80;
	EXPECT_EQ(plain.cp0_read(cp0::prid), large.cp0_read(cp0::prid));
	EXPECT_EQ(plain.cp0_read(cp0::config, 0), large.cp0_read(cp0::config, 0));
	EXPECT_EQ(plain.cp0_read(cp0::config, 1) & ~cache_fields,
		  large.cp0_read(cp0::config, 1) & ~cache_fields);
	EXPECT_NE(plain.cp0_read(cp0::config, 1), large.cp0_read(cp0::config, 1));
	for (unsigned sel : {2u, 3u})
		EXPECT_EQ(plain.cp0_read(cp0::config, sel), large.cp0_read(cp0::config, sel));
}

} // namespace
