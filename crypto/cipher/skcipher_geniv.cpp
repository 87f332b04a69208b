// The generic half of every IV generator: an instance of givcipher kind wrapping one block
// cipher through a spawn, whose transforms make a transform of that cipher as their base
// and send the actual encryption there. The generator templates add their own givencrypt
// and context. No locks beyond those the registry's calls take.
#include <crypto/skcipher.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

static crypto_spawn *
geniv_spawn(template_instance *inst)
{
	return static_cast<crypto_spawn *>(crypto_instance_ctx(inst));
}

// A generator whose type parameter demands synchronous operation may wrap only
// synchronous ciphers.
static u32
geniv_requires_sync(const crypto_attr_type *algt)
{
	return (algt->type ^ CRYPTO_ALG_ASYNC) & algt->mask & CRYPTO_ALG_ASYNC;
}

// Keys are set on the wrapped cipher, where its own checks apply; its result flags are
// reported on the generator transform the caller holds.
static int
skcipher_geniv_setkey(crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	crypto_tfm *inner = tfm->ops.ablkcipher.base;
	crypto_tfm_clear_flags(inner, CRYPTO_TFM_RES_MASK);
	int err = inner->ops.ablkcipher.setkey(inner, key, keylen);
	crypto_tfm_clear_flags(tfm, CRYPTO_TFM_RES_MASK);
	crypto_tfm_set_flags(tfm, crypto_tfm_get_flags(inner) & CRYPTO_TFM_RES_MASK);
	return err;
}

// What the instance takes over from the cipher it wraps.
struct geniv_wrapped {
	int (*encrypt)(ablkcipher_request *req);
	int (*decrypt)(ablkcipher_request *req);
	const char *geniv;
	u32 min_keysize;
	u32 max_keysize;
	u32 ivsize;
};

static geniv_wrapped
geniv_wrapped_of(const crypto_alg *alg)
{
	if (alg->type == &crypto_blkcipher_type) {
		const blkcipher_alg *b = &alg->u.blkcipher;
		return {blkcipher_async_encrypt, blkcipher_async_decrypt, b->geniv,
			b->min_keysize, b->max_keysize, b->ivsize};
	}
	const ablkcipher_alg *a = &alg->u.ablkcipher;
	return {a->encrypt, a->decrypt, a->geniv, a->min_keysize, a->max_keysize, a->ivsize};
}

static int
geniv_instance_name(char *out, const char *tmpl_name, const char *inner)
{
	int len = snprintf(out, CRYPTO_MAX_ALG_NAME, "%s(%s)", tmpl_name, inner);
	return len >= static_cast<int>(CRYPTO_MAX_ALG_NAME) ? -ENAMETOOLONG : 0;
}

// A default generator stands in for the cipher under its names; any other is named after
// its template.
static int
geniv_name_instance(template_instance *inst, crypto_template *tmpl, crypto_alg *alg,
		    const crypto_attr_type *algt, geniv_wrapped *w)
{
	if (algt->mask & CRYPTO_ALG_GENIV) {
		if (!w->geniv)
			w->geniv = skcipher_default_geniv_name(alg);
		if (strcmp(tmpl->name, w->geniv) != 0)
			return -EAGAIN;
		memcpy(inst->alg.name, alg->name, CRYPTO_MAX_ALG_NAME);
		memcpy(inst->alg.driver_name, alg->driver_name, CRYPTO_MAX_ALG_NAME);
		return 0;
	}
	int err = geniv_instance_name(inst->alg.name, tmpl->name, alg->name);
	if (!err)
		err = geniv_instance_name(inst->alg.driver_name, tmpl->name, alg->driver_name);
	return err;
}

