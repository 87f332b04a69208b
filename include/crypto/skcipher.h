// Block ciphers as their users allocate them: the lookup that puts an IV generator in
// front of a cipher that needs IVs and has none, the spawn and transform allocation built
// on it, the generic construction of IV-generator instances ("chainiv", "eseqiv"), and the
// "crypto" work queue on which the asynchronous generator finishes postponed requests.
#pragma once

#include <crypto/blkcipher.h>
#include <crypto/template.h>

namespace kernel {

struct workqueue_struct;

// The block-cipher group seen without its kind and generator bits.
constexpr u32 CRYPTO_SKCIPHER_CLEAR = CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV;

// The referenced algorithm, or an error pointer; -EAGAIN means an IV generator was just
// built for it and the lookup is to be repeated. May sleep.
[[nodiscard]] crypto_alg *crypto_lookup_skcipher(const char *name, u32 type, u32 mask);
// Binds spawn (whose inst is set) to the block cipher of that name: 0 or an error. May sleep.
[[nodiscard]] int crypto_grab_skcipher(crypto_spawn *spawn, const char *name, u32 type,
				       u32 mask);
// An asynchronous view of the block cipher of that name (with its IV generator), or an
// error pointer: -ENOENT, -ENOMEM, -EINTR... May sleep.
[[nodiscard]] crypto_tfm *crypto_alloc_ablkcipher(const char *name, u32 type, u32 mask);

// The generator template a cipher without its own gets: "eseqiv" or "chainiv".
[[nodiscard]] const char *skcipher_default_geniv_name(crypto_alg *alg);

// IV-generator instances. alloc: an unregistered instance of tmpl on the cipher named in
// params, with the generator's hooks still to be set, or an error pointer. free: drops
// its spawn and frees it. init and exit: the inner transform of a generator transform.
[[nodiscard]] template_instance *skcipher_geniv_alloc(crypto_template *tmpl,
						      crypto_param_attr **params, u32 type,
						      u32 mask);
void skcipher_geniv_free(template_instance *inst);
[[nodiscard]] int skcipher_geniv_init(crypto_tfm *tfm);
void skcipher_geniv_exit(crypto_tfm *tfm);

// A generator request goes to the generator transform itself, not to its base.
inline void
skcipher_givcrypt_set_tfm(givcrypt_request *req, crypto_tfm *tfm)
{
	req->creq.base.tfm = tfm;
}

// The "crypto" work queue (null until crypto_wq_init made it) and its subsystem-level
// init: 0 or -ENOMEM.
extern workqueue_struct *kcrypto_wq;
int crypto_wq_init();

// Device-level inits registering the templates, chainiv first.
int chainiv_module_init();
int eseqiv_module_init();

} // namespace kernel
