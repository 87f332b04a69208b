// The algorithm registry: which record a lookup returns, what registration refuses, the
// test larval with and without a crypto manager, request larvals fed by a manager, module
// requests and module references, and the transform life cycle's references.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <crypto/algapi.h>
#include <kernel/module/module.h>
#include <lib/err.h>

#include "kernel_errno.h"
#include "host_doubles.h"

namespace {

// Drives the algorithm registry through its own calls and checks what each one leaves behind. The
// fixture owns the records it makes, joins at most one manager whose answers come from a lambda in
// the test, and afterwards unregisters everything and checks that allocations, lock use, module
// references and the list length are balanced. Lookups through the fixture drop their reference at
// once, while tests that allocate a transform have to free it themselves. The init and exit hooks
// work on file-scope variables, which the test using them sets first.
void
noop_block(kernel::crypto_tfm *, kernel::u8 *dst, const kernel::u8 *src)
{
	*dst = *src;
}

int
noop_setkey(kernel::crypto_tfm *, const kernel::u8 *, unsigned int)
{
	return 0;
}

// Records made per test, unregistered again at its end; a crypto manager whose answer to
// each event the test chooses.
class crypto_registry : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_double::reset();
		listed_before = listed();
	}

	// Other suites' algorithms stay registered for the whole process.
	static int listed()
	{
		// The list is circular with crypto_alg_list as its head, so the walk ends on coming back
		// to the head, and an empty list gives 0.
		int n = 0;
		for (auto *l = kernel::crypto_alg_list.next; l != &kernel::crypto_alg_list; l = l->next)
			n++;
		return n;
	}

	void TearDown() override
	{
		// The manager leaves first. Its lambda may hold references to locals of the test body,
		// which has already returned, so an event reaching it during the unregistering below would
		// touch dead variables.
		if (manager_joined) {
			EXPECT_EQ(kernel::crypto_unregister_notifier(&manager), 0);
		}
		// The results are ignored because algs also holds records that were refused, or that the
		// test has already unregistered.
		for (auto &alg : algs)
			kernel::crypto_unregister_alg(alg.get());
		EXPECT_EQ(host_double::live_allocations, 0);
		EXPECT_EQ(host_double::lock_faults, 0);
		EXPECT_EQ(host_double::module_refs, 0);
		EXPECT_EQ(listed(), listed_before);
	}

	// Builds a record without registering it, so a test can still spoil a field first. The record
	// lives on the heap and algs owns it, so the returned pointer stays valid when the vector
	// grows.
	kernel::crypto_alg *make(const char *name, const char *driver, int priority = 0)
	{
		auto alg = std::make_unique<kernel::crypto_alg>();
		std::memset(alg.get(), 0, sizeof(*alg));
		alg->flags = kernel::CRYPTO_ALG_TYPE_CIPHER;
		alg->block_size = 1;
		alg->ctx_size = 8;
		alg->priority = priority;
		// Copying at most size - 1 characters into zeroed memory keeps the last byte zero, so even
		// a name that is cut short stays terminated.
		std::strncpy(alg->name, name, sizeof(alg->name) - 1);
		std::strncpy(alg->driver_name, driver, sizeof(alg->driver_name) - 1);
		alg->u.cipher = {1, 16, noop_setkey, noop_block, noop_block};
		algs.push_back(std::move(alg));
		return algs.back().get();
	}

	// Uses EXPECT because gtest's fatal ASSERT macros need a function returning void. The record
	// therefore comes back even when its registration failed.
	kernel::crypto_alg *make_registered(const char *name, const char *driver, int priority = 0)
	{
		kernel::crypto_alg *alg = make(name, driver, priority);
		EXPECT_EQ(kernel::crypto_register_alg(alg), 0) << driver;
		return alg;
	}

	// The driver name the general lookup returns, or the error it gives.
	std::string lookup(const char *name, kernel::u32 type = 0, kernel::u32 mask = 0)
	{
		// An error comes back encoded in the pointer, so it has to be tested before any field is
		// read. On success the driver name is copied out before the reference is dropped.
		kernel::crypto_alg *alg = kernel::crypto_alg_mod_lookup(name, type, mask);
		if (kernel::IS_ERR(alg))
			return "error " + std::to_string(kernel::PTR_ERR(alg));
		std::string driver = alg->driver_name;
		kernel::crypto_mod_put(alg);
		return driver;
	}

	// The notifier takes a plain function pointer, so its lambda can capture nothing and reaches
	// the test's answer through the static current. Both are set before registering, so that the
	// first event already finds them.
	void join_manager(std::function<int(unsigned long, void *)> answer)
	{
		answer_event = std::move(answer);
		manager.notifier_call = [](kernel::notifier_block *, unsigned long event, void *data) {
			return current->answer_event(event, data);
		};
		current = this;
		ASSERT_EQ(kernel::crypto_register_notifier(&manager), 0);
		manager_joined = true;
	}

	static inline crypto_registry *current;
	std::function<int(unsigned long, void *)> answer_event;
	kernel::notifier_block manager = {};
	// Set only once registering has succeeded, so TearDown does not try to remove a block that
	// never joined.
	bool manager_joined = false;
	int listed_before = 0;
	std::vector<std::unique_ptr<kernel::crypto_alg>> algs;
};

