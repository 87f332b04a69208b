// The text-search registry with a naive algorithm of the test's own: registration rules,
// preparing by name, a search over one contiguous block, and the clean-up calls.
#include <gtest/gtest.h>

#include <cstring>

#include <kernel/mm/slab/slab.h>
#include <kernel/textsearch.h>
#include <lib/err.h>

namespace {

struct naive_config {
	kernel::textsearch_config base;
	unsigned int len;
	char pattern[16];
};

int destroyed;

kernel::textsearch_config *
naive_init(const void *pattern, unsigned int len, kernel::gfp_t gfp, int)
{
	if (len > sizeof naive_config::pattern)
		return static_cast<kernel::textsearch_config *>(kernel::ERR_PTR(-7));
	auto *c = static_cast<naive_config *>(kernel::__kmalloc(sizeof(naive_config), gfp));
	c->base = {};
	c->len = len;
	std::memcpy(c->pattern, pattern, len);
	return &c->base;
}

unsigned int
naive_find(kernel::textsearch_config *conf, kernel::textsearch_state *state)
{
	auto *c = reinterpret_cast<naive_config *>(conf);
	const kernel::u8 *text;
	unsigned int n = conf->get_next_block(state->offset, &text, conf, state);
	for (unsigned int i = 0; i + c->len <= n; i++)
		if (!std::memcmp(text + i, c->pattern, c->len))
			return state->offset + i;
	return ~0u;
}

void naive_destroy(kernel::textsearch_config *) { destroyed++; }
void *naive_pattern(kernel::textsearch_config *conf) { return reinterpret_cast<naive_config *>(conf)->pattern; }
unsigned int naive_pattern_len(kernel::textsearch_config *conf) { return reinterpret_cast<naive_config *>(conf)->len; }

kernel::textsearch_algo
naive_algo(const char *name)
{
	return {name, naive_init, naive_find, naive_destroy, naive_pattern, naive_pattern_len,
		nullptr, {}};
}

long
error_of(const void *p)
{
	return kernel::IS_ERR(p) ? kernel::PTR_ERR(p) : 0;
}

TEST(textsearch, registration_needs_every_operation_and_a_free_name)
{
	kernel::textsearch_algo incomplete = naive_algo("incomplete");
	incomplete.get_pattern_len = nullptr;
	EXPECT_EQ(kernel::textsearch_register(&incomplete), -22);

	kernel::textsearch_algo first = naive_algo("naive"), second = naive_algo("naive");
	ASSERT_EQ(kernel::textsearch_register(&first), 0);
	EXPECT_EQ(kernel::textsearch_register(&second), -17);
	EXPECT_EQ(kernel::textsearch_unregister(&second), -2);
	EXPECT_EQ(kernel::textsearch_unregister(&first), 0);
	EXPECT_EQ(kernel::textsearch_unregister(&first), -2);
}

TEST(textsearch, prepare_finds_destroys_and_reports_errors)
{
	kernel::textsearch_algo algo = naive_algo("naive");
	ASSERT_EQ(kernel::textsearch_register(&algo), 0);

	EXPECT_EQ(error_of(kernel::textsearch_prepare("naive", "x", 0, kernel::GFP_KERNEL, 0)), -22);
	EXPECT_EQ(error_of(kernel::textsearch_prepare("bm", "x", 1, kernel::GFP_KERNEL,
						       kernel::TS_AUTOLOAD)), -2);
	EXPECT_EQ(error_of(kernel::textsearch_prepare("naive", "0123456789abcdefg", 17,
						       kernel::GFP_KERNEL, 0)), -7)
		<< "the algorithm's own error comes back";

	kernel::textsearch_config *conf =
		kernel::textsearch_prepare("naive", "needle", 6, kernel::GFP_KERNEL, 0);
	ASSERT_FALSE(kernel::IS_ERR_OR_NULL(conf));
	EXPECT_EQ(conf->ops, &algo);
	kernel::textsearch_state state;
	const char hay[] = "haystack with a needle in it";
	EXPECT_EQ(kernel::textsearch_find_continuous(conf, &state, hay, sizeof hay - 1), 16u);
	EXPECT_EQ(kernel::textsearch_find_continuous(conf, &state, hay, 10), ~0u);
	destroyed = 0;
	kernel::textsearch_destroy(conf);
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(kernel::textsearch_unregister(&algo), 0);
}

} // namespace
