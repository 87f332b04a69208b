// The crypto manager on the chain: a lookup of "tmpl(alg)" builds the instance in a probe
// thread, names it cannot build end in -ENOENT, -EAGAIN from the template is retried, and a
// thread that cannot be started leaves nothing behind. Threads come from a double that runs
// the thread function at once, in the caller, before kthread_run returns.
#include "template_fixture.h"

#include <kernel/sched/kthread.h>
#include <kernel/uaccess/uaccess.h>

#include "../../crypto/cryptomgr/cryptomgr.h"

namespace crypto_threads {

std::vector<std::string> started;
bool refuse;

} // namespace crypto_threads

namespace kernel {

task_struct *
kthread_run(int (*threadfn)(void *data), void *data, const char *name)
{
	if (crypto_threads::refuse)
		return ERR_PTR<task_struct>(-kENOMEM);
	crypto_threads::started.push_back(name);
	threadfn(data);
	// A task nobody dereferences: the thread is over already.
	static char finished_task;
	return reinterpret_cast<task_struct *>(&finished_task);
}

// The library's number readers share an object with their user-space variants, which
// nothing here calls: no user memory exists, so nothing is copied.
size_t
copy_from_user(void *, user_ptr<const void>, size_t n)
{
	return n;
}

} // namespace kernel

namespace {

using namespace crypto_fixture;
using strings = std::vector<std::string>;

class cryptomgr : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_double::reset();
		crypto_threads::started.clear();
		crypto_threads::refuse = false;
		alloc_calls = free_calls = 0;
		alloc_errors.clear();
		ASSERT_EQ(kernel::cryptomgr_init(), 0);
		base = make_cipher("base", "base-1");
		ASSERT_EQ(kernel::crypto_register_alg(base.get()), 0);
		ASSERT_EQ(kernel::crypto_register_template(&wrap), 0);
	}

	void TearDown() override
	{
		kernel::crypto_unregister_template(&wrap);
		kernel::crypto_unregister_alg(base.get());
		kernel::cryptomgr_exit();
		crypto_threads::refuse = false;
		EXPECT_EQ(host_double::live_allocations, 0);
		EXPECT_EQ(host_double::lock_faults, 0);
		EXPECT_EQ(host_double::module_refs, 0);
	}

	kernel::crypto_template wrap = make_template("wrap");
	std::unique_ptr<kernel::crypto_alg> base;
};

TEST_F(cryptomgr, a_lookup_of_a_template_name_builds_and_tests_the_instance)
{
	// The base's own registration was tested by the manager's thread.
	EXPECT_EQ(crypto_threads::started, strings{"cryptomgr_test"});
	EXPECT_NE(base->flags & kernel::CRYPTO_ALG_TESTED, 0u);

	crypto_threads::started.clear();
	EXPECT_EQ(lookup("wrap(wrap(base))"), "wrap(wrap(base-1))");
	// The outer probe's template asks for the inner name, which needs a probe of its own.
	EXPECT_EQ(crypto_threads::started,
		  (strings{"cryptomgr_probe", "cryptomgr_probe", "cryptomgr_test", "cryptomgr_test"}));
	EXPECT_EQ(alloc_calls, 2);

	crypto_threads::started.clear();
	kernel::crypto_tfm *tfm = kernel::crypto_alloc_base("wrap(base)", 0, 0);
	ASSERT_FALSE(kernel::IS_ERR(tfm));
	EXPECT_STREQ(tfm->alg->driver_name, "wrap(base-1)");
	kernel::crypto_free_tfm(tfm);
	EXPECT_TRUE(crypto_threads::started.empty());
	EXPECT_TRUE(host_double::warnings.empty());
}

TEST_F(cryptomgr, names_it_cannot_build_end_in_enoent)
{
	struct {
		const char *name;
		strings threads;
	} cases[] = {
		{"(base)", {}},
		{"wrap", {}},
		{"wrap(base", {}},
		{"wrap(ba;se)", {}},
		{"nosuch(base)", {"cryptomgr_probe"}},
		{"wrap(missing)", {"cryptomgr_probe"}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		crypto_threads::started.clear();
		EXPECT_EQ(lookup(c.name), error(-kENOENT));
		EXPECT_EQ(crypto_threads::started, c.threads);
	}
	EXPECT_EQ(free_calls, 0);
	EXPECT_TRUE(host_double::warnings.empty());
}

TEST_F(cryptomgr, eagain_from_the_template_is_retried_other_errors_are_not)
{
	alloc_errors = {-kEAGAIN, -kEAGAIN};
	EXPECT_EQ(lookup("wrap(base)"), "wrap(base-1)");
	EXPECT_EQ(alloc_calls, 3);

	alloc_calls = 0;
	alloc_errors = {-kEINVAL};
	EXPECT_EQ(lookup("wrap(arc4)"), error(-kENOENT));
	EXPECT_EQ(alloc_calls, 1);
}

TEST_F(cryptomgr, without_threads_lookups_fail_and_registrations_stay_untested)
{
	crypto_threads::refuse = true;
	EXPECT_EQ(lookup("wrap(base)"), error(-kENOENT));
	EXPECT_EQ(alloc_calls, 0);

	auto other = make_cipher("other", "other-1");
	EXPECT_EQ(kernel::crypto_register_alg(other.get()), 0);
	EXPECT_EQ(host_double::warning_sites, strings{"crypto/algapi:335"});
	EXPECT_EQ(other->flags & kernel::CRYPTO_ALG_TESTED, 0u);
	EXPECT_EQ(lookup("other"), error(-kENOENT));
	kernel::crypto_unregister_alg(other.get());
}

// The parser alone, on names a larval can hold (63 characters).
TEST(cryptomgr_names, parameters_are_names_groups_or_numbers_up_to_the_name_length)
{
	static kernel::cryptomgr_probe_block block;
	static kernel::crypto_larval larval;
	auto parse = [](const std::string &name) {
		std::strncpy(larval.alg.name, name.c_str(), 63);
		larval.alg.name[63] = '\0';
		return kernel::cryptomgr_parse_name(&block, &larval);
	};

	ASSERT_EQ(parse("t-_1(010,0x10,a-b_c,x(y,z(w)))"), 0);
	EXPECT_STREQ(block.template_name, "t-_1");
	kernel::u32 num = 0;
	EXPECT_EQ(kernel::crypto_attr_u32(block.params[1], &num), 0);
	EXPECT_EQ(num, 8u);
	EXPECT_STREQ(kernel::crypto_attr_alg_name(block.params[2]), "0x10");
	EXPECT_STREQ(kernel::crypto_attr_alg_name(block.params[3]), "a-b_c");
	EXPECT_STREQ(kernel::crypto_attr_alg_name(block.params[4]), "x(y,z(w))");
	EXPECT_EQ(block.params[5], nullptr);

	// 30 one-character parameters take 62 characters; a 31st cannot fit a larval's name.
	std::string thirty = "t(";
	for (int i = 0; i < 30; i++)
		thirty += i ? ",p" : "p";
	thirty += ")";
	ASSERT_EQ(thirty.size(), 62u);
	EXPECT_EQ(parse(thirty), 0);
	EXPECT_NE(block.params[30], nullptr);
	EXPECT_EQ(block.params[31], nullptr);
	EXPECT_EQ(parse(thirty.substr(0, 61) + ",p)"), -kEINVAL);
}

} // namespace
