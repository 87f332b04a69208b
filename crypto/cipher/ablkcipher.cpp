// The ablkcipher and givcipher kinds: asynchronous multi-block ciphers, the second also
// generating the IV of each encryption, and the plain giv operations of ciphers that need
// no IV. Also both kinds' report lines and records. No locks: requests belong to their
// callers and the algorithms serialise what they share.
#include <crypto/blkcipher.h>
#include <crypto/report.h>
#include <kernel/errno.h>
#include <kernel/net/netlink/nlattr.h>
#include <lib/string.h>

namespace kernel {

// Turns an algorithm's ablkcipher record into the operations a transform runs with, and describes
// that record in text and netlink form. The two kind tables at the end are the way in: their init
// hooks copy the shared entries through ablkcipher_fill_ops, then deal with the setkey and giv
// entries that set the kinds apart. Their show and report hooks each pass a kind name and a
// fallback geniv text to one shared helper. Nothing is kept here between calls.
int
givcipher_plain_encrypt(givcrypt_request *req)
{
	return crypto_ablkcipher_encrypt(&req->creq);
}

int
givcipher_plain_decrypt(givcrypt_request *req)
{
	return crypto_ablkcipher_decrypt(&req->creq);
}

// Stands in for a missing givdecrypt, so the caller gets an error code instead of a jump through a
// null pointer.
int
givcipher_no_decrypt(givcrypt_request *)
{
	return -ENOSYS;
}

static unsigned int
ablkcipher_ctxsize(crypto_alg *alg, u32, u32)
{
	return alg->ctx_size;
}

// Copies only what both kinds share; setkey and the giv entries are left to the init hooks.
static void
ablkcipher_fill_ops(crypto_tfm *tfm)
{
	const ablkcipher_alg *cipher = &tfm->alg->u.ablkcipher;
	ablkcipher_tfm *ops = &tfm->ops.ablkcipher;
	ops->encrypt = cipher->encrypt;
	ops->decrypt = cipher->decrypt;
	ops->base = tfm;
	ops->ivsize = cipher->ivsize;
}

static int
ablkcipher_tfm_init_ops(crypto_tfm *tfm, u32, u32)
{
	const ablkcipher_alg *cipher = &tfm->alg->u.ablkcipher;
	// Checked before the operations are touched, so a refused transform keeps them unchanged. An
	// ivsize equal to the limit passes.
	if (cipher->ivsize > CRYPTO_MAX_IV_SIZE)
		return -EINVAL;
	ablkcipher_tfm *ops = &tfm->ops.ablkcipher;
	ablkcipher_fill_ops(tfm);
	ops->setkey = ablkcipher_setkey_checked;
	// With no IV to generate, the giv calls reduce to plain ones on the embedded creq. With an IV,
	// this hook leaves both entries as they were.
	if (!cipher->ivsize) {
		ops->givencrypt = givcipher_plain_encrypt;
		ops->givdecrypt = givcipher_plain_decrypt;
	}
	return 0;
}

static int
givcipher_tfm_init_ops(crypto_tfm *tfm, u32, u32)
{
	const ablkcipher_alg *cipher = &tfm->alg->u.ablkcipher;
	if (cipher->ivsize > CRYPTO_MAX_IV_SIZE)
		return -EINVAL;
	ablkcipher_tfm *ops = &tfm->ops.ablkcipher;
	ablkcipher_fill_ops(tfm);
	// An IV-generator instance checks its keys already, through the cipher it wraps.
	ops->setkey = (tfm->alg->flags & CRYPTO_ALG_GENIV) ? cipher->setkey
							    : ablkcipher_setkey_checked;
	// Copied without a fallback, unlike givdecrypt, so a givcipher algorithm has to supply
	// givencrypt.
	ops->givencrypt = cipher->givencrypt;
	ops->givdecrypt = cipher->givdecrypt ? cipher->givdecrypt : givcipher_no_decrypt;
	return 0;
}

// no_geniv is the text shown when the algorithm names no IV generator; it is the only difference
// between the kinds besides the kind name.
static void
ablkcipher_show_lines(crypto_report_text *text, crypto_alg *alg, const char *kind,
		      const char *no_geniv)
{
	const ablkcipher_alg *cipher = &alg->u.ablkcipher;
	crypto_report_printf(text, "type         : %s\n", kind);
	crypto_report_printf(text, "async        : %s\n",
			     (alg->flags & CRYPTO_ALG_ASYNC) ? "yes" : "no");
	crypto_report_printf(text, "blocksize    : %u\n", alg->block_size);
	crypto_report_printf(text, "min keysize  : %u\n", cipher->min_keysize);
	crypto_report_printf(text, "max keysize  : %u\n", cipher->max_keysize);
	crypto_report_printf(text, "ivsize       : %u\n", cipher->ivsize);
	crypto_report_printf(text, "geniv        : %s\n", cipher->geniv ? cipher->geniv : no_geniv);
}

static void
ablkcipher_show(crypto_report_text *text, crypto_alg *alg)
{
	ablkcipher_show_lines(text, alg, "ablkcipher", "<default>");
}

static void
givcipher_show(crypto_report_text *text, crypto_alg *alg)
{
	ablkcipher_show_lines(text, alg, "givcipher", "<built-in>");
}

static int
ablkcipher_report_record(sk_buff *skb, crypto_alg *alg, const char *kind, const char *no_geniv)
{
	const ablkcipher_alg *cipher = &alg->u.ablkcipher;
	crypto_report_blkcipher record;
	// The whole record is copied into the message, so it is zeroed first: bytes after the short
	// strings would otherwise carry old stack contents.
	memset(&record, 0, sizeof(record));
	strlcpy(record.type, kind, sizeof(record.type));
	strlcpy(record.geniv, cipher->geniv ? cipher->geniv : no_geniv, sizeof(record.geniv));
	record.blocksize = alg->block_size;
	record.min_keysize = cipher->min_keysize;
	record.max_keysize = cipher->max_keysize;
	record.ivsize = cipher->ivsize;
	// A failure here means the message has no room left for the attribute.
	if (nla_put(skb, CRYPTOCFGA_REPORT_BLKCIPHER, sizeof(record), &record))
		return -EMSGSIZE;
	return 0;
}

static int
ablkcipher_report(sk_buff *skb, crypto_alg *alg)
{
	return ablkcipher_report_record(skb, alg, "ablkcipher", "<default>");
}

static int
givcipher_report(sk_buff *skb, crypto_alg *alg)
{
	return ablkcipher_report_record(skb, alg, "givcipher", "<built-in>");
}

const crypto_alg_type crypto_ablkcipher_type = {
	.ctxsize = ablkcipher_ctxsize,
	.extsize = nullptr,
	.init = ablkcipher_tfm_init_ops,
	.init_tfm = nullptr,
	.show = ablkcipher_show,
	.report = ablkcipher_report,
	.lookup = nullptr,
	.type = 0,
	.maskclear = 0,
	.maskset = 0,
	.tfmsize = 0,
};

const crypto_alg_type crypto_givcipher_type = {
	.ctxsize = ablkcipher_ctxsize,
	.extsize = nullptr,
	.init = givcipher_tfm_init_ops,
	.init_tfm = nullptr,
	.show = givcipher_show,
	.report = givcipher_report,
	.lookup = nullptr,
	.type = 0,
	.maskclear = 0,
	.maskset = 0,
	.tfmsize = 0,
};

} // namespace kernel
