// The random-number-generator kind: its kind table (with its lines of the algorithm report),
// the transform operations (the reset front end draws a seed from the system random pool
// when the caller gives none), and the default generator transform that the IV generators
// share.
//
// Locks: crypto_default_rng_lock guards crypto_default_rng and its user count. Generation
// takes no lock: one user at a time per transform, and the pool locks itself.
#include <crypto/report.h>
#include <crypto/rng.h>
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/netlink/nlattr.h>
#include <kernel/random.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

crypto_tfm *crypto_default_rng;
static int crypto_default_rng_users;
static mutex crypto_default_rng_lock = MUTEX_INITIALIZER(crypto_default_rng_lock);

// A seed drawn for the caller is wiped before it is freed: it decides every later output.
static int
rng_reset_random_seed(crypto_tfm *tfm, unsigned int len)
{
	auto *seed = static_cast<u8 *>(__kmalloc(len, GFP_KERNEL));
	if (!seed)
		return -ENOMEM;
	get_random_bytes(seed, len);
	int err = crypto_rng_alg(tfm->alg)->reset(tfm, seed, len);
	memzero_explicit(seed, len);
	kfree(seed);
	return err;
}

static int
rng_reset_front(crypto_tfm *tfm, u8 *seed, unsigned int len)
{
	if (!seed && len)
		return rng_reset_random_seed(tfm, len);
	return crypto_rng_alg(tfm->alg)->reset(tfm, seed, len);
}

static int
rng_tfm_init_ops(crypto_tfm *tfm, u32, u32)
{
	rng_tfm *ops = crypto_rng_ops(tfm);

	ops->generate = crypto_rng_alg(tfm->alg)->generate;
	ops->reset = rng_reset_front;
	return 0;
}

static unsigned int
rng_ctxsize(crypto_alg *alg, u32, u32)
{
	return alg->ctx_size;
}

static void
rng_show(crypto_report_text *text, crypto_alg *alg)
{
	crypto_report_printf(text, "type         : rng\n");
	crypto_report_printf(text, "seedsize     : %u\n", crypto_rng_alg(alg)->seed_size);
}

static int
rng_report(sk_buff *skb, crypto_alg *alg)
{
	crypto_report_rng record;
	memset(&record, 0, sizeof(record));
	strlcpy(record.type, "rng", sizeof(record.type));
	record.seedsize = crypto_rng_alg(alg)->seed_size;
	if (nla_put(skb, CRYPTOCFGA_REPORT_RNG, sizeof(record), &record))
		return -EMSGSIZE;
	return 0;
}

const crypto_alg_type crypto_rng_type = {
	.ctxsize = rng_ctxsize,
	.extsize = nullptr,
	.init = rng_tfm_init_ops,
	.init_tfm = nullptr,
	.show = rng_show,
	.report = rng_report,
	.lookup = nullptr,
	.type = 0,
	.maskclear = 0,
	.maskset = 0,
	.tfmsize = 0,
};

// A fresh "stdrng" transform, seeded, or an error pointer.
static crypto_tfm *
crypto_make_default_rng()
{
	crypto_tfm *rng = crypto_alloc_base("stdrng", CRYPTO_ALG_TYPE_RNG, CRYPTO_ALG_TYPE_MASK);
	if (IS_ERR(rng))
		return rng;
	int err = crypto_rng_reset(rng, nullptr, crypto_rng_seedsize(rng));
	if (err) {
		crypto_free_tfm(rng);
		return ERR_PTR<crypto_tfm>(err);
	}
	return rng;
}

int
crypto_get_default_rng()
{
	int err = 0;

	mutex_lock(&crypto_default_rng_lock);
	if (!crypto_default_rng) {
		crypto_tfm *rng = crypto_make_default_rng();
		if (IS_ERR(rng))
			err = static_cast<int>(PTR_ERR(rng));
		else
			crypto_default_rng = rng;
	}
	if (!err)
		crypto_default_rng_users++;
	mutex_unlock(&crypto_default_rng_lock);
	return err;
}

void
crypto_put_default_rng()
{
	mutex_lock(&crypto_default_rng_lock);
	if (--crypto_default_rng_users == 0) {
		crypto_free_tfm(crypto_default_rng);
		crypto_default_rng = nullptr;
	}
	mutex_unlock(&crypto_default_rng_lock);
}

} // namespace kernel
