// Templates and instances without the crypto manager: template registration and lookup,
// instances named after their template and algorithm, registered and unregistered alone or
// with their template, the teardown of instances built on a removed or replaced algorithm,
// and the parameter readers.
#include "template_fixture.h"

#include "../../crypto/internal.h"

namespace {

using namespace crypto_fixture;

// Each test starts with a cipher named "base" (driver "base-1") registered and the counters at
// zero. A test has to remove its own templates and instances before it ends, since TearDown
// expects no live allocation, no held module reference and no lock misuse.
class crypto_template : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The reset comes before the registration, so that anything the registration allocates or
		// locks is counted within this test.
		host_double::reset();
		alloc_calls = free_calls = 0;
		alloc_errors.clear();
		base = make_cipher("base", "base-1");
		ASSERT_EQ(kernel::crypto_register_alg(base.get()), 0);
	}

	void TearDown() override
	{
		kernel::crypto_unregister_alg(base.get());
		EXPECT_EQ(host_double::live_allocations, 0);
		EXPECT_EQ(host_double::lock_faults, 0);
		EXPECT_EQ(host_double::module_refs, 0);
	}

	// wrap(<on>) built and registered as the manager would.
	kernel::template_instance *build(kernel::crypto_template *tmpl, const char *on)
	{
		// Length 12 is the 4-byte header plus two 4-byte words. With a zero mask no type bit is
		// compared, so the cipher check in wrap_alloc passes.
		kernel::crypto_param_type type = {{12, kernel::CRYPTO_ATTR_TYPE}, {0, 0}};
		// Length 68 is the 4-byte header plus the 64-byte name. The record starts zeroed and 63
		// bytes at most are copied, so the name stays terminated.
		kernel::crypto_param_alg name = {{68, kernel::CRYPTO_ATTR_ALG}, {}};
		std::strncpy(name.alg.name, on, 63);
		// The order matters: the type comes first, and wrap_alloc takes the algorithm name from
		// params[1].
		kernel::crypto_param_attr *params[] = {&type.head, &name.head, nullptr};
		kernel::template_instance *inst = tmpl->alloc(params);
		if (kernel::IS_ERR(inst))
			return inst;
		int err = kernel::crypto_register_instance(tmpl, inst);
		if (err) {
			// An instance that failed to register still belongs to the caller, so it is freed
			// here; after success it leaves through its template or its algorithm.
			tmpl->free(inst);
			return kernel::ERR_PTR<kernel::template_instance>(err);
		}
		return inst;
	}

	std::unique_ptr<kernel::crypto_alg> base;
};

TEST_F(crypto_template, templates_register_once_and_are_found_by_name_through_the_loader)
{
	event_log log;
	log.join();
	// Requests made while SetUp registered base would otherwise spoil the exact comparison below.
	host_double::module_requests.clear();
	kernel::crypto_template wrap = make_template("wrap");
	EXPECT_EQ(kernel::crypto_register_template(&wrap), 0);
	EXPECT_EQ(kernel::crypto_register_template(&wrap), -kEEXIST);
	EXPECT_EQ(kernel::crypto_template_find("wrap"), &wrap);
	// The lookup falls back on the loader with "crypto-" before the name, while the find above met
	// its template without a request.
	EXPECT_EQ(kernel::crypto_lookup_template("absent"), nullptr);
	EXPECT_EQ(host_double::module_requests, std::vector<std::string>{"crypto-absent"});

	kernel::module going = {};
	std::strcpy(going.name, "going");
	wrap.owner = &going;
	EXPECT_EQ(kernel::crypto_template_find("wrap"), nullptr);
	// The owner is cleared so that the last find fails because the template is gone, not because
	// its module refuses a reference.
	wrap.owner = nullptr;

	kernel::crypto_unregister_template(&wrap);
	EXPECT_EQ(kernel::crypto_template_find("wrap"), nullptr);
	// One registration event shows that the refused second attempt announced nothing.
	EXPECT_EQ(log.events, (std::vector<std::string>{"3 wrap", "4 wrap"}));
}

