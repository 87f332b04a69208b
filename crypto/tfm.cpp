// Transforms: allocation for an algorithm (the header, then the context), the kind's
// initialisation through its front end, the algorithm's own init and exit hooks, and
// destruction. A transform holds one reference on its algorithm from allocation to
// destruction. No lock is held here; the lookups take crypto_alg_sem themselves.
#include <crypto/algapi.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/panic.h>
#include <lib/err.h>
#include <lib/string.h>

#include "internal.h"
#include "fatal_signal.h"
#include "tfm_ops.h"

namespace kernel {

static bool
crypto_kind_is(const crypto_alg *alg, u32 kind)
{
	return (alg->flags & CRYPTO_ALG_TYPE_MASK) == kind;
}

// Alignment beyond what the 128-byte header gives, plus the kind's context.
static unsigned int
crypto_ctxsize(crypto_alg *alg, u32 type, u32 mask)
{
	unsigned int len = alg->align_mask & ~(CRYPTO_TFM_HEADER_SIZE - 1);

	if (alg->type)
		return len + alg->type->ctxsize(alg, type, mask);
	if (crypto_kind_is(alg, CRYPTO_ALG_TYPE_CIPHER) ||
	    crypto_kind_is(alg, CRYPTO_ALG_TYPE_COMPRESS))
		return len + alg->ctx_size;
	panic("crypto: %s has kind %u and no kind table\n", alg->driver_name,
	      alg->flags & CRYPTO_ALG_TYPE_MASK);
}

static int
crypto_init_ops(crypto_tfm *tfm, u32 type, u32 mask)
{
	const crypto_alg_type *kind = tfm->alg->type;

	if (kind)
		return kind->init(tfm, type, mask);
	if (crypto_kind_is(tfm->alg, CRYPTO_ALG_TYPE_CIPHER))
		return cipher_tfm_init_ops(tfm);
	return compress_tfm_init_ops(tfm);
}

// The kind's exit: only table kinds may have set one.
static void
crypto_exit_ops(crypto_tfm *tfm)
{
	if (tfm->alg->type && tfm->exit)
		tfm->exit(tfm);
}

crypto_tfm *
__crypto_alloc_tfm(crypto_alg *alg, u32 type, u32 mask)
{
	size_t size = CRYPTO_TFM_HEADER_SIZE + crypto_ctxsize(alg, type, mask);
	auto *tfm = static_cast<crypto_tfm *>(__kmalloc(size, GFP_KERNEL));
	if (!tfm)
		return ERR_PTR<crypto_tfm>(-ENOMEM);
	memset(tfm, 0, size);
	tfm->alg = alg;

	int err = crypto_init_ops(tfm, type, mask);
	if (!err && !tfm->exit && alg->init) {
		err = alg->init(tfm);
		if (err)
			crypto_exit_ops(tfm);
	}
	if (!err)
		return tfm;

	// A transform that cannot be made now tells the next lookup to find a fresh one.
	if (err == -EAGAIN)
		crypto_shoot_alg(alg);
	kfree(tfm);
	return ERR_PTR<crypto_tfm>(err);
}

crypto_tfm *
crypto_alloc_base(const char *name, u32 type, u32 mask)
{
	for (;;) {
		crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
		if (IS_ERR(alg))
			return reinterpret_cast<crypto_tfm *>(alg);

		crypto_tfm *tfm = __crypto_alloc_tfm(alg, type, mask);
		if (!IS_ERR(tfm))
			return tfm;
		crypto_mod_put(alg);

		if (PTR_ERR(tfm) != -EAGAIN)
			return tfm;
		if (crypto_signal::current_fatal_signal_pending())
			return ERR_PTR<crypto_tfm>(-EINTR);
	}
}

// The allocation's size, recomputed the way it was made: context sizes depend on the
// algorithm alone, never on the lookup's type and mask.
static size_t
crypto_tfm_allocation_size(void *mem, crypto_tfm *tfm)
{
	size_t front = reinterpret_cast<u8 *>(tfm) - static_cast<u8 *>(mem);
	return front + CRYPTO_TFM_HEADER_SIZE + crypto_ctxsize(tfm->alg, 0, 0);
}

void
crypto_destroy_tfm(void *mem, crypto_tfm *tfm)
{
	if (!mem)
		return;

	crypto_alg *alg = tfm->alg;
	if (!tfm->exit && alg->exit)
		alg->exit(tfm);
	crypto_exit_ops(tfm);
	size_t size = crypto_tfm_allocation_size(mem, tfm);
	crypto_mod_put(alg);
	memzero_explicit(mem, size);
	kfree(mem);
}

} // namespace kernel
