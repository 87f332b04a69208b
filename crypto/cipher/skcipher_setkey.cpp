// Checked key setting of the multi-block kinds: the length against the algorithm's range
// and an aligned copy of a misaligned key, wiped after use. Unlike the single-block front
// end the result flags are left as they are. Never sleeps; the transform is the caller's.
#include <crypto/blkcipher.h>
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <lib/string.h>

#include "walk_spot.h"

namespace kernel {

using setkey_fn = int (*)(crypto_tfm *tfm, const u8 *key, unsigned int keylen);

static int
skcipher_setkey_unaligned(setkey_fn setkey, crypto_tfm *tfm, const u8 *key,
			  unsigned int keylen)
{
	unsigned int alignmask = tfm->alg->align_mask;
	size_t size = keylen + alignmask;
	auto *buffer = static_cast<u8 *>(__kmalloc(size, GFP_ATOMIC));
	if (!buffer)
		return -ENOMEM;
	u8 *aligned = walk_align(buffer, alignmask);
	memcpy(aligned, key, keylen);
	int err = setkey(tfm, aligned, keylen);
	memzero_explicit(buffer, size);
	kfree(buffer);
	return err;
}

static int
skcipher_setkey(setkey_fn setkey, u32 min_keysize, u32 max_keysize, crypto_tfm *tfm,
		const u8 *key, unsigned int keylen)
{
	if (keylen < min_keysize || keylen > max_keysize) {
		crypto_tfm_set_flags(tfm, CRYPTO_TFM_RES_BAD_KEY_LEN);
		return -EINVAL;
	}
	if (reinterpret_cast<uintptr_t>(key) & tfm->alg->align_mask)
		return skcipher_setkey_unaligned(setkey, tfm, key, keylen);
	return setkey(tfm, key, keylen);
}

int
blkcipher_setkey_checked(crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	const blkcipher_alg *cipher = &tfm->alg->u.blkcipher;
	return skcipher_setkey(cipher->setkey, cipher->min_keysize, cipher->max_keysize, tfm,
			       key, keylen);
}

int
ablkcipher_setkey_checked(crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	const ablkcipher_alg *cipher = &tfm->alg->u.ablkcipher;
	return skcipher_setkey(cipher->setkey, cipher->min_keysize, cipher->max_keysize, tfm,
			       key, keylen);
}

} // namespace kernel