TEST_F(crypto_template, instances_carry_both_names_and_leave_through_their_template)
{
	kernel::crypto_template wrap = make_template("wrap");
	ASSERT_EQ(kernel::crypto_register_template(&wrap), 0);
	kernel::template_instance *inst = build(&wrap, "base");
	ASSERT_FALSE(kernel::IS_ERR(inst));
	EXPECT_STREQ(inst->alg.name, "wrap(base)");
	EXPECT_STREQ(inst->alg.driver_name, "wrap(base-1)");
	EXPECT_EQ(inst->tmpl, &wrap);
	EXPECT_NE(inst->alg.flags & kernel::CRYPTO_ALG_INSTANCE, 0u);
	EXPECT_EQ(lookup("wrap(base)"), "wrap(base-1)");
	// The spawn ties the instance to base without a counted reference: wrap_alloc and lookup have
	// given theirs back, which leaves the one from registration.
	EXPECT_EQ(kernel::atomic_read(&base->refcnt), 1);

	// base was not built by a template, so it is refused and stays registered for the steps below.
	EXPECT_EQ(kernel::crypto_unregister_instance(base.get()), -kEINVAL);
	EXPECT_EQ(kernel::crypto_unregister_instance(&inst->alg), 0);
	EXPECT_EQ(free_calls, 1);
	EXPECT_EQ(lookup("wrap(base)"), error(-kENOENT));
	EXPECT_TRUE(kernel::list_empty(&base->users));

	// Names reach 64 characters: the block goes again.
	std::string long_name(58, 'l');
	// "wrap(" plus 58 letters plus ")" makes 64 characters, which leaves no room for the
	// terminator in a 64-byte name.
	auto longer = make_cipher(long_name.c_str(), "l-1");
	EXPECT_EQ(kernel::PTR_ERR(kernel::crypto_alloc_instance("wrap", longer.get())),
		  -kENAMETOOLONG);
	// Here "wrap(l)" fits, so the failure has to come from the driver name.
	auto long_driver = make_cipher("l", long_name.c_str());
	EXPECT_EQ(kernel::PTR_ERR(kernel::crypto_alloc_instance("wrap", long_driver.get())),
		  -kENAMETOOLONG);
	// Zero makes the very next allocation fail; -1 below turns the failure off again.
	host_double::fail_alloc_after = 0;
	EXPECT_EQ(kernel::PTR_ERR(kernel::crypto_alloc_instance("wrap", base.get())), -kENOMEM);
	host_double::fail_alloc_after = -1;
	kernel::crypto_unregister_template(&wrap);
}

TEST_F(crypto_template, unregistering_a_template_removes_every_instance_and_those_built_on_them)
{
	event_log log;
	kernel::crypto_template wrap = make_template("wrap");
	ASSERT_EQ(kernel::crypto_register_template(&wrap), 0);
	ASSERT_FALSE(kernel::IS_ERR(build(&wrap, "base")));
	ASSERT_FALSE(kernel::IS_ERR(build(&wrap, "wrap(base)")));
	EXPECT_EQ(lookup("wrap(wrap(base))"), "wrap(wrap(base-1))");
	// Joining this late keeps the template's own registration event out of the log.
	log.join();

	kernel::crypto_unregister_template(&wrap);
	// The outer instance can be reached both through the template and as a user of the inner one,
	// yet each is freed once.
	EXPECT_EQ(free_calls, 2);
	EXPECT_EQ(lookup("wrap(base)"), error(-kENOENT));
	EXPECT_EQ(log.events, (std::vector<std::string>{"2 wrap(wrap(base-1))", "2 wrap(base-1)",
							"4 wrap"}));
	EXPECT_TRUE(kernel::list_empty(&base->users));
}

TEST_F(crypto_template, removing_an_algorithm_tears_down_its_dependants_transitively)
{
	kernel::crypto_template wrap = make_template("wrap");
	ASSERT_EQ(kernel::crypto_register_template(&wrap), 0);
	ASSERT_FALSE(kernel::IS_ERR(build(&wrap, "base")));
	ASSERT_FALSE(kernel::IS_ERR(build(&wrap, "wrap(base)")));
	ASSERT_FALSE(kernel::IS_ERR(build(&wrap, "wrap(wrap(base))")));
	event_log log;
	log.join();

	kernel::list_link dead;
	kernel::list_init(&dead);
	// Unlinking runs under the write lock and gathers the doomed entries on dead. They are freed
	// after the lock is released, so a free callback that takes the semaphore does not find it
	// held.
	kernel::down_write(&kernel::crypto_alg_sem);
	EXPECT_EQ(kernel::crypto_alg_unlink(base.get(), &dead), 0);
	kernel::up_write(&kernel::crypto_alg_sem);
	kernel::crypto_remove_final(&dead);

	EXPECT_EQ(free_calls, 3);
	// The events run from base outwards, the reverse of the order seen when the template is
	// unregistered.
	EXPECT_EQ(log.events, (std::vector<std::string>{
				      "2 base-1", "2 wrap(base-1)", "2 wrap(wrap(base-1))",
				      "2 wrap(wrap(wrap(base-1)))"}));
	EXPECT_TRUE(hlist_empty(&wrap.instances));
	EXPECT_EQ(lookup("wrap(base)"), error(-kENOENT));
	kernel::crypto_unregister_template(&wrap);
	// Unlinked already; put back so that TearDown's unregistration finds it.
	base->flags &= ~kernel::CRYPTO_ALG_DEAD;
	ASSERT_EQ(kernel::crypto_register_alg(base.get()), 0);
}