static int
geniv_fill_instance(template_instance *inst, crypto_template *tmpl, crypto_alg *alg,
		    const crypto_attr_type *algt)
{
	geniv_wrapped w = geniv_wrapped_of(alg);
	if (!w.ivsize)
		return -EINVAL;
	int err = geniv_name_instance(inst, tmpl, alg, algt, &w);
	if (err)
		return err;

	inst->alg.flags = CRYPTO_ALG_TYPE_GIVCIPHER | CRYPTO_ALG_GENIV |
			  (alg->flags & CRYPTO_ALG_ASYNC);
	inst->alg.priority = alg->priority;
	inst->alg.block_size = alg->block_size;
	inst->alg.align_mask = alg->align_mask;
	inst->alg.type = &crypto_givcipher_type;
	ablkcipher_alg *ops = &inst->alg.u.ablkcipher;
	ops->ivsize = w.ivsize;
	ops->min_keysize = w.min_keysize;
	ops->max_keysize = w.max_keysize;
	ops->geniv = w.geniv;
	ops->setkey = skcipher_geniv_setkey;
	ops->encrypt = w.encrypt;
	ops->decrypt = w.decrypt;
	return 0;
}

// Binds the spawn to a cipher of the block-cipher group that is no generator itself.
static int
geniv_grab_cipher(crypto_spawn *spawn, template_instance *inst, const char *name, u32 type,
		  u32 mask)
{
	type = (type & ~CRYPTO_SKCIPHER_CLEAR) | CRYPTO_ALG_TYPE_BLKCIPHER;
	mask = (mask & ~CRYPTO_SKCIPHER_CLEAR) | CRYPTO_ALG_TYPE_BLKCIPHER_MASK | CRYPTO_ALG_GENIV;
	crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
	if (IS_ERR(alg))
		return static_cast<int>(PTR_ERR(alg));
	int err = crypto_init_spawn(spawn, alg, inst, mask);
	crypto_mod_put(alg);
	return err;
}

static template_instance *
geniv_alloc_zeroed()
{
	size_t size = CRYPTO_INSTANCE_CTX_OFFSET + sizeof(crypto_spawn);
	auto *inst = static_cast<template_instance *>(__kmalloc(size, GFP_KERNEL));
	if (inst) {
		memset(inst, 0, size);
		list_init(&inst->alg.link);
		list_init(&inst->alg.users);
		hlist_node_init(&inst->list);
	}
	return inst;
}

template_instance *
skcipher_geniv_alloc(crypto_template *tmpl, crypto_param_attr **params, u32 type, u32 mask)
{
	crypto_attr_type *algt = crypto_get_attr_type(params);
	if (IS_ERR(algt))
		return reinterpret_cast<template_instance *>(algt);
	if ((algt->type ^ (CRYPTO_ALG_TYPE_GIVCIPHER | CRYPTO_ALG_GENIV)) & algt->mask)
		return ERR_PTR<template_instance>(-EINVAL);
	const char *name = crypto_attr_alg_name(params[1]);
	if (IS_ERR(name))
		return reinterpret_cast<template_instance *>(const_cast<char *>(name));

	template_instance *inst = geniv_alloc_zeroed();
	if (!inst)
		return ERR_PTR<template_instance>(-ENOMEM);
	crypto_spawn *spawn = geniv_spawn(inst);
	mask |= geniv_requires_sync(algt);
	int err = geniv_grab_cipher(spawn, inst, name, type, mask);
	if (err) {
		kfree(inst);
		return ERR_PTR<template_instance>(err);
	}
	err = geniv_fill_instance(inst, tmpl, spawn->alg, algt);
	if (err) {
		crypto_drop_spawn(spawn);
		kfree(inst);
		return ERR_PTR<template_instance>(err);
	}
	return inst;
}

void
skcipher_geniv_free(template_instance *inst)
{
	crypto_drop_spawn(geniv_spawn(inst));
	kfree(inst);
}

int
skcipher_geniv_init(crypto_tfm *tfm)
{
	template_instance *inst = crypto_instance_of(tfm->alg);
	crypto_tfm *inner = crypto_spawn_tfm(geniv_spawn(inst), CRYPTO_ALG_TYPE_BLKCIPHER,
					     CRYPTO_ALG_TYPE_BLKCIPHER_MASK);
	if (IS_ERR(inner))
		return static_cast<int>(PTR_ERR(inner));
	tfm->ops.ablkcipher.base = inner;
	tfm->ops.ablkcipher.reqsize += inner->ops.ablkcipher.reqsize;
	return 0;
}

void
skcipher_geniv_exit(crypto_tfm *tfm)
{
	crypto_free_tfm(tfm->ops.ablkcipher.base);
}

} // namespace kernel
