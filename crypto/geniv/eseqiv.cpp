// "eseqiv": the IV generator of ciphers whose IV is one block. The generated IV is the
// encryption of the request's 64-bit sequence number under the transform's random salt:
// the sequence block is encrypted as the first block of the run, in front of the data,
// and what the cipher writes there is the IV. Requests share nothing but the salt, which
// is written once, on the first request.
#include <crypto/rng.h>
#include <crypto/skcipher.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/page.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../cipher/walk_spot.h"

namespace kernel {

struct eseqiv_ctx {
	u32 reqoff;			// from the request tail to the inner request
	u8 salt[];
};

// The request's context: the lists that put the IV block in front of the data, then a
// tail holding the separate IV spot and, reqoff bytes in, the inner request.
struct eseqiv_request_ctx {
	scatterlist src[2];
	scatterlist dst[2];
	alignas(8) u8 tail[];
};

static eseqiv_ctx *
eseqiv_ctx_of(crypto_tfm *geniv)
{
	return static_cast<eseqiv_ctx *>(crypto_tfm_ctx(geniv));
}

static eseqiv_request_ctx *
eseqiv_reqctx(givcrypt_request *req)
{
	return static_cast<eseqiv_request_ctx *>(ablkcipher_request_ctx(&req->creq));
}

static u8 *
eseqiv_iv_spot(givcrypt_request *req)
{
	return walk_align(eseqiv_reqctx(req)->tail, req->creq.base.tfm->alg->align_mask);
}

static u8 *
sg_data(scatterlist *sg)
{
	return static_cast<u8 *>(page_address(sg_page(sg))) + sg->offset;
}

static void
eseqiv_copy_out_iv(givcrypt_request *req)
{
	memcpy(req->giv, eseqiv_iv_spot(req), req->creq.base.tfm->ops.ablkcipher.ivsize);
}

static void
eseqiv_request_done(crypto_request_head *base, int err)
{
	auto *req = static_cast<givcrypt_request *>(base->data);
	if (!err)
		eseqiv_copy_out_iv(req);
	req->creq.base.complete(&req->creq.base, err);
}

// list = the IV block, then the caller's list; the block grows over the caller's first
// entry when that entry's data follows it directly.
static void
eseqiv_chain(scatterlist *list, u8 *spot, unsigned int ivsize, scatterlist *data, bool joined)
{
	sg_init_table(list, 2);
	sg_set_buf(&list[0], spot, ivsize);
	if (joined) {
		list[0].length += data->length;
		data = scatterwalk_sg_next(data);
	}
	if (data) {
		list[1].page_link = reinterpret_cast<uintptr_t>(data) | SG_CHAIN_MARK;
		list[1].offset = 0;
		list[1].length = 0;
	} else {
		sg_mark_end(&list[0]);
	}
}

// The sequence block: zeros, then up to eight bytes of the big-endian sequence number.
static void
eseqiv_write_seq(u8 *block, unsigned int ivsize, u64 seq)
{
	unsigned int len = ivsize;
	if (ivsize > sizeof(u64)) {
		memset(block, 0, ivsize - sizeof(u64));
		len = sizeof(u64);
	}
	for (unsigned int i = 0; i < len; i++)
		block[ivsize - 1 - i] = static_cast<u8>(seq >> (8 * i));
}

static int
eseqiv_givencrypt_main(givcrypt_request *req)
{
	crypto_tfm *geniv = req->creq.base.tfm;
	eseqiv_ctx *ctx = eseqiv_ctx_of(geniv);
	eseqiv_request_ctx *reqctx = eseqiv_reqctx(req);
	auto *subreq = reinterpret_cast<ablkcipher_request *>(reqctx->tail + ctx->reqoff);
	unsigned int ivsize = geniv->ops.ablkcipher.ivsize;
	scatterlist *osrc = req->creq.src;
	scatterlist *odst = req->creq.dst;
	bool src_joined = sg_data(osrc) == req->giv + ivsize;
	bool dst_joined = sg_data(odst) == req->giv + ivsize;

	u8 *spot = req->giv;
	subreq->base.complete = req->creq.base.complete;
	subreq->base.data = req->creq.base.data;
	if (!src_joined && !dst_joined) {
		spot = eseqiv_iv_spot(req);
		subreq->base.complete = eseqiv_request_done;
		subreq->base.data = req;
	}
	subreq->base.tfm = geniv->ops.ablkcipher.base;
	subreq->base.flags = req->creq.base.flags;

	eseqiv_chain(reqctx->src, spot, ivsize, osrc, spot == req->giv && src_joined);
	scatterlist *dst = reqctx->src;
	if (osrc != odst) {
		eseqiv_chain(reqctx->dst, spot, ivsize, odst, spot == req->giv && dst_joined);
		dst = reqctx->dst;
	}
	subreq->src = reqctx->src;
	subreq->dst = dst;
	subreq->nbytes = req->creq.nbytes + ivsize;
	subreq->info = req->creq.info;

	memcpy(req->creq.info, ctx->salt, ivsize);
	// The block encrypted in front of the data is the one holding the sequence number,
	// wherever it sits.
	eseqiv_write_seq(spot, ivsize, req->seq);

	int err = crypto_ablkcipher_encrypt(subreq);
	if (!err && spot != req->giv)
		eseqiv_copy_out_iv(req);
	return err;
}

static int
eseqiv_givencrypt_initial(givcrypt_request *req)
{
	crypto_tfm *geniv = req->creq.base.tfm;
	ablkcipher_tfm *ops = &geniv->ops.ablkcipher;
	int err = 0;

	local_bh_disable();
	if (ops->givencrypt == eseqiv_givencrypt_initial) {
		ops->givencrypt = eseqiv_givencrypt_main;
		err = crypto_rng_get_bytes(crypto_default_rng, eseqiv_ctx_of(geniv)->salt,
					   ops->ivsize);
	}
	local_bh_enable();
	if (err)
		return err;
	return eseqiv_givencrypt_main(req);
}

// The tail holds an IV spot at any alignment the cipher asks for; the inner request
// after it starts on a 128-byte boundary of the context.
static int
eseqiv_tfm_init(crypto_tfm *tfm)
{
	unsigned int head = sizeof(eseqiv_request_ctx);
	unsigned int ivsize = tfm->ops.ablkcipher.ivsize;
	unsigned int len = (head + tfm->alg->align_mask + ivsize + 127) & ~127u;

	eseqiv_ctx_of(tfm)->reqoff = len - head;
	tfm->ops.ablkcipher.reqsize = len + ABLKCIPHER_REQUEST_CTX_OFFSET;
	return skcipher_geniv_init(tfm);
}

static template_instance *eseqiv_alloc_instance(crypto_param_attr **params);
static void eseqiv_free(template_instance *inst);

static crypto_template eseqiv_tmpl = {
	.list = {&eseqiv_tmpl.list, &eseqiv_tmpl.list},
	.instances = {nullptr},
	.owner = nullptr,
	.alloc = eseqiv_alloc_instance,
	.free = eseqiv_free,
	.create = nullptr,
	.name = "eseqiv",
};

static template_instance *
eseqiv_alloc_instance(crypto_param_attr **params)
{
	int err = crypto_get_default_rng();
	if (err)
		return ERR_PTR<template_instance>(err);

	template_instance *inst = skcipher_geniv_alloc(&eseqiv_tmpl, params, 0, 0);
	if (IS_ERR(inst)) {
		crypto_put_default_rng();
		return inst;
	}
	crypto_alg *alg = &inst->alg;
	// The sequence block is encrypted as one block of the run.
	if (alg->u.ablkcipher.ivsize != alg->block_size) {
		skcipher_geniv_free(inst);
		crypto_put_default_rng();
		return ERR_PTR<template_instance>(-EINVAL);
	}
	alg->u.ablkcipher.givencrypt = eseqiv_givencrypt_initial;
	alg->init = eseqiv_tfm_init;
	alg->exit = skcipher_geniv_exit;
	alg->ctx_size = sizeof(eseqiv_ctx) + alg->u.ablkcipher.ivsize;
	return inst;
}

static void
eseqiv_free(template_instance *inst)
{
	skcipher_geniv_free(inst);
	crypto_put_default_rng();
}

int
eseqiv_module_init()
{
	return crypto_register_template(&eseqiv_tmpl);
}
device_initcall(eseqiv_module_init);

} // namespace kernel