TEST_F(crypto_template, a_better_algorithm_retires_the_instances_built_on_the_old_one)
{
	kernel::crypto_template wrap = make_template("wrap");
	ASSERT_EQ(kernel::crypto_register_template(&wrap), 0);
	ASSERT_FALSE(kernel::IS_ERR(build(&wrap, "base")));
	EXPECT_EQ(lookup("wrap(base)"), "wrap(base-1)");

	// A lower priority leaves the instance alone; a higher one, once tested, retires it, and
	// the instance built next rests on the better algorithm.
	base->priority = 50;
	// Priority 10 is below base's 50, so the instance stays; base-2 with 100 is above it and
	// retires the instance.
	auto worse = make_cipher("base", "base-0", 10);
	ASSERT_EQ(kernel::crypto_register_alg(worse.get()), 0);
	EXPECT_EQ(free_calls, 0);
	auto better = make_cipher("base", "base-2", 100);
	ASSERT_EQ(kernel::crypto_register_alg(better.get()), 0);
	EXPECT_EQ(free_calls, 1);
	// Retiring builds no successor: the name stays absent until build is called again.
	EXPECT_EQ(lookup("wrap(base)"), error(-kENOENT));
	ASSERT_FALSE(kernel::IS_ERR(build(&wrap, "base")));
	EXPECT_EQ(lookup("wrap(base)"), "wrap(base-2)");

	// The template goes first and takes along the instance resting on base-2, so neither cipher
	// has users when it is unregistered.
	kernel::crypto_unregister_template(&wrap);
	EXPECT_EQ(kernel::crypto_unregister_alg(better.get()), 0);
	EXPECT_EQ(kernel::crypto_unregister_alg(worse.get()), 0);
}

// Instances wired by hand, hashed on a template as registration would, so that the walk
// alone decides what is torn down.
struct hand_instance {
	kernel::template_instance *inst;
	// Lies in the block of inst, so it goes when wrap_free releases that block.
	kernel::crypto_spawn *spawn;
};

// Does by hand what registration would do for the links, the reference count and the template's
// list. The mask given to the spawn selects the flag bits in which a replacement must agree with
// the algorithm it replaces.
hand_instance
hand_build(kernel::crypto_template *tmpl, kernel::crypto_alg *on, kernel::u32 mask,
	   kernel::u32 flags = kernel::CRYPTO_ALG_TYPE_CIPHER)
{
	// No extra room is asked for in front of the instance, so the block can be used as the
	// instance directly.
	void *block = kernel::crypto_alloc_instance2("hand", on, 0);
	auto *inst = static_cast<kernel::template_instance *>(block);
	kernel::list_init(&inst->alg.link);
	kernel::list_init(&inst->alg.users);
	kernel::atomic_set(&inst->alg.refcnt, 1);
	inst->alg.flags = flags;
	inst->tmpl = tmpl;
	kernel::hlist_add_head(&inst->list, &tmpl->instances);
	auto *spawn = static_cast<kernel::crypto_spawn *>(kernel::crypto_instance_ctx(inst));
	EXPECT_EQ(kernel::crypto_init_spawn(spawn, on, inst, mask), 0);
	return {inst, spawn};
}

TEST_F(crypto_template, a_replacement_keeps_its_own_branch_and_what_it_cannot_serve)
{
	// Neither the template nor a is registered; the template still frees through wrap_free, so
	// free_calls counts here too.
	kernel::crypto_template wrap = make_template("hand");
	auto a = make_cipher("a", "a-1");
	// a <- b <- {r, c}; a <- keep, which needs a flag the replacement lacks.
	hand_instance b = hand_build(&wrap, a.get(), 0x8f);
	hand_instance r = hand_build(&wrap, &b.inst->alg, 0x8f,
				     kernel::CRYPTO_ALG_TYPE_CIPHER | kernel::CRYPTO_ALG_NEED_FALLBACK);
	hand_instance c = hand_build(&wrap, &b.inst->alg, 0x8f);
	// r carries CRYPTO_ALG_NEED_FALLBACK and a does not. The mask 0x18f includes that bit, 0x100,
	// while 0x8f leaves it out, so the difference spares keep but not the branch through b.
	hand_instance keep = hand_build(&wrap, a.get(), 0x18f);

	kernel::list_link dead;
	kernel::list_init(&dead);
	kernel::crypto_remove_spawns(a.get(), &dead, &r.inst->alg);

	// c rests on b but is not on the path from a to r, so it alone is retired; b survives because
	// r is built on it.
	EXPECT_EQ(c.inst->alg.flags & kernel::CRYPTO_ALG_DEAD, kernel::CRYPTO_ALG_DEAD);
	for (auto *alive : {b.inst, r.inst, keep.inst})
		EXPECT_EQ(alive->alg.flags & kernel::CRYPTO_ALG_DEAD, 0u) << alive->alg.name;
	EXPECT_EQ(b.spawn->alg, a.get());
	EXPECT_EQ(r.spawn->alg, &b.inst->alg);
	EXPECT_EQ(keep.spawn->alg, a.get());
	// r is the first and last entry of b's users: c's spawn has been taken off the list.
	EXPECT_EQ(b.inst->alg.users.next, &r.spawn->list);
	EXPECT_EQ(b.inst->alg.users.next->next, &b.inst->alg.users);
	kernel::crypto_remove_final(&dead);
	EXPECT_EQ(free_calls, 1);

	// Without a replacement everything built on a goes, each once.
	kernel::crypto_remove_spawns(a.get(), &dead, nullptr);
	// The same list head serves again, which relies on the first final pass having emptied it. It
	// frees b, r and keep, bringing the count from 1 to 4.
	kernel::crypto_remove_final(&dead);
	EXPECT_EQ(free_calls, 4);
	EXPECT_TRUE(kernel::list_empty(&a->users));
}