TEST_F(crypto_registry, exact_driver_name_wins_else_highest_priority_else_newest)
{
	make_registered("cipher", "cipher-old", 100);
	make_registered("cipher", "cipher-new", 100);
	make_registered("cipher", "cipher-low", 50);
	make_registered("cipher", "cipher-high", 300);

	EXPECT_EQ(lookup("cipher"), "cipher-high");
	// Listed before the higher priority, yet asked for by driver name.
	EXPECT_EQ(lookup("cipher-low"), "cipher-low");
	EXPECT_EQ(lookup("cipher-old"), "cipher-old");
	// With priority 300 gone, two records tie at 100 and the one registered later has to win.
	kernel::crypto_unregister_alg(algs[3].get());
	EXPECT_EQ(lookup("cipher"), "cipher-new");
	EXPECT_EQ(lookup("none"), "error -" + std::to_string(kENOENT));
	EXPECT_EQ(lookup(nullptr), "error -" + std::to_string(kENOENT));
	// Type and mask 0 accept an algorithm of whatever type; with the type mask set, a cipher no
	// longer answers a request for a compressor.
	EXPECT_EQ(kernel::crypto_has_alg("cipher", 0, 0), 1);
	EXPECT_EQ(kernel::crypto_has_alg("cipher", kernel::CRYPTO_ALG_TYPE_COMPRESS,
					  kernel::CRYPTO_ALG_TYPE_MASK), 0);
}

TEST_F(crypto_registry, registration_refuses_bad_records_and_clashing_names_leaving_no_trace)
{
	kernel::crypto_alg *base = make_registered("base", "base-impl");

	// An empty driver name is filled in as the name plus "-generic", 8 characters. 55 + 8 = 63
	// still fits, while 56 + 8 = 64 leaves no room for the terminator.
	std::string name55(55, 'n'), name56(56, 'n');
	struct {
		const char *what;
		kernel::crypto_alg *alg;
		int result;
	} cases[] = {
		{"alignment mask not 2^n-1", make("a", "a-1"), -kEINVAL},
		{"block size above 512", make("b", "b-1"), -kEINVAL},
		{"negative priority", make("c", "c-1"), -kEINVAL},
		{"56-character name, no driver name", make(name56.c_str(), ""), -kENAMETOOLONG},
		{"already registered", base, -kEEXIST},
		{"driver name equal to a registered name", make("other", "base"), -kEEXIST},
		{"name equal to a registered driver name", make("base-impl", "x-1"), -kEEXIST},
	};
	// 5 is binary 101; the gap between its set bits means it is not of the form 2^n-1.
	cases[0].alg->align_mask = 5;
	cases[1].alg->block_size = 513;
	cases[2].alg->priority = -1;
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(kernel::crypto_register_alg(c.alg), c.result);
	}
	EXPECT_EQ(lookup("base"), "base-impl");
	// Getting -kENOENT shows that a refused record was not left on the list. base is skipped
	// because it really is registered.
	for (auto &c : cases)
		if (c.alg != base) {
			EXPECT_EQ(kernel::crypto_unregister_alg(c.alg), -kENOENT) << c.what;
		}

	kernel::crypto_alg *longest = make_registered(name55.c_str(), "");
	EXPECT_EQ(std::string(longest->driver_name), name55 + "-generic");

	// make takes its memory from the C++ library, so the failure armed here strikes inside
	// crypto_register_alg.
	host_double::fail_alloc_after = 0;
	kernel::crypto_alg *starved = make("starved", "starved-1");
	EXPECT_EQ(kernel::crypto_register_alg(starved), -kENOMEM);
	EXPECT_EQ(kernel::crypto_unregister_alg(starved), -kENOENT);
}

