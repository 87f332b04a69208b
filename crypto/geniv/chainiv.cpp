// "chainiv": the IV generator that gives each encryption the IV its predecessor left
// behind, the first one seeded from the default random generator. The synchronous form
// serialises the chained IV by holding off bottom halves; the asynchronous form lets one
// request at a time into the cipher through its in-use bit and finishes the others, one
// per run, on the "crypto" work queue.
#include <crypto/helpers.h>
#include <crypto/rng.h>
#include <crypto/skcipher.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/printk/panic.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

constexpr unsigned int CHAINIV_QUEUE_LEN = 100;
constexpr unsigned long CHAINIV_STATE_INUSE = 0x1;

struct chainiv_async_ctx {
	unsigned long state;
	int err;
	crypto_request_queue queue;
	work_struct postponed;
	u8 iv[];
};

static u8 *
chainiv_sync_iv(crypto_tfm *geniv)
{
	return static_cast<u8 *>(crypto_tfm_ctx(geniv));
}

static chainiv_async_ctx *
chainiv_async_ctx_of(crypto_tfm *geniv)
{
	return static_cast<chainiv_async_ctx *>(crypto_tfm_ctx(geniv));
}

static ablkcipher_request *
chainiv_subreq(givcrypt_request *req)
{
	return static_cast<ablkcipher_request *>(ablkcipher_request_ctx(&req->creq));
}

static crypto_tfm *
chainiv_geniv(givcrypt_request *req)
{
	return req->creq.base.tfm;
}

static void
chainiv_setup_subreq(givcrypt_request *req, u32 flags)
{
	crypto_tfm *geniv = chainiv_geniv(req);
	ablkcipher_request *subreq = chainiv_subreq(req);
	subreq->base.tfm = geniv->ops.ablkcipher.base;
	subreq->base.complete = req->creq.base.complete;
	subreq->base.data = req->creq.base.data;
	subreq->base.flags = flags;
	subreq->src = req->creq.src;
	subreq->dst = req->creq.dst;
	subreq->nbytes = req->creq.nbytes;
	subreq->info = req->creq.info;
}

// The first IV comes from the default generator; it is what the transform starts with.
static int
chainiv_seed(u8 *iv, unsigned int ivsize)
{
	return crypto_rng_get_bytes(crypto_default_rng, iv, ivsize);
}

// One request through the cipher with the chained IV, which the cipher's final IV
// replaces on success. The caller excludes every other user of iv.
static int
chainiv_encrypt_with(givcrypt_request *req, u8 *iv)
{
	crypto_tfm *geniv = chainiv_geniv(req);
	unsigned int ivsize = geniv->ops.ablkcipher.ivsize;
	ablkcipher_request *subreq = chainiv_subreq(req);

	memcpy(req->giv, iv, ivsize);
	memcpy(subreq->info, iv, ivsize);
	int err = crypto_ablkcipher_encrypt(subreq);
	if (!err)
		memcpy(iv, subreq->info, ivsize);
	return err;
}

static int
chainiv_givencrypt_sync(givcrypt_request *req)
{
	// The chained IV is only read and written below, with nothing waiting on sleep.
	chainiv_setup_subreq(req, req->creq.base.flags & ~CRYPTO_TFM_REQ_MAY_SLEEP);
	local_bh_disable();
	int err = chainiv_encrypt_with(req, chainiv_sync_iv(chainiv_geniv(req)));
	local_bh_enable();
	return err;
}

static int
chainiv_givencrypt_sync_first(givcrypt_request *req)
{
	crypto_tfm *geniv = chainiv_geniv(req);
	ablkcipher_tfm *ops = &geniv->ops.ablkcipher;
	int err = 0;

	local_bh_disable();
	if (ops->givencrypt == chainiv_givencrypt_sync_first) {
		ops->givencrypt = chainiv_givencrypt_sync;
		err = chainiv_seed(chainiv_sync_iv(geniv), ops->ivsize);
	}
	local_bh_enable();
	if (err)
		return err;
	return chainiv_givencrypt_sync(req);
}