TEST_F(crypto_template, parameter_readers_check_kind_and_length)
{
	kernel::crypto_param_type type = {{12, kernel::CRYPTO_ATTR_TYPE}, {0x5, 0xf}};
	kernel::crypto_param_type short_type = {{11, kernel::CRYPTO_ATTR_TYPE}, {0x5, 0xf}};
	kernel::crypto_param_alg name = {{68, kernel::CRYPTO_ATTR_ALG}, {}};
	// All 64 bytes are filled with no terminator; the reader has to end the string itself, which
	// leaves 63 letters.
	std::memset(name.alg.name, 'n', sizeof(name.alg.name));
	kernel::crypto_param_alg short_name = {{67, kernel::CRYPTO_ATTR_ALG}, {}};
	kernel::crypto_param_u32 num = {{8, kernel::CRYPTO_ATTR_U32}, {42}};
	kernel::crypto_param_u32 short_num = {{7, kernel::CRYPTO_ATTR_U32}, {42}};

	kernel::crypto_param_attr *none[] = {nullptr};
	kernel::crypto_param_attr *good[] = {&type.head, nullptr};
	kernel::crypto_param_attr *bad[] = {&short_type.head, nullptr};
	kernel::crypto_param_attr *wrong[] = {&num.head, nullptr};
	// A missing parameter gives -ENOENT, while one of the wrong kind or too short gives -EINVAL.
	EXPECT_EQ(kernel::PTR_ERR(kernel::crypto_get_attr_type(none)), -kENOENT);
	EXPECT_EQ(kernel::PTR_ERR(kernel::crypto_get_attr_type(bad)), -kEINVAL);
	EXPECT_EQ(kernel::PTR_ERR(kernel::crypto_get_attr_type(wrong)), -kEINVAL);
	EXPECT_EQ(kernel::crypto_get_attr_type(good)->type, 0x5u);
	// The types are compared under the parameter's mask 0xf: 0x15 differs from 0x5 only in bit
	// 0x10, outside it, while 0x4 differs in bit 0, inside it.
	EXPECT_EQ(kernel::crypto_check_attr_type(good, 0x5 | 0x10), 0);
	EXPECT_EQ(kernel::crypto_check_attr_type(good, 0x4), -kEINVAL);

	EXPECT_EQ(std::string(kernel::crypto_attr_alg_name(&name.head)), std::string(63, 'n'));
	EXPECT_EQ(kernel::PTR_ERR(kernel::crypto_attr_alg_name(nullptr)), -kENOENT);
	EXPECT_EQ(kernel::PTR_ERR(kernel::crypto_attr_alg_name(&short_name.head)), -kEINVAL);
	EXPECT_EQ(kernel::PTR_ERR(kernel::crypto_attr_alg_name(&num.head)), -kEINVAL);

	kernel::u32 out = 0;
	EXPECT_EQ(kernel::crypto_attr_u32(&num.head, &out), 0);
	EXPECT_EQ(out, 42u);
	EXPECT_EQ(kernel::crypto_attr_u32(&short_num.head, &out), -kEINVAL);
	// At 68 bytes this parameter is long enough for a number, so its kind alone gets it refused.
	EXPECT_EQ(kernel::crypto_attr_u32(&name.head, &out), -kEINVAL);
	EXPECT_EQ(kernel::crypto_attr_u32(nullptr, &out), -kENOENT);
}

} // namespace