TEST_F(crypto_registry, register_algs_rolls_back_and_unregister_algs_logs_failures)
{
	// These records live on the stack and algs does not know them, so they have to be off the list
	// before the test returns.
	kernel::crypto_alg array[2] = {};
	for (auto &alg : array) {
		alg.flags = kernel::CRYPTO_ALG_TYPE_CIPHER;
		alg.block_size = 1;
	}
	std::strcpy(array[0].name, "first");
	std::strcpy(array[1].name, "second");
	// The second record is refused (6 is binary 110), which forces the first, already registered,
	// to be taken out again.
	array[1].align_mask = 6;
	EXPECT_EQ(kernel::crypto_register_algs(array, 2), -kEINVAL);
	EXPECT_EQ(lookup("first"), "error -" + std::to_string(kENOENT));

	// The call returns 0 even though the record is not registered; the failure shows only in the
	// log.
	EXPECT_EQ(kernel::crypto_unregister_algs(array, 1), 0);
	ASSERT_EQ(host_double::log.size(), 1u);
	// An octal escape takes at most three digits, so the string starts with byte 1 and the
	// character '3', the kernel's prefix for error level. The failed registration had already
	// filled in the driver name.
	EXPECT_EQ(host_double::log[0], "\0013Failed to unregister first-generic first: -2\n");
}

TEST_F(crypto_registry, manager_verdict_decides_what_default_lookups_serve)
{
	// Without a manager an algorithm counts as tested at once.
	make_registered("free", "free-1");
	EXPECT_EQ(lookup("free"), "free-1");
	EXPECT_NE(algs[0]->flags & kernel::CRYPTO_ALG_TESTED, 0u);

	// Captured by reference, so changing it between two registrations changes the manager's next
	// answer.
	int verdict = 0;
	join_manager([&](unsigned long event, void *data) {
		if (event != kernel::CRYPTO_MSG_ALG_REGISTER)
			return kernel::NOTIFY_DONE;
		auto *alg = static_cast<kernel::crypto_alg *>(data);
		// Reported from inside the callback, so the verdict is already in when the notifier chain
		// returns to the registration.
		kernel::crypto_alg_tested(alg->driver_name, verdict);
		return kernel::NOTIFY_STOP;
	});
	make_registered("passes", "passes-1");
	verdict = -kEINVAL;
	make_registered("fails", "fails-1");

	EXPECT_EQ(lookup("passes"), "passes-1");
	EXPECT_EQ(lookup("fails"), "error -" + std::to_string(kENOENT));
	// Asking for untested ones explicitly finds only those.
	EXPECT_EQ(lookup("fails", 0, kernel::CRYPTO_ALG_TESTED), "fails-1");
	// Type 0 with the TESTED bit in the mask demands that the bit be clear, which rules out an
	// algorithm that has passed.
	EXPECT_EQ(lookup("passes", 0, kernel::CRYPTO_ALG_TESTED), "error -" + std::to_string(kENOENT));
	EXPECT_TRUE(host_double::warnings.empty());

	// A verdict for a name nobody is testing is only logged.
	kernel::crypto_alg_tested("nobody", 5);
	ASSERT_FALSE(host_double::log.empty());
	EXPECT_EQ(host_double::log.back(), "\0013alg: Unexpected test result for nobody: 5\n");
}

