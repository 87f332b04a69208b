// The single-block cipher front end: key setting with the length check and an aligned copy
// of a misaligned key, and the block operations, which bounce a misaligned block through
// the stack so that the algorithm only ever sees addresses its alignment mask allows.
// Transforms are not locked: one user at a time.
#include <crypto/crypto.h>
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <lib/string.h>

#include "../tfm_ops.h"

namespace kernel {

static bool
is_misaligned(const void *p, u32 align_mask)
{
	return reinterpret_cast<uintptr_t>(p) & align_mask;
}

static u8 *
align_up(u8 *p, u32 align_mask)
{
	uintptr_t addr = (reinterpret_cast<uintptr_t>(p) + align_mask) & ~uintptr_t(align_mask);
	return reinterpret_cast<u8 *>(addr);
}

// Copies the key to an aligned place for the algorithm and wipes the copy afterwards. The
// allocation is atomic: key setting never sleeps.
static int
cipher_setkey_unaligned(crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	crypto_alg *alg = tfm->alg;
	u32 align_mask = alg->align_mask;
	size_t size = keylen + align_mask;

	auto *buffer = static_cast<u8 *>(__kmalloc(size, GFP_ATOMIC));
	if (!buffer)
		return -ENOMEM;
	u8 *aligned = align_up(buffer, align_mask);
	memcpy(aligned, key, keylen);
	int err = alg->u.cipher.setkey(tfm, aligned, keylen);
	memzero_explicit(buffer, size);
	kfree(buffer);
	return err;
}

static int
cipher_setkey_checked(crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	crypto_alg *alg = tfm->alg;
	const cipher_alg *cipher = &alg->u.cipher;

	crypto_tfm_clear_flags(tfm, CRYPTO_TFM_RES_MASK);
	if (keylen < cipher->min_keysize || keylen > cipher->max_keysize) {
		crypto_tfm_set_flags(tfm, CRYPTO_TFM_RES_BAD_KEY_LEN);
		return -EINVAL;
	}
	if (is_misaligned(key, alg->align_mask))
		return cipher_setkey_unaligned(tfm, key, keylen);
	return cipher->setkey(tfm, key, keylen);
}

using cipher_block_fn = void (*)(crypto_tfm *tfm, u8 *dst, const u8 *src);

// Runs fn in place on an aligned stack copy of one block.
static void
cipher_crypt_bounce(cipher_block_fn fn, crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	u32 align_mask = tfm->alg->align_mask;
	unsigned int size = tfm->alg->block_size;
	u8 stack[CRYPTO_MAX_BLOCK_SIZE + CRYPTO_TFM_HEADER_SIZE];
	u8 *block = align_up(stack, align_mask);

	memcpy(block, src, size);
	fn(tfm, block, block);
	memcpy(dst, block, size);
}

static void
cipher_crypt_checked(cipher_block_fn fn, crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	u32 align_mask = tfm->alg->align_mask;

	if ((reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) & align_mask)
		cipher_crypt_bounce(fn, tfm, dst, src);
	else
		fn(tfm, dst, src);
}

static void
cipher_encrypt_checked(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	cipher_crypt_checked(tfm->alg->u.cipher.encrypt, tfm, dst, src);
}

static void
cipher_decrypt_checked(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	cipher_crypt_checked(tfm->alg->u.cipher.decrypt, tfm, dst, src);
}

int
cipher_tfm_init_ops(crypto_tfm *tfm)
{
	const cipher_alg *cipher = &tfm->alg->u.cipher;
	cipher_tfm *ops = &tfm->ops.cipher;

	ops->setkey = cipher_setkey_checked;
	if (tfm->alg->align_mask) {
		ops->encrypt_one = cipher_encrypt_checked;
		ops->decrypt_one = cipher_decrypt_checked;
	} else {
		// Nothing to check: the algorithm is called without a wrapper.
		ops->encrypt_one = cipher->encrypt;
		ops->decrypt_one = cipher->decrypt;
	}
	return 0;
}

} // namespace kernel
