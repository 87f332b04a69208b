// The entropy pools on pools of their own (a fixture with the real geometries): the credit
// curve and its cap, limited debits with minimum and reserve, sign-extending mixing, block
// extraction; and the interrupt sampler's transfer rule on the real pools.
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/random.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>

#include "random_pool.h"

namespace kernel {

namespace {

struct fixture_pool {
	u32 words[128] = {};
	entropy_pool pool;

	fixture_pool(const pool_geometry *geometry, u32 flags, entropy_pool *source = nullptr)
	    : pool{.geometry = geometry, .words = words, .name = "fixture", .source = source,
		   .flags = flags}
	{
	}
};

} // namespace

KTEST(random_pool, credit_follows_the_curve_and_never_passes_the_size)
{
	fixture_pool out(&output_pool_geometry, POOL_LIMITED);
	pool_credit_bits(&out.pool, 8);
	KTEST_EXPECT_EQ(out.pool.entropy_count, 48);
	pool_credit_bits(&out.pool, 0);
	KTEST_EXPECT_EQ(out.pool.entropy_count, 48);
	pool_credit_bits(&out.pool, -2);
	KTEST_EXPECT_EQ(out.pool.entropy_count, 32);

	fixture_pool in(&input_pool_geometry, POOL_LIMITED);
	pool_credit_bits(&in.pool, 100000);
	KTEST_EXPECT(in.pool.entropy_count <= 32768);
	KTEST_EXPECT(in.pool.entropy_count >= 32766);	// the last steps round to 0
	KTEST_EXPECT(pool_initialized(&in.pool));
	KTEST_EXPECT_EQ(in.pool.entropy_total, 0);
}

KTEST(random_pool, debit_grants_what_a_limited_pool_holds)
{
	struct {
		u32 flags;
		int count;
		size_t wanted, minimum, reserve, granted;
		int left;
	} cases[] = {
		{POOL_LIMITED, 800, 20, 0, 0, 12, 32},	// 100 bits give 12 bytes
		{POOL_LIMITED, 800, 20, 0, 13, 0, 800},	// the reserve exceeds the holding
		{POOL_LIMITED, 800, 20, 13, 0, 0, 800},	// below the minimum: nothing
		{POOL_LIMITED, 800, 5, 0, 0, 5, 480},
		{0, 800, 20, 0, 0, 20, 0},		// unlimited: all, count floors at 0
	};
	for (const auto &c : cases) {
		fixture_pool p(&output_pool_geometry, c.flags);
		p.pool.entropy_count = c.count;
		KTEST_EXPECT_EQ(pool_debit(&p.pool, c.wanted, c.minimum, c.reserve), c.granted);
		KTEST_EXPECT_EQ(p.pool.entropy_count, c.left);
	}
}

KTEST(random_pool, mixing_sign_extends_bytes_and_walks_backwards)
{
	fixture_pool p(&input_pool_geometry, POOL_LIMITED);
	const u8 byte = 0xff;
	pool_mix_bytes(&p.pool, &byte, 1);
	// 0xffffffff >> 3 with the twist entry of its low three bits (7).
	KTEST_EXPECT_EQ(p.words[127], 0x1fffffffu ^ 0xa00ae278u);
	KTEST_EXPECT_EQ(p.pool.add_position, 127);
	KTEST_EXPECT_EQ(p.pool.input_rotation, 7);
	const u8 more[127] = {};
	pool_mix_bytes(&p.pool, more, sizeof(more));
	// Reaching word 0 turns the rotation by 14 in place of 7.
	KTEST_EXPECT_EQ(p.pool.add_position, 0);
	KTEST_EXPECT_EQ(p.pool.input_rotation, (7 * 127 + 14) % 32);
}

KTEST(random_pool, extraction_hashes_and_stirs_the_pool)
{
	fixture_pool p(&output_pool_geometry, 0);
	const char seed[] = "fixture seed";
	pool_mix_bytes(&p.pool, seed, sizeof(seed));
	u8 a[25], b[25];
	memset(a, 0, sizeof(a));
	memset(b, 0, sizeof(b));
	KTEST_EXPECT_EQ(pool_extract(&p.pool, a, sizeof(a), 0, 0), sizeof(a));
	KTEST_EXPECT_EQ(pool_extract(&p.pool, b, sizeof(b), 0, 0), sizeof(b));
	KTEST_EXPECT(memcmp(a, b, sizeof(a)) != 0);
	const u8 zero[25] = {};
	KTEST_EXPECT(memcmp(a + 20, zero, 5) != 0);

	// A limited pool without entropy and without a source gives nothing.
	fixture_pool empty(&output_pool_geometry, POOL_LIMITED);
	KTEST_EXPECT_EQ(pool_extract(&empty.pool, a, sizeof(a), 0, 0), size_t(0));
}

KTEST(random_pool, an_output_pool_refills_from_its_source)
{
	fixture_pool source(&input_pool_geometry, POOL_LIMITED);
	fixture_pool out(&output_pool_geometry, POOL_LIMITED, &source.pool);
	source.pool.entropy_count = 8 * 256;
	u8 buf[16];
	// 16 bytes move from the source (32 bytes of estimate less 16 x 64 eighths); their
	// 128 bits credit 96 on the curve, so 12 bytes come out.
	KTEST_EXPECT_EQ(pool_extract(&out.pool, buf, sizeof(buf), 0, 0), size_t(12));
	KTEST_EXPECT_EQ(source.pool.entropy_count, 8 * 256 - 16 * 64);
	KTEST_EXPECT_EQ(out.pool.entropy_count, 0);
}

KTEST(random_pool, interrupts_transfer_every_64th_or_after_a_second)
{
	irq_guard guard;
	irq_fast_pool *f = &irq_fast_pool_cpu0;
	f->count = 0;
	f->last_transfer = jiffies;
	entropy_pool *target = pool_initialized(&nonblocking_pool) ? &input_pool : &nonblocking_pool;
	const int before = target->entropy_total;
	for (int i = 0; i < 63; i++)
		random_add_irq_event(5, 0);
	KTEST_EXPECT_EQ(f->count, 63);
	KTEST_EXPECT_EQ(target->entropy_total, before);
	random_add_irq_event(5, 0);
	KTEST_EXPECT_EQ(f->count, 0);
	KTEST_EXPECT(target->entropy_total != before);

	f->last_transfer = jiffies - HZ - 1;
	random_add_irq_event(5, 0);
	KTEST_EXPECT_EQ(f->count, 0);
	KTEST_EXPECT_EQ(f->last_transfer, jiffies);
}

} // namespace kernel