TEST_F(crypto_registry, manager_that_builds_a_missing_algorithm_satisfies_the_waiting_lookup)
{
	kernel::u32 larval_flags = 0;
	join_manager([&](unsigned long event, void *data) {
		if (event != kernel::CRYPTO_MSG_ALG_REQUEST)
			return kernel::NOTIFY_DONE;
		auto *larval = static_cast<kernel::crypto_alg *>(data);
		larval_flags = larval->flags;
		EXPECT_STREQ(larval->name, "built");
		// The manager's own registration is tested at once: it reports no verdict.
		EXPECT_EQ(kernel::crypto_register_alg(make("built", "built-1")), 0);
		// Building done, the manager wakes the lookups waiting on the larval.
		kernel::complete_all(&reinterpret_cast<kernel::crypto_larval *>(larval)->done);
		return kernel::NOTIFY_STOP;
	});

	EXPECT_EQ(lookup("built"), "built-1");
	EXPECT_NE(larval_flags & kernel::CRYPTO_ALG_LARVAL, 0u);
	EXPECT_TRUE(host_double::warnings.empty());
	// This has to be served from the list: if the manager were asked again, its second
	// registration of "built-1" would clash and fail the check in the callback.
	EXPECT_EQ(lookup("built"), "built-1");
}

TEST_F(crypto_registry, a_lookup_miss_asks_for_the_modules_its_mask_allows)
{
	using requests = std::vector<std::string>;
	EXPECT_EQ(lookup("gone"), "error -" + std::to_string(kENOENT));
	EXPECT_EQ(host_double::module_requests,
		  (requests{"crypto-gone", "crypto-gone-all", "cryptomgr"}));

	host_double::module_requests.clear();
	EXPECT_EQ(lookup("gone", 0, kernel::CRYPTO_ALG_NEED_FALLBACK),
		  "error -" + std::to_string(kENOENT));
	// With the fallback bit in the mask but clear in the type, the "-all" request is left out and
	// the other two keep their order.
	EXPECT_EQ(host_double::module_requests, (requests{"crypto-gone", "cryptomgr"}));
}

TEST_F(crypto_registry, modules_are_held_with_their_algorithms_and_going_ones_are_passed_by)
{
	kernel::module live = {}, going = {};
	std::strcpy(live.name, "live");
	std::strcpy(going.name, "going");
	kernel::crypto_alg *held = make_registered("mod", "mod-live", 1);
	// Set after registration, so the references counted below come from the transform alone.
	held->owner = &live;

	kernel::crypto_tfm *tfm = kernel::crypto_alloc_base("mod", 0, 0);
	ASSERT_FALSE(kernel::IS_ERR(tfm));
	EXPECT_EQ(host_double::module_refs, 1);
	// One reference belongs to the registration and one to the live transform.
	EXPECT_EQ(kernel::atomic_read(&held->refcnt), 2);
	kernel::crypto_free_tfm(tfm);
	EXPECT_EQ(host_double::module_refs, 0);
	EXPECT_EQ(kernel::atomic_read(&held->refcnt), 1);

	// The module double refuses references to a module named "going", so the lookup has to skip
	// the only match and report a miss.
	held->owner = &going;
	EXPECT_EQ(lookup("mod"), "error -" + std::to_string(kENOENT));
	// The record outlives the local module and is still listed until TearDown, so it must not keep
	// pointing at it.
	held->owner = nullptr;
	kernel::crypto_alg *unloading = make("unloading", "unloading-1");
	unloading->owner = &going;
	EXPECT_EQ(kernel::crypto_register_alg(unloading), -kENOENT);
}

// Read at each init call, so a test can change the outcome while the algorithm stays registered.
int init_result;
int exit_calls;

int
counted_init(kernel::crypto_tfm *)
{
	return init_result;
}

void
counted_exit(kernel::crypto_tfm *)
{
	exit_calls++;
}