static int
chainiv_sync_init(crypto_tfm *tfm)
{
	// Room for one inner request.
	tfm->ops.ablkcipher.reqsize = ABLKCIPHER_REQUEST_CTX_OFFSET;
	return skcipher_geniv_init(tfm);
}

// Test-and-set of the in-use bit; atomic, because a bottom half may enter between.
static bool
chainiv_take(chainiv_async_ctx *ctx)
{
	return __atomic_fetch_or(&ctx->state, CHAINIV_STATE_INUSE, __ATOMIC_SEQ_CST) &
	       CHAINIV_STATE_INUSE;
}

static void
chainiv_release(chainiv_async_ctx *ctx)
{
	__atomic_fetch_and(&ctx->state, ~CHAINIV_STATE_INUSE, __ATOMIC_SEQ_CST);
}

// Hands the in-use bit on: to the work queue while requests wait, else back to nobody.
static int
chainiv_async_reschedule(chainiv_async_ctx *ctx)
{
	int err = ctx->err;
	if (!ctx->queue.qlen) {
		chainiv_release(ctx);
		if (!ctx->queue.qlen || chainiv_take(ctx))
			return err;
	}
	if (!kcrypto_wq || !queue_work(kcrypto_wq, &ctx->postponed))
		panic("crypto: chainiv work queued twice\n");
	return err;
}

static int
chainiv_async_encrypt_tail(givcrypt_request *req)
{
	chainiv_async_ctx *ctx = chainiv_async_ctx_of(chainiv_geniv(req));
	ctx->err = chainiv_encrypt_with(req, ctx->iv);
	return chainiv_async_reschedule(ctx);
}

static int
chainiv_async_postpone(givcrypt_request *req)
{
	chainiv_async_ctx *ctx = chainiv_async_ctx_of(chainiv_geniv(req));
	local_bh_disable();
	int err = crypto_enqueue_request(&ctx->queue, &req->creq.base);
	local_bh_enable();
	if (chainiv_take(ctx))
		return err;
	ctx->err = err;
	return chainiv_async_reschedule(ctx);
}

static int
chainiv_givencrypt_async(givcrypt_request *req)
{
	chainiv_async_ctx *ctx = chainiv_async_ctx_of(chainiv_geniv(req));
	chainiv_setup_subreq(req, req->creq.base.flags);
	if (chainiv_take(ctx))
		return chainiv_async_postpone(req);
	if (ctx->queue.qlen) {
		chainiv_release(ctx);
		return chainiv_async_postpone(req);
	}
	return chainiv_async_encrypt_tail(req);
}

static int
chainiv_givencrypt_async_first(givcrypt_request *req)
{
	crypto_tfm *geniv = chainiv_geniv(req);
	chainiv_async_ctx *ctx = chainiv_async_ctx_of(geniv);
	ablkcipher_tfm *ops = &geniv->ops.ablkcipher;

	if (!chainiv_take(ctx)) {
		int err = 0;
		if (ops->givencrypt == chainiv_givencrypt_async_first) {
			ops->givencrypt = chainiv_givencrypt_async;
			err = chainiv_seed(ctx->iv, ops->ivsize);
		}
		chainiv_release(ctx);
		if (err)
			return err;
	}
	return chainiv_givencrypt_async(req);
}

// One postponed request per run, finished through its own callback.
static void
chainiv_async_postponed_work(work_struct *work)
{
	auto *ctx = reinterpret_cast<chainiv_async_ctx *>(
		reinterpret_cast<u8 *>(work) - __builtin_offsetof(chainiv_async_ctx, postponed));

	local_bh_disable();
	auto *req = static_cast<givcrypt_request *>(
		__crypto_dequeue_request(&ctx->queue, __builtin_offsetof(givcrypt_request, creq)));
	local_bh_enable();
	if (!req) {
		(void)chainiv_async_reschedule(ctx);
		return;
	}
	chainiv_subreq(req)->base.flags |= CRYPTO_TFM_REQ_MAY_SLEEP;
	int err = chainiv_async_encrypt_tail(req);
	local_bh_disable();
	req->creq.base.complete(&req->creq.base, err);
	local_bh_enable();
}

