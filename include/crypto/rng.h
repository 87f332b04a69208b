// Random-number generators as a crypto kind (CRYPTO_ALG_TYPE_RNG): the per-kind block of
// the algorithm record, the operations a generator transform offers, and the default
// generator that the IV generators share. Transforms are not locked; the default
// generator's creation and release are serialised by a mutex of its own.
#pragma once

#include <crypto/algapi.h>

namespace kernel {

// The algorithm's own operations, in the per-kind block of its record.
struct rng_alg {
	int (*generate)(crypto_tfm *tfm, u8 *buffer, unsigned int len);
	int (*reset)(crypto_tfm *tfm, u8 *seed, unsigned int len);
	unsigned int seed_size;
};
static_assert(sizeof(rng_alg) <= sizeof(crypto_alg::u));

// What a generator transform offers, in its operations block.
struct rng_tfm {
	int (*generate)(crypto_tfm *tfm, u8 *buffer, unsigned int len);
	int (*reset)(crypto_tfm *tfm, u8 *seed, unsigned int len);
};
static_assert(sizeof(rng_tfm) <= sizeof(crypto_tfm::ops));

inline rng_alg *
crypto_rng_alg(crypto_alg *alg)
{
	return reinterpret_cast<rng_alg *>(&alg->u);
}

inline rng_tfm *
crypto_rng_ops(crypto_tfm *tfm)
{
	return reinterpret_cast<rng_tfm *>(&tfm->ops);
}

extern const crypto_alg_type crypto_rng_type;

// Fills len bytes: 0 or the generator's error.
[[nodiscard]] inline int
crypto_rng_get_bytes(crypto_tfm *tfm, u8 *buffer, unsigned int len)
{
	return crypto_rng_ops(tfm)->generate(tfm, buffer, len);
}

// Reseeds with len bytes of seed; a null seed of non-zero length is drawn from the system
// random pool. 0, -ENOMEM or the generator's error. May sleep.
[[nodiscard]] inline int
crypto_rng_reset(crypto_tfm *tfm, u8 *seed, unsigned int len)
{
	return crypto_rng_ops(tfm)->reset(tfm, seed, len);
}

inline unsigned int
crypto_rng_seedsize(crypto_tfm *tfm)
{
	return crypto_rng_alg(tfm->alg)->seed_size;
}

// The shared "stdrng" transform, made by the first user and freed with the last.
extern crypto_tfm *crypto_default_rng;
// 0 with a use of crypto_default_rng taken, or the error of making it. May sleep.
[[nodiscard]] int crypto_get_default_rng();
// Releases a use taken by crypto_get_default_rng. May sleep.
void crypto_put_default_rng();

} // namespace kernel
