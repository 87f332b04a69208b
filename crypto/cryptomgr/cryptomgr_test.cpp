// In-kernel cases of the crypto manager at work in real threads: the built-in algorithms
// registered and tested at start-up, an instance of a template that nobody built yet made
// by the probe thread and tested by the test thread for the lookup that asked for it, the
// lookup order among such instances, and lookups waiting on a larval that never completes.
// Module requests go to the user-mode helper, whose program is stood in for so that the
// names asked for can be seen.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <crypto/algapi.h>
#include <crypto/skcipher.h>
#include <crypto/template.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/umh.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../internal.h"

namespace kernel {

namespace {

// The module names asked of the loader, one line each, while the stand-in is in place.
char module_requests[512];

int
modprobe_stand_in(const char *, const char *const *argv, const char *const *)
{
	// argv: the loader, "-q", "--", the name.
	strlcat(module_requests, argv[3], sizeof(module_requests));
	strlcat(module_requests, "\n", sizeof(module_requests));
	return -ENOENT;
}

struct modprobe_recorder {
	modprobe_recorder()
	{
		module_requests[0] = '\0';
		umh_exec_hook = modprobe_stand_in;
	}
	~modprobe_recorder() { umh_exec_hook = nullptr; }
};

// "ktest-wrap(x)": a one-spawn cipher instance on the cipher x, at x's priority.
int wrap_allocs, wrap_frees;
char wrap_alloc_thread[sizeof(task_struct::comm)];

template_instance *
wrap_alloc(crypto_param_attr **params)
{
	wrap_allocs++;
	strlcpy(wrap_alloc_thread, get_current()->comm, sizeof(wrap_alloc_thread));
	int err = crypto_check_attr_type(params, CRYPTO_ALG_TYPE_CIPHER);
	if (err)
		return ERR_PTR<template_instance>(err);
	crypto_alg *alg = crypto_attr_alg2(params[1], nullptr, CRYPTO_ALG_TYPE_CIPHER,
					   CRYPTO_ALG_TYPE_MASK);
	if (IS_ERR(alg))
		return reinterpret_cast<template_instance *>(alg);
	template_instance *inst = crypto_alloc_instance("ktest-wrap", alg);
	if (!IS_ERR(inst)) {
		inst->alg.flags = CRYPTO_ALG_TYPE_CIPHER;
		inst->alg.block_size = alg->block_size;
		inst->alg.priority = alg->priority;
		inst->alg.u.cipher = alg->u.cipher;
	}
	// The spawn holds on to alg from here on.
	crypto_mod_put(alg);
	return inst;
}

void
wrap_free(template_instance *inst)
{
	wrap_frees++;
	crypto_drop_spawn(static_cast<crypto_spawn *>(crypto_instance_ctx(inst)));
	kfree(inst);
}

crypto_template wrap_tmpl = {
	.list = {&wrap_tmpl.list, &wrap_tmpl.list},
	.instances = {nullptr},
	.owner = nullptr,
	.alloc = wrap_alloc,
	.free = wrap_free,
	.create = nullptr,
	.name = "ktest-wrap",
};

// The driver name the general lookup returns, or "" on an error (stored in *err).
const char *
lookup_driver(const char *name, int *err = nullptr)
{
	static char driver[CRYPTO_MAX_ALG_NAME];
	crypto_alg *alg = crypto_alg_mod_lookup(name, 0, 0);
	if (err)
		*err = IS_ERR(alg) ? static_cast<int>(PTR_ERR(alg)) : 0;
	if (IS_ERR(alg))
		return "";
	strlcpy(driver, alg->driver_name, sizeof(driver));
	crypto_mod_put(alg);
	return driver;
}

} // namespace

KTEST(cryptomgr, built_in_algorithms_are_registered_and_tested_in_start_up_order)
{
	static const char *const expected[] = {"krng", "ecb(arc4)-generic", "arc4-generic",
					       "aes-generic"};
	unsigned int seen = 0, larvals = 0, untested = 0;

	down_read(&crypto_alg_sem);
	for (list_link *link = crypto_alg_list.next; link != &crypto_alg_list; link = link->next) {
		crypto_alg *alg = container_of(link, crypto_alg, link);
		if (crypto_is_larval(alg)) {
			larvals++;
			continue;
		}
		if (seen < 4 && strcmp(alg->driver_name, expected[seen]) == 0) {
			seen++;
			if (!(alg->flags & CRYPTO_ALG_TESTED))
				untested++;
		}
	}
	up_read(&crypto_alg_sem);
	// Newest first: the generator came last, AES first.
	KTEST_EXPECT_EQ(seen, 4u);
	KTEST_EXPECT_EQ(untested, 0u);
	// Every test larval was killed once its algorithm's test was reported.
	KTEST_EXPECT_EQ(larvals, 0u);

	static const char *const templates[] = {"chainiv", "eseqiv"};
	for (const char *name : templates) {
		crypto_template *tmpl = crypto_template_find(name);
		KTEST_EXPECT(tmpl != nullptr);
		if (tmpl)
			crypto_template_put(tmpl);
	}
	KTEST_EXPECT(kcrypto_wq != nullptr);
}

KTEST(cryptomgr, a_lookup_of_an_unbuilt_instance_has_the_manager_build_and_test_it)
{
	modprobe_recorder recorder;
	wrap_allocs = wrap_frees = 0;
	KTEST_EXPECT_EQ(crypto_register_template(&wrap_tmpl), 0);

	crypto_alg *inst = crypto_alg_mod_lookup("ktest-wrap(arc4)", 0, 0);
	KTEST_EXPECT(!IS_ERR(inst));
	if (IS_ERR(inst)) {
		crypto_unregister_template(&wrap_tmpl);
		return;
	}
	KTEST_EXPECT_STREQ(inst->driver_name, "ktest-wrap(arc4-generic)");
	KTEST_EXPECT_EQ(inst->flags & (CRYPTO_ALG_TESTED | CRYPTO_ALG_INSTANCE),
			CRYPTO_ALG_TESTED | CRYPTO_ALG_INSTANCE);
	KTEST_EXPECT_EQ(wrap_allocs, 1);
	KTEST_EXPECT_STREQ(wrap_alloc_thread, "cryptomgr_probe");
	// The loader was asked first; the manager answered, so it was not asked for.
	KTEST_EXPECT_STREQ(module_requests,
			   "crypto-ktest-wrap(arc4)\ncrypto-ktest-wrap(arc4)-all\n");

	// Built once: the next lookup finds it listed.
	module_requests[0] = '\0';
	crypto_alg *again = crypto_alg_mod_lookup("ktest-wrap(arc4)", 0, 0);
	KTEST_EXPECT(again == inst);
	if (!IS_ERR(again))
		crypto_mod_put(again);
	KTEST_EXPECT_EQ(wrap_allocs, 1);
	KTEST_EXPECT_STREQ(module_requests, "");
	crypto_mod_put(inst);

	// Names the manager cannot build end without an algorithm, after asking the loader
	// for the name (and, for a missing template, for the template).
	static const struct {
		const char *name;
		int allocs;
		const char *requests;
	} failing[] = {
		{"ktest-nosuch(arc4)", 0,
		 "crypto-ktest-nosuch(arc4)\ncrypto-ktest-nosuch(arc4)-all\ncrypto-ktest-nosuch\n"},
		{"ktest-wrap(nosuch)", 1,
		 "crypto-ktest-wrap(nosuch)\ncrypto-ktest-wrap(nosuch)-all\ncrypto-nosuch\n"
		 "crypto-nosuch-all\n"},
		{"(arc4)", 0, "crypto-(arc4)\ncrypto-(arc4)-all\n"},
	};
	for (const auto &c : failing) {
		module_requests[0] = '\0';
		wrap_allocs = 0;
		int err = 0;
		KTEST_EXPECT_STREQ(lookup_driver(c.name, &err), "");
		KTEST_EXPECT_EQ(err, -ENOENT);
		KTEST_EXPECT_EQ(wrap_allocs, c.allocs);
		KTEST_EXPECT_STREQ(module_requests, c.requests);
	}

	// Dropping the template frees the instance it built.
	crypto_unregister_template(&wrap_tmpl);
	KTEST_EXPECT_EQ(wrap_frees, 1);
	KTEST_EXPECT(crypto_alg_lookup("ktest-wrap(arc4)", 0, 0) == nullptr);
}

namespace {

void
noop_block(crypto_tfm *, u8 *dst, const u8 *src)
{
	*dst = *src;
}

int
noop_setkey(crypto_tfm *, const u8 *, unsigned int)
{
	return 0;
}

// A cipher under the same generic name as an instance, registered by hand.
crypto_alg rival = {
	.link = {&rival.link, &rival.link},
	.users = {&rival.users, &rival.users},
	.flags = CRYPTO_ALG_TYPE_CIPHER,
	.block_size = 1,
	.ctx_size = 0,
	.align_mask = 0,
	.priority = 0,
	.refcnt = {0},
	.name = "ktest-wrap(arc4)",
	.driver_name = "ktest-wrap-rival",
	.type = nullptr,
	.u = {.cipher = {1, 16, noop_setkey, noop_block, noop_block}},
	.init = nullptr,
	.exit = nullptr,
	.destroy = nullptr,
	.owner = nullptr,
};

} // namespace

// The instance was built at arc4's priority, 0: a rival of higher priority wins the
// generic name, one of equal priority registered later does too, and the instance's
// driver name finds the instance whatever outranks it.
KTEST(cryptomgr, lookup_order_holds_among_instances_the_manager_built)
{
	modprobe_recorder recorder;
	KTEST_EXPECT_EQ(crypto_register_template(&wrap_tmpl), 0);
	KTEST_EXPECT_STREQ(lookup_driver("ktest-wrap(arc4)"), "ktest-wrap(arc4-generic)");

	static const int priorities[] = {300, 0};
	for (int priority : priorities) {
		// An unregistered record is dead; registering it anew starts from its kind.
		rival.flags = CRYPTO_ALG_TYPE_CIPHER;
		rival.priority = priority;
		KTEST_EXPECT_EQ(crypto_register_alg(&rival), 0);
		KTEST_EXPECT_STREQ(lookup_driver("ktest-wrap(arc4)"), "ktest-wrap-rival");
		KTEST_EXPECT_STREQ(lookup_driver("ktest-wrap(arc4-generic)"),
				   "ktest-wrap(arc4-generic)");
		KTEST_EXPECT_EQ(crypto_unregister_alg(&rival), 0);
		KTEST_EXPECT_STREQ(lookup_driver("ktest-wrap(arc4)"), "ktest-wrap(arc4-generic)");
	}
	crypto_unregister_template(&wrap_tmpl);
}

// A request larval that nobody completes: lookups of its name wait on it and give up on a
// fatal signal (-EINTR) or after 60 seconds (-ETIMEDOUT).
KTEST(cryptomgr, lookups_waiting_on_a_larval_end_on_a_fatal_signal_or_the_timeout)
{
	modprobe_recorder recorder;
	// The very type and mask the general lookup will use, so that it finds this larval.
	crypto_alg *larval = crypto_larval_lookup("ktest-never", CRYPTO_ALG_TESTED,
						  CRYPTO_ALG_TESTED);
	KTEST_ASSERT(!IS_ERR(larval) && crypto_is_larval(larval));
	KTEST_EXPECT_STREQ(module_requests, "crypto-ktest-never\ncrypto-ktest-never-all\n");

	task_struct *self = get_current();
	sigset_add(&self->pending.signal, SIGKILL);
	current_thread_info()->flags |= thread_flag::sigpending;
	int err = 0;
	KTEST_EXPECT_STREQ(lookup_driver("ktest-never", &err), "");
	sigset_del(&self->pending.signal, SIGKILL);
	recalc_sigpending();
	KTEST_EXPECT_EQ(err, -EINTR);

	unsigned long start = jiffies;
	KTEST_EXPECT_STREQ(lookup_driver("ktest-never", &err), "");
	KTEST_EXPECT_EQ(err, -ETIMEDOUT);
	KTEST_EXPECT(jiffies - start >= CRYPTO_LARVAL_WAIT_TICKS);
	// Both waits went straight to the larval.
	KTEST_EXPECT_STREQ(module_requests, "crypto-ktest-never\ncrypto-ktest-never-all\n");

	crypto_larval_kill(larval);
	crypto_mod_put(larval);
	KTEST_EXPECT(crypto_alg_lookup("ktest-never", 0, 0) == nullptr);
}

} // namespace kernel
