// Finding block ciphers for their users: a cipher that needs IVs but cannot make them is
// given its default IV generator (an instance of "eseqiv" or "chainiv" under the cipher's
// own names) the first time it is looked up, and the lookup is repeated to find it. Also
// the spawn and transform allocation built on that lookup. No lock is held here; the
// registry's lookups and registration take crypto_alg_sem themselves.
#include <crypto/skcipher.h>
#include <kernel/errno.h>
#include <kernel/printk/panic.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../fatal_signal.h"

namespace kernel {

static bool
crypto_is_kind(const crypto_alg *alg, u32 kind)
{
	return (alg->flags & CRYPTO_ALG_TYPE_MASK) == kind;
}

// IV size and generator name of either block-cipher record layout.
static u32
skcipher_ivsize(const crypto_alg *alg)
{
	return alg->type == &crypto_blkcipher_type ? alg->u.blkcipher.ivsize
						   : alg->u.ablkcipher.ivsize;
}

static const char *
skcipher_geniv_name(const crypto_alg *alg)
{
	return alg->type == &crypto_blkcipher_type ? alg->u.blkcipher.geniv
						   : alg->u.ablkcipher.geniv;
}

const char *
skcipher_default_geniv_name(crypto_alg *alg)
{
	return skcipher_ivsize(alg) == alg->block_size ? "eseqiv" : "chainiv";
}

// The parameters of a default generator: the type, then the cipher's driver name.
struct geniv_default_params {
	crypto_param_type type;
	crypto_param_alg alg;
	crypto_param_attr *list[3];
};

static void
geniv_default_params_fill(geniv_default_params *p, crypto_alg *alg, u32 type, u32 mask)
{
	p->type.head = {sizeof(p->type), CRYPTO_ATTR_TYPE};
	p->type.type = {type | CRYPTO_ALG_GENIV, mask | CRYPTO_ALG_GENIV};
	p->alg.head = {sizeof(p->alg), CRYPTO_ATTR_ALG};
	memcpy(p->alg.alg.name, alg->driver_name, CRYPTO_MAX_ALG_NAME);
	p->list[0] = &p->type.head;
	p->list[1] = &p->alg.head;
	p->list[2] = nullptr;
}

// Builds and registers the instance; 0 or an error.
static int
geniv_build(crypto_template *tmpl, crypto_param_attr **params)
{
	if (tmpl->create)
		return tmpl->create(tmpl, params);
	template_instance *inst = tmpl->alloc(params);
	if (IS_ERR(inst))
		return static_cast<int>(PTR_ERR(inst));
	int err = crypto_register_instance(tmpl, inst);
	if (err)
		tmpl->free(inst);
	return err;
}

// Under a request larval of the cipher's driver name as a givcipher, so that concurrent
// lookups wait for this one build. -EAGAIN on success (look up again) or when someone else
// built the generator meanwhile.
static int
crypto_givcipher_default(crypto_alg *alg, u32 type, u32 mask)
{
	type = (type & ~CRYPTO_ALG_TYPE_MASK) | CRYPTO_ALG_TYPE_GIVCIPHER;
	mask |= CRYPTO_ALG_TYPE_MASK;

	crypto_alg *larval = crypto_larval_lookup(alg->driver_name, type, mask);
	int err = IS_ERR(larval) ? static_cast<int>(PTR_ERR(larval)) : -EAGAIN;
	if (IS_ERR(larval) || !crypto_is_larval(larval))
		goto drop_larval;

	{
		geniv_default_params params;
		geniv_default_params_fill(&params, alg, type, mask);
		const char *geniv = skcipher_geniv_name(alg);
		crypto_template *tmpl = crypto_lookup_template(
			geniv ? geniv : skcipher_default_geniv_name(alg));
		err = -ENOENT;
		if (tmpl) {
			err = geniv_build(tmpl, params.list);
			if (!err)
				err = -EAGAIN;
			crypto_template_put(tmpl);
		}
		crypto_larval_kill(larval);
	}
drop_larval:
	if (!IS_ERR(larval))
		crypto_mod_put(larval);
	crypto_mod_put(alg);
	return err;
}

static bool
skcipher_serves_as_is(const crypto_alg *alg)
{
	return crypto_is_kind(alg, CRYPTO_ALG_TYPE_GIVCIPHER) || !skcipher_ivsize(alg);
}

crypto_alg *
crypto_lookup_skcipher(const char *name, u32 type, u32 mask)
{
	crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
	if (IS_ERR(alg) || skcipher_serves_as_is(alg))
		return alg;
	crypto_mod_put(alg);

	// Tested or not: an untested cipher still needs its generator, and the caller's own
	// test requirement is applied to what is returned.
	alg = crypto_alg_mod_lookup(name, type | CRYPTO_ALG_TESTED, mask & ~CRYPTO_ALG_TESTED);
	if (IS_ERR(alg))
		return alg;
	if (crypto_is_kind(alg, CRYPTO_ALG_TYPE_GIVCIPHER)) {
		if ((alg->flags ^ type ^ ~mask) & CRYPTO_ALG_TESTED) {
			crypto_mod_put(alg);
			return ERR_PTR<crypto_alg>(-ENOENT);
		}
		return alg;
	}
	if (!skcipher_ivsize(alg))
		panic("crypto: %s lost its IV\n", alg->driver_name);
	return ERR_PTR<crypto_alg>(crypto_givcipher_default(alg, type, mask));
}

static u32
skcipher_type(u32 type)
{
	return (type & ~CRYPTO_SKCIPHER_CLEAR) | CRYPTO_ALG_TYPE_BLKCIPHER;
}

static u32
skcipher_mask(u32 mask)
{
	return (mask & ~CRYPTO_SKCIPHER_CLEAR) | CRYPTO_ALG_TYPE_BLKCIPHER_MASK;
}

int
crypto_grab_skcipher(crypto_spawn *spawn, const char *name, u32 type, u32 mask)
{
	type = skcipher_type(type);
	mask = skcipher_mask(mask);
	crypto_alg *alg = crypto_lookup_skcipher(name, type, mask);
	if (IS_ERR(alg))
		return static_cast<int>(PTR_ERR(alg));
	int err = crypto_init_spawn(spawn, alg, spawn->inst, mask);
	crypto_mod_put(alg);
	return err;
}

crypto_tfm *
crypto_alloc_ablkcipher(const char *name, u32 type, u32 mask)
{
	type = skcipher_type(type);
	mask = skcipher_mask(mask);
	for (;;) {
		crypto_alg *alg = crypto_lookup_skcipher(name, type, mask);
		crypto_tfm *tfm = reinterpret_cast<crypto_tfm *>(alg);
		if (!IS_ERR(alg)) {
			tfm = __crypto_alloc_tfm(alg, type, mask);
			if (!IS_ERR(tfm))
				return tfm;
			crypto_mod_put(alg);
		}
		if (PTR_ERR(tfm) != -EAGAIN)
			return tfm;
		if (crypto_signal::current_fatal_signal_pending())
			return ERR_PTR<crypto_tfm>(-EINTR);
	}
}

} // namespace kernel
