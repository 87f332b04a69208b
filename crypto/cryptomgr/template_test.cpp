// In-kernel cases of templates, spawns, the crypto manager's name parser and the default
// generator that need no allocator: static template and instance records, a probe block
// of their own, and the default generator, which without memory must fail cleanly.
#include <crypto/algapi.h>
#include <crypto/rng.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/string.h>

#include "../internal.h"
#include "cryptomgr.h"

namespace kernel {

static int ktest_frees;

static void
ktest_tmpl_free(template_instance *)
{
	ktest_frees++;
}

static crypto_template ktest_tmpl = {
	.list = {&ktest_tmpl.list, &ktest_tmpl.list},
	.instances = {nullptr},
	.owner = nullptr,
	.alloc = nullptr,
	.free = ktest_tmpl_free,
	.create = nullptr,
	.name = "ktest-tmpl",
};

KTEST(crypto_template, register_find_and_unregister_a_static_template)
{
	KTEST_EXPECT_EQ(crypto_register_template(&ktest_tmpl), 0);
	KTEST_EXPECT_EQ(crypto_register_template(&ktest_tmpl), -EEXIST);
	KTEST_EXPECT(crypto_template_find("ktest-tmpl") == &ktest_tmpl);
	KTEST_EXPECT(crypto_lookup_template("ktest-none") == nullptr);
	crypto_unregister_template(&ktest_tmpl);
	KTEST_EXPECT(crypto_template_find("ktest-tmpl") == nullptr);
}

// Instances as a template would hash them, built on base: inner on base, outer on inner.
static crypto_alg ktest_base;
static template_instance ktest_inner, ktest_outer;
static crypto_spawn ktest_inner_spawn, ktest_outer_spawn;

static void
ktest_instance_init(template_instance *inst)
{
	memset(inst, 0, sizeof(*inst));
	list_init(&inst->alg.link);
	list_init(&inst->alg.users);
	atomic_set(&inst->alg.refcnt, 1);
	inst->alg.flags = CRYPTO_ALG_TYPE_CIPHER | CRYPTO_ALG_INSTANCE;
	inst->tmpl = &ktest_tmpl;
	hlist_add_head(&inst->list, &ktest_tmpl.instances);
}

KTEST(crypto_template, removing_an_algorithm_tears_down_instances_built_on_it)
{
	memset(&ktest_base, 0, sizeof(ktest_base));
	list_init(&ktest_base.link);
	list_init(&ktest_base.users);
	ktest_base.flags = CRYPTO_ALG_TYPE_CIPHER;
	ktest_instance_init(&ktest_inner);
	ktest_instance_init(&ktest_outer);
	KTEST_EXPECT_EQ(crypto_init_spawn(&ktest_inner_spawn, &ktest_base, &ktest_inner, 0x8f), 0);
	KTEST_EXPECT_EQ(crypto_init_spawn(&ktest_outer_spawn, &ktest_inner.alg, &ktest_outer, 0x8f),
			0);

	list_link dead;
	list_init(&dead);
	ktest_frees = 0;
	crypto_remove_spawns(&ktest_base, &dead, nullptr);
	KTEST_EXPECT(ktest_inner.alg.flags & CRYPTO_ALG_DEAD);
	KTEST_EXPECT(ktest_outer.alg.flags & CRYPTO_ALG_DEAD);
	KTEST_EXPECT(ktest_inner_spawn.alg == nullptr);
	KTEST_EXPECT(hlist_empty(&ktest_tmpl.instances));
	KTEST_EXPECT(list_empty(&ktest_base.users));
	crypto_remove_final(&dead);
	KTEST_EXPECT_EQ(ktest_frees, 2);
	// A dead algorithm takes no new users.
	ktest_base.flags |= CRYPTO_ALG_DEAD;
	KTEST_EXPECT_EQ(crypto_init_spawn(&ktest_inner_spawn, &ktest_base, &ktest_inner, 0), -EAGAIN);
}

static cryptomgr_probe_block ktest_block;
static crypto_larval ktest_larval;

static int
ktest_parse(const char *name)
{
	strlcpy(ktest_larval.alg.name, name, CRYPTO_MAX_ALG_NAME);
	return cryptomgr_parse_name(&ktest_block, &ktest_larval);
}

KTEST(crypto_template, manager_reads_template_names)
{
	ktest_larval.alg.flags = CRYPTO_ALG_LARVAL | CRYPTO_ALG_TESTED | CRYPTO_ALG_TYPE_RNG;
	ktest_larval.mask = CRYPTO_ALG_TESTED | CRYPTO_ALG_TYPE_MASK;
	KTEST_EXPECT_EQ(ktest_parse("tmpl(a,b(c(d)),16)"), 0);
	KTEST_EXPECT_STREQ(ktest_block.template_name, "tmpl");
	KTEST_EXPECT_STREQ(crypto_attr_alg_name(ktest_block.params[1]), "a");
	KTEST_EXPECT_STREQ(crypto_attr_alg_name(ktest_block.params[2]), "b(c(d))");
	u32 num = 0;
	KTEST_EXPECT_EQ(crypto_attr_u32(ktest_block.params[3], &num), 0);
	KTEST_EXPECT_EQ(num, 16u);
	KTEST_EXPECT(ktest_block.params[4] == nullptr);
	crypto_attr_type *type = crypto_get_attr_type(ktest_block.params);
	KTEST_EXPECT_EQ(type->type, CRYPTO_ALG_LARVAL | CRYPTO_ALG_TYPE_RNG);
	KTEST_EXPECT_EQ(type->mask, CRYPTO_ALG_TYPE_MASK);
	KTEST_EXPECT_EQ(crypto_check_attr_type(ktest_block.params, CRYPTO_ALG_TYPE_CIPHER), -EINVAL);

	static const char *const refused[] = {"(x)", "tmpl", "tmpl()", "tmpl(a,)", "tmpl(a(b)",
					      "tmpl(a;b)"};
	for (const char *name : refused)
		KTEST_EXPECT_EQ(ktest_parse(name), -EINVAL);
}

int krng_module_init();

// The default generator is made on first use, shared by every user and dropped with the
// last one; without a registered "stdrng" there is nothing to make it from.
KTEST(crypto_template, default_rng_is_shared_and_dropped_with_its_last_user)
{
	// The init functions register the generator; only without it can the test see the
	// lookup fail and register it itself (and unregister it again at the end).
	crypto_alg *booted = crypto_alg_lookup("stdrng", 0, 0);
	if (booted)
		crypto_mod_put(booted);
	if (!booted) {
		KTEST_EXPECT_EQ(crypto_get_default_rng(), -ENOENT);
		KTEST_EXPECT(crypto_default_rng == nullptr);
		KTEST_EXPECT_EQ(krng_module_init(), 0);
	}
	KTEST_EXPECT_EQ(crypto_get_default_rng(), 0);
	crypto_tfm *first = crypto_default_rng;
	KTEST_EXPECT(first != nullptr);
	KTEST_EXPECT_EQ(crypto_get_default_rng(), 0);
	KTEST_EXPECT(crypto_default_rng == first);
	crypto_put_default_rng();
	KTEST_EXPECT(crypto_default_rng == first);
	crypto_put_default_rng();
	KTEST_EXPECT(crypto_default_rng == nullptr);

	crypto_alg *krng = crypto_alg_lookup("stdrng", 0, 0);
	KTEST_EXPECT(krng != nullptr);
	if (krng) {
		crypto_mod_put(krng);
		if (!booted)
			KTEST_EXPECT_EQ(crypto_unregister_alg(krng), 0);
	}
}

} // namespace kernel