// Postponed requests could never finish without a queue to run them on.
static int
chainiv_async_init(crypto_tfm *tfm)
{
	if (!kcrypto_wq)
		return -ENOSYS;
	chainiv_async_ctx *ctx = chainiv_async_ctx_of(tfm);
	ctx->state = 0;
	ctx->err = 0;
	crypto_init_queue(&ctx->queue, CHAINIV_QUEUE_LEN);
	INIT_WORK(&ctx->postponed, chainiv_async_postponed_work);
	tfm->ops.ablkcipher.reqsize = ABLKCIPHER_REQUEST_CTX_OFFSET;
	return skcipher_geniv_init(tfm);
}

static void
chainiv_async_exit(crypto_tfm *tfm)
{
	chainiv_async_ctx *ctx = chainiv_async_ctx_of(tfm);
	if ((ctx->state & CHAINIV_STATE_INUSE) || ctx->queue.qlen)
		panic("crypto: chainiv transform freed while in use\n");
	skcipher_geniv_exit(tfm);
}

static bool
chainiv_type_requires_sync(const crypto_attr_type *algt)
{
	return (algt->type ^ CRYPTO_ALG_ASYNC) & algt->mask & CRYPTO_ALG_ASYNC;
}

static void
chainiv_make_sync(crypto_alg *alg)
{
	alg->u.ablkcipher.givencrypt = chainiv_givencrypt_sync_first;
	alg->init = chainiv_sync_init;
	alg->exit = skcipher_geniv_exit;
	alg->ctx_size = 0;
}

static void
chainiv_make_async(crypto_alg *alg)
{
	alg->flags |= CRYPTO_ALG_ASYNC;
	alg->u.ablkcipher.givencrypt = chainiv_givencrypt_async_first;
	alg->init = chainiv_async_init;
	alg->exit = chainiv_async_exit;
	alg->ctx_size = sizeof(chainiv_async_ctx);
}

static template_instance *chainiv_alloc_instance(crypto_param_attr **params);
static void chainiv_free(template_instance *inst);

static crypto_template chainiv_tmpl = {
	.list = {&chainiv_tmpl.list, &chainiv_tmpl.list},
	.instances = {nullptr},
	.owner = nullptr,
	.alloc = chainiv_alloc_instance,
	.free = chainiv_free,
	.create = nullptr,
	.name = "chainiv",
};

static template_instance *
chainiv_alloc_instance(crypto_param_attr **params)
{
	crypto_attr_type *algt = crypto_get_attr_type(params);
	if (IS_ERR(algt))
		return reinterpret_cast<template_instance *>(algt);
	int err = crypto_get_default_rng();
	if (err)
		return ERR_PTR<template_instance>(err);

	template_instance *inst = skcipher_geniv_alloc(&chainiv_tmpl, params, 0, 0);
	if (IS_ERR(inst)) {
		crypto_put_default_rng();
		return inst;
	}
	if (chainiv_type_requires_sync(algt))
		chainiv_make_sync(&inst->alg);
	else
		chainiv_make_async(&inst->alg);
	inst->alg.ctx_size += inst->alg.u.ablkcipher.ivsize;
	return inst;
}

static void
chainiv_free(template_instance *inst)
{
	skcipher_geniv_free(inst);
	crypto_put_default_rng();
}

int
chainiv_module_init()
{
	return crypto_register_template(&chainiv_tmpl);
}
device_initcall(chainiv_module_init);

} // namespace kernel