TEST_F(crypto_registry, transform_init_failures_free_it_and_eagain_retires_the_algorithm)
{
	kernel::crypto_alg *alg = make("hooked", "hooked-1");
	alg->init = counted_init;
	alg->exit = counted_exit;
	ASSERT_EQ(kernel::crypto_register_alg(alg), 0);

	init_result = 0;
	exit_calls = 0;
	kernel::crypto_tfm *tfm = kernel::crypto_alloc_base("hooked", 0, 0);
	ASSERT_FALSE(kernel::IS_ERR(tfm));
	kernel::crypto_free_tfm(tfm);
	EXPECT_EQ(exit_calls, 1);

	init_result = -kENOMEM;
	// An ordinary init error goes straight to the caller and leaves the algorithm usable, unlike
	// -kEAGAIN below.
	EXPECT_EQ(kernel::PTR_ERR(kernel::crypto_alloc_base("hooked", 0, 0)), -kENOMEM);
	EXPECT_EQ(alg->flags & kernel::CRYPTO_ALG_DYING, 0u);

	host_double::fail_alloc_after = 0;
	EXPECT_EQ(kernel::PTR_ERR(kernel::crypto_alloc_base("hooked", 0, 0)), -kENOMEM);

	init_result = -kEAGAIN;
	// After -kEAGAIN the algorithm is marked dying and the allocation looks again; with no other
	// "hooked" record the caller gets -kENOENT.
	EXPECT_EQ(kernel::PTR_ERR(kernel::crypto_alloc_base("hooked", 0, 0)), -kENOENT);
	EXPECT_NE(alg->flags & kernel::CRYPTO_ALG_DYING, 0u);
	EXPECT_EQ(kernel::atomic_read(&alg->refcnt), 1);
	// Still 1 from the first transform: exit must not run for a transform whose init failed.
	EXPECT_EQ(exit_calls, 1);
}

// A cipher that insists on 4-byte alignment, as its mask promises it.
void
aligned_only_block(kernel::crypto_tfm *, kernel::u8 *dst, const kernel::u8 *src)
{
	EXPECT_EQ(reinterpret_cast<kernel::uintptr_t>(dst) & 3, 0u);
	EXPECT_EQ(reinterpret_cast<kernel::uintptr_t>(src) & 3, 0u);
	for (int i = 0; i < 8; i++)
		dst[i] = static_cast<kernel::u8>(src[i] + 1);
}

int
aligned_only_setkey(kernel::crypto_tfm *, const kernel::u8 *key, unsigned int)
{
	EXPECT_EQ(reinterpret_cast<kernel::uintptr_t>(key) & 3, 0u);
	return 0;
}

TEST_F(crypto_registry, cipher_front_end_hands_the_algorithm_only_aligned_addresses)
{
	kernel::crypto_alg *alg = make("aligned", "aligned-1");
	alg->align_mask = 3;
	alg->block_size = 8;
	alg->u.cipher = {1, 8, aligned_only_setkey, aligned_only_block, aligned_only_block};
	ASSERT_EQ(kernel::crypto_register_alg(alg), 0);
	kernel::crypto_tfm *tfm = kernel::crypto_alloc_base("aligned", 0, 0);
	ASSERT_FALSE(kernel::IS_ERR(tfm));

	// Offsets 1 and 13 are both one past a multiple of 4, so the key, source and destination are
	// all misaligned. The source bytes buf[1..8] are 2 to 9, giving 3 to 10 in buf[13..20];
	// buf[12] and buf[21] show that nothing spilled over.
	alignas(8) kernel::u8 buf[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	EXPECT_EQ(kernel::crypto_cipher_setkey(tfm, buf + 1, 4), 0);
	kernel::crypto_cipher_encrypt_one(tfm, buf + 13, buf + 1);
	kernel::u8 expected[8] = {3, 4, 5, 6, 7, 8, 9, 10};
	EXPECT_EQ(std::memcmp(buf + 13, expected, 8), 0);
	EXPECT_EQ(buf[12], 0);
	EXPECT_EQ(buf[21], 0);
	kernel::crypto_free_tfm(tfm);
}

} // namespace
