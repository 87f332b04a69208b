// The blkcipher kind: synchronous multi-block ciphers. A transform made with all four kind
// bits in the mask is the synchronous view (descriptor and scatter lists, the IV kept after
// the context); any other is the asynchronous view, whose requests run the cipher at once
// in the caller's thread. Also the kind's report lines and record. No locks.
#include <crypto/blkcipher.h>
#include <crypto/report.h>
#include <kernel/errno.h>
#include <kernel/net/netlink/nlattr.h>
#include <lib/string.h>

#include "walk_spot.h"

namespace kernel {

static bool
wants_sync_view(u32 mask)
{
	return (mask & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_MASK;
}

static unsigned int
blkcipher_ctxsize(crypto_alg *alg, u32, u32 mask)
{
	unsigned int len = alg->ctx_size;
	unsigned int ivsize = alg->u.blkcipher.ivsize;
	if (wants_sync_view(mask) && ivsize)
		len = walk_align_len(len, alg->align_mask) + ivsize;
	return len;
}

static int
blkcipher_init_sync(crypto_tfm *tfm)
{
	crypto_alg *alg = tfm->alg;
	blkcipher_tfm *ops = &tfm->ops.blkcipher;
	u8 *ctx = walk_align(static_cast<u8 *>(crypto_tfm_ctx(tfm)), alg->align_mask);

	ops->setkey = blkcipher_setkey_checked;
	ops->encrypt = alg->u.blkcipher.encrypt;
	ops->decrypt = alg->u.blkcipher.decrypt;
	ops->iv = ctx + walk_align_len(alg->ctx_size, alg->align_mask);
	return 0;
}

static int
blkcipher_init_async(crypto_tfm *tfm)
{
	ablkcipher_tfm *ops = &tfm->ops.ablkcipher;
	u32 ivsize = tfm->alg->u.blkcipher.ivsize;

	ops->setkey = blkcipher_async_setkey;
	ops->encrypt = blkcipher_async_encrypt;
	ops->decrypt = blkcipher_async_decrypt;
	if (!ivsize) {
		ops->givencrypt = givcipher_plain_encrypt;
		ops->givdecrypt = givcipher_plain_decrypt;
	}
	ops->base = tfm;
	ops->ivsize = ivsize;
	return 0;
}

static int
blkcipher_tfm_init_ops(crypto_tfm *tfm, u32, u32 mask)
{
	if (tfm->alg->u.blkcipher.ivsize > CRYPTO_MAX_IV_SIZE)
		return -EINVAL;
	if (wants_sync_view(mask))
		return blkcipher_init_sync(tfm);
	return blkcipher_init_async(tfm);
}

int
blkcipher_async_setkey(crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	return blkcipher_setkey_checked(tfm, key, keylen);
}

// The synchronous call made of a request: its transform, IV and flags.
static blkcipher_call_desc
blkcipher_async_desc(ablkcipher_request *req)
{
	return {req->base.tfm, req->info, req->base.flags};
}

int
blkcipher_async_encrypt(ablkcipher_request *req)
{
	blkcipher_call_desc desc = blkcipher_async_desc(req);
	return desc.tfm->alg->u.blkcipher.encrypt(&desc, req->dst, req->src, req->nbytes);
}

int
blkcipher_async_decrypt(ablkcipher_request *req)
{
	blkcipher_call_desc desc = blkcipher_async_desc(req);
	return desc.tfm->alg->u.blkcipher.decrypt(&desc, req->dst, req->src, req->nbytes);
}

static void
blkcipher_show(crypto_report_text *text, crypto_alg *alg)
{
	const blkcipher_alg *cipher = &alg->u.blkcipher;
	crypto_report_printf(text, "type         : blkcipher\n");
	crypto_report_printf(text, "blocksize    : %u\n", alg->block_size);
	crypto_report_printf(text, "min keysize  : %u\n", cipher->min_keysize);
	crypto_report_printf(text, "max keysize  : %u\n", cipher->max_keysize);
	crypto_report_printf(text, "ivsize       : %u\n", cipher->ivsize);
	crypto_report_printf(text, "geniv        : %s\n", cipher->geniv ? cipher->geniv : "<default>");
}

static int
blkcipher_report(sk_buff *skb, crypto_alg *alg)
{
	const blkcipher_alg *cipher = &alg->u.blkcipher;
	crypto_report_blkcipher record;
	memset(&record, 0, sizeof(record));
	strlcpy(record.type, "blkcipher", sizeof(record.type));
	strlcpy(record.geniv, cipher->geniv ? cipher->geniv : "<default>", sizeof(record.geniv));
	record.blocksize = alg->block_size;
	record.min_keysize = cipher->min_keysize;
	record.max_keysize = cipher->max_keysize;
	record.ivsize = cipher->ivsize;
	if (nla_put(skb, CRYPTOCFGA_REPORT_BLKCIPHER, sizeof(record), &record))
		return -EMSGSIZE;
	return 0;
}

const crypto_alg_type crypto_blkcipher_type = {
	.ctxsize = blkcipher_ctxsize,
	.extsize = nullptr,
	.init = blkcipher_tfm_init_ops,
	.init_tfm = nullptr,
	.show = blkcipher_show,
	.report = blkcipher_report,
	.lookup = nullptr,
	.type = 0,
	.maskclear = 0,
	.maskset = 0,
	.tfmsize = 0,
};

} // namespace kernel
