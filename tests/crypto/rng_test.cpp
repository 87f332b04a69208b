// Generators: "stdrng" ("krng") draws from the system random pool, the reset front end
// seeds from the pool when given no seed, and the default generator is shared by its users
// and made anew after the last one leaves. The pool is a double that counts up from 1.
#include <crypto/report.h>
#include <crypto/rng.h>

#include "template_fixture.h"

namespace crypto_pool {

int calls;
kernel::u8 next = 1;

} // namespace crypto_pool

namespace kernel {

int krng_module_init();

void
get_random_bytes(void *buf, size_t count)
{
	crypto_pool::calls++;
	for (size_t i = 0; i < count; i++)
		static_cast<u8 *>(buf)[i] = crypto_pool::next++;
}

} // namespace kernel

namespace {

using namespace crypto_fixture;

// A generator that keeps the last seed it was given; its reset fails with reset_result.
std::vector<kernel::u8> last_seed;
int reset_result;

int
seeded_generate(kernel::crypto_tfm *, kernel::u8 *buffer, unsigned int len)
{
	std::memset(buffer, 0x5a, len);
	return 0;
}

int
seeded_reset(kernel::crypto_tfm *, kernel::u8 *seed, unsigned int len)
{
	last_seed.assign(seed, seed + len);
	return reset_result;
}

class crypto_rng : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// The static record stays registered for the whole process, as at start-up;
		// another suite may have registered it first.
		if (kernel::crypto_alg *krng = kernel::crypto_alg_lookup("krng", 0, 0)) {
			kernel::crypto_mod_put(krng);
			return;
		}
		ASSERT_EQ(kernel::krng_module_init(), 0);
	}

	void SetUp() override
	{
		host_double::reset();
		crypto_pool::calls = 0;
		crypto_pool::next = 1;
		last_seed.clear();
		reset_result = 0;
	}

	void TearDown() override
	{
		EXPECT_EQ(kernel::crypto_default_rng, nullptr);
		EXPECT_EQ(host_double::live_allocations, 0);
		EXPECT_EQ(host_double::lock_faults, 0);
	}

	// A "stdrng" above krng, with a seed of seed_size bytes.
	std::unique_ptr<kernel::crypto_alg> make_seeded(unsigned int seed_size)
	{
		auto alg = make_cipher("stdrng", "seeded", 300);
		alg->flags = kernel::CRYPTO_ALG_TYPE_RNG;
		alg->block_size = 0;
		alg->type = &kernel::crypto_rng_type;
		*kernel::crypto_rng_alg(alg.get()) = {seeded_generate, seeded_reset, seed_size};
		return alg;
	}
};

TEST_F(crypto_rng, krng_is_the_standard_generator_and_draws_from_the_pool)
{
	kernel::crypto_tfm *rng = kernel::crypto_alloc_base("stdrng", kernel::CRYPTO_ALG_TYPE_RNG,
							    kernel::CRYPTO_ALG_TYPE_MASK);
	ASSERT_FALSE(kernel::IS_ERR(rng));
	EXPECT_STREQ(rng->alg->driver_name, "krng");
	EXPECT_EQ(rng->alg->priority, 200);
	EXPECT_EQ(kernel::crypto_rng_seedsize(rng), 0u);
	struct {
		kernel::crypto_report_text sink;
		std::string text;
	} report = {{[](kernel::crypto_report_text *sink, const char *s, size_t len) {
			    reinterpret_cast<decltype(report) *>(sink)->text.append(s, len);
		    }},
		    {}};
	EXPECT_EQ(kernel::crypto_proc_show(&report.sink, rng->alg), 0);
	EXPECT_NE(report.text.find("type         : rng\nseedsize     : 0\n"), std::string::npos)
		<< report.text;

	kernel::u8 out[4] = {};
	EXPECT_EQ(kernel::crypto_rng_get_bytes(rng, out, sizeof(out)), 0);
	EXPECT_EQ(std::vector<kernel::u8>(out, out + 4), (std::vector<kernel::u8>{1, 2, 3, 4}));

	// No seed of length 0: nothing to draw, nothing to allocate.
	host_double::fail_alloc_after = 0;
	EXPECT_EQ(kernel::crypto_rng_reset(rng, nullptr, 0), 0);
	EXPECT_EQ(crypto_pool::calls, 1);
	host_double::fail_alloc_after = -1;
	kernel::crypto_free_tfm(rng);
}

TEST_F(crypto_rng, reset_without_a_seed_draws_one_of_the_given_length_from_the_pool)
{
	auto seeded = make_seeded(8);
	ASSERT_EQ(kernel::crypto_register_alg(seeded.get()), 0);
	kernel::crypto_tfm *rng = kernel::crypto_alloc_base("stdrng", 0, 0);
	ASSERT_FALSE(kernel::IS_ERR(rng));
	EXPECT_STREQ(rng->alg->driver_name, "seeded");

	EXPECT_EQ(kernel::crypto_rng_reset(rng, nullptr, 3), 0);
	EXPECT_EQ(last_seed, (std::vector<kernel::u8>{1, 2, 3}));
	kernel::u8 given[2] = {9, 8};
	EXPECT_EQ(kernel::crypto_rng_reset(rng, given, 2), 0);
	EXPECT_EQ(last_seed, (std::vector<kernel::u8>{9, 8}));
	reset_result = -kEINVAL;
	EXPECT_EQ(kernel::crypto_rng_reset(rng, nullptr, 3), -kEINVAL);
	host_double::fail_alloc_after = 0;
	EXPECT_EQ(kernel::crypto_rng_reset(rng, nullptr, 3), -kENOMEM);
	host_double::fail_alloc_after = -1;

	kernel::crypto_free_tfm(rng);
	kernel::crypto_unregister_alg(seeded.get());
}

TEST_F(crypto_rng, default_generator_is_shared_and_made_anew_after_its_last_user)
{
	ASSERT_EQ(kernel::crypto_get_default_rng(), 0);
	kernel::crypto_tfm *first = kernel::crypto_default_rng;
	ASSERT_NE(first, nullptr);
	EXPECT_STREQ(first->alg->driver_name, "krng");
	int live = host_double::live_allocations;
	ASSERT_EQ(kernel::crypto_get_default_rng(), 0);
	EXPECT_EQ(kernel::crypto_default_rng, first);
	EXPECT_EQ(host_double::live_allocations, live);

	kernel::crypto_put_default_rng();
	EXPECT_EQ(kernel::crypto_default_rng, first);
	kernel::crypto_put_default_rng();
	EXPECT_EQ(kernel::crypto_default_rng, nullptr);

	// The next user gets a fresh one, seeded with the generator's seed size.
	auto seeded = make_seeded(4);
	ASSERT_EQ(kernel::crypto_register_alg(seeded.get()), 0);
	ASSERT_EQ(kernel::crypto_get_default_rng(), 0);
	EXPECT_STREQ(kernel::crypto_default_rng->alg->driver_name, "seeded");
	EXPECT_EQ(last_seed.size(), 4u);
	kernel::crypto_put_default_rng();

	// A generator that refuses its seed is not kept.
	reset_result = -kEINVAL;
	EXPECT_EQ(kernel::crypto_get_default_rng(), -kEINVAL);
	EXPECT_EQ(kernel::crypto_default_rng, nullptr);
	EXPECT_EQ(kernel::atomic_read(&seeded->refcnt), 1);
	kernel::crypto_unregister_alg(seeded.get());
}

} // namespace
